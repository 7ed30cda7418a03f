/*
 * Builds five diagnostic listings, two for a service node and three for a network, and hangs them
 * under their parent commands. A builder binds the flags to a shared struct and passes it to
 * runWith together with a run function. That function copies the flags into a request and calls
 * fetchRows, which renders the rows into a buffer while the reply is being read. Printing starts
 * once the call has succeeded, so a failed call writes no partial listing to stdout. Sections come
 * first and the footer last, using the paging values that the call left in the response head.
 */
#include "cmd/debug_dump.h"

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "cmd/shared/common.h"
#include "cmd/shared/network_fields.h"
#include "errors/description.h"
#include "term/table.h"
#include "utils/text.h"

namespace cmd {
namespace {

// How a node is named in these listings: "(none)" without an identifier, "edge-1 (n-1)" with a
// name and an identifier, the identifier alone without a name.
std::string nodeLabel(const std::string& id, const std::string& name) {
  // The identifier is tested first, so a name that arrives without one is dropped: an empty id
  // with the name "edge-1" still gives "(none)".
  if (id.empty()) return "(none)";
  if (name.empty()) return id;
  return name + " (" + id + ")";
}

// `text` as it is, or "-" when it holds nothing but white space.
std::string_view orDash(const std::string& text) {
  // Trimming serves the test alone, and text with content is returned with its surrounding white
  // space. The result is a view into the caller's string, so it must be used while that string
  // lives; the row printers here stream it within the same expression.
  if (util::TrimSpace(text).empty()) return "-";
  return text;
}

// The leg listings print this word just for the end that dials. A row for the dialed end has no
// readiness to show.
std::string_view readyText(bool ready) { return ready ? "ready" : "unproven"; }

// The rows of a section, each rendered as it decoded; the text is printed once the whole reply
// has decoded.
struct renderedRows {
  // Holding the text back is what lets a failure halfway through a reply leave stdout empty. The
  // stream cannot be copied, so the struct is passed by pointer or reference.
  std::ostringstream text;
  // Counts rows, not lines: a member row may take three lines of text and still adds one. It
  // decides whether a section shows its placeholder, and it is the row number given to the footer.
  int64_t count = 0;
};

// The one call of a listing, under a fresh authenticated context, read row by row: each row of
// the repeated field number `rowsField` is rendered into `rows` by `printRow(out, row)`; the other
// fields land in `head`. A failure comes back as the call's own error, neither described nor
// prefixed: someone hunting a fault reads the status code and the manager's raw message ("rpc
// error: code = NotFound desc = {…}"). Its json form names the manager's code as every other
// command's does.
template <class Row, class Req, class Resp, class PrintRow>
util::Error fetchRows(std::string_view name, UnaryMethod<Req, Resp> method, const Req& req,
                      int rowsField, Resp* head, renderedRows* rows, PrintRow printRow) {
  // Kept in a local so that it outlives the whole of listRows, which uses it while the rows are
  // still arriving.
  CallContext ctx = newAuthContext();
  // Row has to be named by the caller, since it cannot be deduced from the arguments; the other
  // template types can. WithCallOrigin takes the result of listRows, and these commands do not use
  // callFailed, which would replace the raw status with a description.
  return errors::WithCallOrigin(
      listRows<Row>(ctx, name, method, req, rowsField, head, [&](const Row& row) {
        // The printer writes into the buffer and never to stdout. A printer that wrote to stdout
        // directly would put its rows above the section title and leave them there if the call
        // later failed.
        printRow(rows->text, row);
        ++rows->count;
      }));
}

// A section: "\n=== <title> ===\n\n", then `placeholder` when there are no rows, else the rows in
// the server's order.
void printSection(std::string_view title, std::string_view placeholder, const renderedRows& rows) {
  // Neither the title line nor the rows add a newline after the content, so a placeholder has to
  // bring its own.
  std::cout << "\n=== " << title << " ===\n\n";
  if (rows.count == 0) {
    std::cout << placeholder;
    return;
  }
  // Reads the buffer in place instead of copying the whole listing into a new string.
  std::cout << rows.text.view();
}

// The footer after a listing of `rows` rows, with the paging the response reports.
template <class List>
void printFooter(int64_t rows, const List& resp) {
  // The first number is what this run printed, the others are what the server reported. With 3
  // rows on page 2 of a 23-row listing at 20 per page, it passes 3, 23, 2 and 20. The response
  // must already have been filled by fetchRows.
  term::printPageFooter(rows, resp.total(), resp.page(), resp.page_size());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node leg

namespace {

// Page and page size, with the bind method that registers their flags, come from the pageFlags
// base, so a listing adds just its own selectors.
struct serviceNodeLegFlags : pageFlags {
  std::string id;
  std::string networkID;
};
// Declared ahead because the builder below names it before its definition. Both unnamed namespace
// blocks are the same namespace within this source file, so the later definition matches.
util::Error runServiceNodeLeg(serviceNodeLegFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newServiceNodeLegCmd() {
  // The flag parser is given raw addresses inside this struct and writes to them after this
  // function has returned. The shared pointer handed to runWith is what can keep the struct alive
  // until then; a plain local would leave those addresses dangling.
  auto flags = std::make_shared<serviceNodeLegFlags>();
  auto c = newLeafCmd(
      "leg", "List the node-to-node legs a service node holds",
      "List the node-to-node legs a service node holds, and the identity it dials from in each of "
      "its networks.\n\n"
      "The manager materializes a leg on demand and the node applies it, so a leg appears in no "
      "configuration record: this is the only place to read it. Which end DIALS is printed "
      "first, because it decides everything else about the leg: which device the peer sits on, "
      "which end holds the keepalive, and which end's port a rotation moves.");
  c->Flags().StringVar(&flags->id, "id", "", "Service node ID");
  c->Flags().StringVar(&flags->networkID, "network-id", "", "(Optional) Restrict to one network");
  flags->bind(*c);
  // The name must match the flag registered above. The run function relies on this mark and sends
  // the id without checking it.
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runServiceNodeLeg));
  return c;
}

namespace {

util::Error runServiceNodeLeg(serviceNodeLegFlags& f) {
  pb::Debug::ListServiceNodeLegReq req;
  req.set_service_node_id(f.id);
  // Sent even when the flag was not given. No filtering by network happens on this side, so an
  // empty value simply goes out as empty.
  req.set_network_id(f.networkID);
  req.set_page(f.page);
  req.set_page_size(f.pageSize);
  pb::Debug::ServiceNodeLegList resp;
  renderedRows rows;
  // Rows go through the printer while the remaining fields, among them the dialing identities and
  // the paging, land in resp. Those fields are read only after this check has passed.
  if (auto err = fetchRows<pb::Debug::ServiceNodeLeg>(
          ZORV_RPC(DebugListLegUnderServiceNode), req,
          pb::Debug::ServiceNodeLegList::kLegsFieldNumber, &resp, &rows,
          [](std::ostream& out, const pb::Debug::ServiceNodeLeg& leg) {
            const std::string peer = nodeLabel(leg.peer_node_id(), leg.peer_node_name());
            // The two ends know different things, so the row changes shape. A dialing end shows
            // the remote endpoint, readiness and probe port; a dialed end shows the local port the
            // peer reaches, as in "net-1: dialed by edge-2 (n-2) on port 4000".
            if (leg.dial()) {
              out << "  " << leg.network_id() << ": dials " << peer << " at " << leg.peer_endpoint()
                  << " (" << readyText(leg.ready()) << ", overlay " << leg.peer_overlay_ip()
                  << ", probe port " << leg.peer_probe_port() << ")\n";
            } else {
              out << "  " << leg.network_id() << ": dialed by " << peer << " on port "
                  << leg.local_port() << " (overlay " << leg.peer_overlay_ip() << ")\n";
            }
          })) {
    return err;
  }

  // Identities come from the response head rather than the row stream, so they are rendered here
  // after the call. Using the same buffer type lets printSection handle their empty case too.
  renderedRows identities;
  for (const pb::Debug::DialingIdentity& d : resp.dialing_identities()) {
    // A missing key is spelled out instead of shown as a dash, because it explains why legs dialed
    // from this node in that network cannot come up.
    identities.text << "  " << d.network_id() << ": "
                    << (d.leg_device_key().empty()
                            ? "NOT REPORTED (no leg this node dials can be established)"
                            : d.leg_device_key())
                    << "\n";
    ++identities.count;
  }
  printSection("Dialing Identity", "  (this node is in no network)\n", identities);
  printSection("Node-to-Node Legs", "  (no leg materialized)\n", rows);
  // Counts legs alone: with 2 identities and 5 legs the footer is given 5, since the paging
  // belongs to the leg rows.
  printFooter(rows.count, resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node port

namespace {

struct serviceNodePortFlags : pageFlags {
  std::string id;
  std::string networkID;
};
util::Error runServiceNodePort(serviceNodePortFlags& f);

}  // namespace

// Same wiring as the leg command above, including the shared ownership of the flags and the
// optional network filter.
std::unique_ptr<cli::Command> newServiceNodePortCmd() {
  auto flags = std::make_shared<serviceNodePortFlags>();
  auto c = newLeafCmd(
      "port", "List a service node's per-network port pool with its runtime state",
      "List a service node's per-network port pool with its runtime state.\n\n"
      "Each row carries what decides that port's fate: whether it is usable, the devices that "
      "reported it UNREACHABLE (clients and peer nodes alike, which is where a leg's failure is "
      "recorded), and how many clients and legs it carries now. A rotation has to move the "
      "legs, so seeing them here makes the outage predictable rather than explained afterwards.");
  c->Flags().StringVar(&flags->id, "id", "", "Service node ID");
  c->Flags().StringVar(&flags->networkID, "network-id", "", "(Optional) Restrict to one network");
  flags->bind(*c);
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runServiceNodePort));
  return c;
}

namespace {

util::Error runServiceNodePort(serviceNodePortFlags& f) {
  pb::Debug::ListServiceNodePortReq req;
  req.set_service_node_id(f.id);
  req.set_network_id(f.networkID);
  req.set_page(f.page);
  req.set_page_size(f.pageSize);
  pb::Debug::ServiceNodePortList resp;
  renderedRows rows;
  if (auto err = fetchRows<pb::Debug::ServiceNodePort>(
          ZORV_RPC(DebugListPortUnderServiceNode), req,
          pb::Debug::ServiceNodePortList::kPortsFieldNumber, &resp, &rows,
          [](std::ostream& out, const pb::Debug::ServiceNodePort& p) {
            // Usability and load are printed independently, so a port marked unusable can still
            // show clients and legs. Those are the ones a rotation would have to move.
            out << "  " << p.network_id() << ": port " << p.port() << " ("
                << (p.can_use() ? "usable" : "unusable") << ", " << p.client_count()
                << " client(s), " << p.leg_count() << " leg(s), sent " << formatWhole(p.sent())
                << ", received " << formatWhole(p.received()) << ", updated "
                << orDash(p.last_updated()) << ")\n";
            // The extra line appears only when some device reported the port. A port reported by
            // d-1 and d-2 prints two lines, the second ending in "d-1, d-2", yet counts as one
            // row.
            if (!p.unreachable_devices().empty()) {
              out << "      reported unreachable by: " << join(p.unreachable_devices(), ", ")
                  << "\n";
            }
          })) {
    return err;
  }

  printSection("Ports", "  (no port reported)\n", rows);
  printFooter(rows.count, resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network leg

namespace {

// Here the id selects a network, while the flag of the same name on the service-node commands
// selects a node.
struct networkLegFlags : pageFlags {
  std::string id;
};
util::Error runNetworkLeg(networkLegFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newNetworkLegCmd() {
  auto flags = std::make_shared<networkLegFlags>();
  auto c = newLeafCmd(
      "leg", "List every node-to-node leg on a network",
      "List every node-to-node leg on a network: the whole mesh.\n\n"
      "BOTH ENDS of each pair appear as separate rows, and that is the point: a leg is one "
      "shared tunnel with a recorded initiator, so exactly one of the two rows should say it "
      "dials, and both should name the same port and overlay addresses. Rows that disagree are "
      "the fault.");
  c->Flags().StringVar(&flags->id, "id", "", "Network ID");
  flags->bind(*c);
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runNetworkLeg));
  return c;
}

namespace {

util::Error runNetworkLeg(networkLegFlags& f) {
  pb::Debug::ListNetworkLegReq req;
  req.set_network_id(f.id);
  req.set_page(f.page);
  req.set_page_size(f.pageSize);
  pb::Debug::NetworkLegList resp;
  renderedRows rows;
  if (auto err = fetchRows<pb::Debug::NetworkLeg>(
          ZORV_RPC(DebugListLegUnderNetwork), req, pb::Debug::NetworkLegList::kLegsFieldNumber,
          &resp, &rows, [](std::ostream& out, const pb::Debug::NetworkLeg& leg) {
            // Rows start with the node holding the leg instead of the network id, which is the
            // same for the whole listing.
            const std::string holder = nodeLabel(leg.service_node_id(), leg.service_node_name());
            const std::string peer = nodeLabel(leg.peer_node_id(), leg.peer_node_name());
            // For a leg that n-1 dials to n-2, one row reads "edge-1 (n-1): dials edge-2 (n-2)"
            // and the other "edge-2 (n-2): dialed by edge-1 (n-1)". The rows are printed as
            // received: nothing here pairs or compares them, and the two ends may fall on
            // different pages.
            if (leg.dial()) {
              out << "  " << holder << ": dials " << peer << " at " << leg.peer_endpoint() << " ("
                  << readyText(leg.ready()) << ", overlay " << leg.peer_overlay_ip() << ")\n";
            } else {
              out << "  " << holder << ": dialed by " << peer << " on port " << leg.local_port()
                  << " (overlay " << leg.peer_overlay_ip() << ")\n";
            }
          })) {
    return err;
  }

  printSection("Node-to-Node Legs", "  (no leg materialized on this network)\n", rows);
  printFooter(rows.count, resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network client

namespace {

struct networkClientFlags : pageFlags {
  std::string id;
  // False keeps disconnected sessions in the listing, which is the documented default.
  bool connectedOnly = false;
};
util::Error runNetworkClient(networkClientFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newNetworkClientCmd() {
  auto flags = std::make_shared<networkClientFlags>();
  auto c = newLeafCmd(
      "client", "List the client sessions on a network",
      "List the client sessions on a network: where each device is placed, on which port, with "
      "which overlay address, and whether the placement was the manager's choice (auto) or the "
      "client's (pinned).\n\n"
      "Known but disconnected sessions are included by default, because \"never connected\" and "
      "\"disconnected\" are different answers and only one of them is a fault.");
  c->Flags().StringVar(&flags->id, "id", "", "Network ID");
  c->Flags().BoolVar(&flags->connectedOnly, "connected-only", false,
                     "Only sessions currently connected");
  flags->bind(*c);
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runNetworkClient));
  return c;
}

namespace {

util::Error runNetworkClient(networkClientFlags& f) {
  pb::Debug::ListNetworkClientReq req;
  req.set_network_id(f.id);
  // The filter is applied by the manager, not while printing, so the row count and the reported
  // paging refer to the same selection.
  req.set_connected_only(f.connectedOnly);
  req.set_page(f.page);
  req.set_page_size(f.pageSize);
  pb::Debug::NetworkClientList resp;
  renderedRows rows;
  if (auto err = fetchRows<pb::Debug::NetworkClient>(
          ZORV_RPC(DebugListClientUnderNetwork), req,
          pb::Debug::NetworkClientList::kClientsFieldNumber, &resp, &rows,
          [](std::ostream& out, const pb::Debug::NetworkClient& s) {
            // Fields that may be blank for a session that never connected go through orDash or
            // nodeLabel, which keeps the row's shape. A session without a username or a node
            // begins "- (d-1): disconnected on (none)".
            out << "  " << orDash(s.username()) << " (" << s.device_id()
                << "): " << (s.connected() ? "connected" : "disconnected") << " on "
                << nodeLabel(s.service_node_id(), s.service_node_name()) << " port " << s.port()
                << ", overlay " << orDash(s.client_virtual_ip()) << ", " << orDash(s.tunnel_type())
                << ", " << (s.auto_select() ? "auto" : "pinned") << " since "
                << orDash(s.connect_time()) << "\n";
          })) {
    return err;
  }

  printSection("Clients", "  (no client session on this network)\n", rows);
  printFooter(rows.count, resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network member

namespace {

struct networkMemberFlags : pageFlags {
  std::string id;
};
util::Error runNetworkMember(networkMemberFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newNetworkMemberCmd() {
  auto flags = std::make_shared<networkMemberFlags>();
  auto c = newLeafCmd(
      "member", "List a network's members and what each declares it egresses",
      "List a network's members with what each DECLARES it egresses, by address and by name.\n\n"
      "This is the exit table, the input from which every leg's destinations are derived, so a "
      "leg carrying the wrong destinations is read here first. An empty declaration is "
      "legitimate: the member egresses nothing locally and reaches everything over its own "
      "legs.");
  c->Flags().StringVar(&flags->id, "id", "", "Network ID");
  flags->bind(*c);
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runNetworkMember));
  return c;
}

namespace {

// What a member declares it egresses: its exit prefixes, then its exit domains, joined by ",".
std::string egressText(const pb::Debug::NetworkMember& m) {
  // Called only when at least one of the two lists has an entry, so the text after "egresses: "
  // has something to show.
  return join(exitScope(m.exit_cidrs(), m.exit_domains()), ",");
}

util::Error runNetworkMember(networkMemberFlags& f) {
  pb::Debug::ListNetworkMemberReq req;
  req.set_network_id(f.id);
  req.set_page(f.page);
  req.set_page_size(f.pageSize);
  pb::Debug::NetworkMemberList resp;
  renderedRows rows;
  if (auto err = fetchRows<pb::Debug::NetworkMember>(
          ZORV_RPC(DebugListMemberUnderNetwork), req,
          pb::Debug::NetworkMemberList::kMembersFieldNumber, &resp, &rows,
          [](std::ostream& out, const pb::Debug::NetworkMember& m) {
            out << "  " << nodeLabel(m.service_node_id(), m.service_node_name()) << ": "
                << (m.online() ? "online" : "offline") << ", "
                << (m.exposed() ? "offered to clients" : "not offered to clients") << ", overlay "
                << orDash(m.virtual_ip()) << ", " << m.usable_ports() << " usable port(s), "
                << m.leg_count() << " leg(s)\n";
            // Both lists must be empty for the "nothing locally" wording. A member that declares
            // domains but no prefixes still egresses something and takes the other branch.
            if (m.exit_cidrs().empty() && m.exit_domains().empty()) {
              out << "      egresses: nothing locally (reaches everything over its legs)\n";
            } else {
              out << "      egresses: " << egressText(m) << "\n";
            }
            // Tested separately from the egress lines, so a member can show both an egress
            // declaration and a missing identity. A reported key is not printed here; the service
            // node's leg listing shows it.
            if (m.leg_device_key().empty()) {
              out << "      dialing identity: NOT REPORTED (no leg this member dials can be "
                     "established)\n";
            }
          })) {
    return err;
  }

  printSection("Members", "  (this network has no member)\n", rows);
  printFooter(rows.count, resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// where the diagnostics hang

void addServiceNodeDiagnosticsCmds(cli::Command& serviceNode) {
  // Each builder returns a unique_ptr that is handed straight to AddCommand, so this function
  // keeps no reference to the new commands.
  serviceNode.AddCommand(newServiceNodeLegCmd());
  serviceNode.AddCommand(newServiceNodePortCmd());
}

void addNetworkDiagnosticsCmds(cli::Command& network) {
  // This "leg" and the one under the service node share a name without clashing, because they hang
  // under different parents and call different RPCs.
  network.AddCommand(newNetworkLegCmd());
  network.AddCommand(newNetworkClientCmd());
  network.AddCommand(newNetworkMemberCmd());
}

}  // namespace cmd
