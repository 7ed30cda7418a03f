/*
 * Builds the `service-node` command group and runs its leaves. A builder allocates a flags struct,
 * binds the command line to its fields and attaches a run function, which fills a protobuf
 * request, calls the manager and reports on standard output. Words that can be judged locally,
 * such as a filter, a status or a name=value entry, are checked before the request is sent. Most
 * leaves make one call; `update` may read the node first to fill in what was left out, and `info`
 * makes a second call for the networks.
 */
#include "cmd/service_node.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/debug_dump.h"
#include "cmd/shared/common.h"
#include "cmd/shared/network_fields.h"
#include "term/table.h"

namespace cmd {
namespace {

// A reference to the shared table, so it keeps the array type that std::begin and std::end need.
// runListServiceNode sends the position of a name as its state code, so the order of the names
// must follow the manager's numbering.
constexpr const auto& kStateNames = kServiceNodeStateNames;

// The same states as `service-node info` writes them; other codes write nothing.
std::string_view capitalisedStateName(int64_t state) {
  // The position is the state code: 0 gives "Inactive" and 5 gives "Running". A new state has to
  // go in at its own number, not wherever it reads best.
  constexpr std::string_view kNames[] = {"Inactive", "Unreachable", "Unavailable", "Stopped",
                                         "Starting", "Running",     "Abnormal"};
  // The size is cast to a signed type so that a negative code compares as negative. With seven
  // names, 6 is the last code that may index the table; -1 and 7 both give an empty text.
  if (state < 0 || state >= static_cast<int64_t>(std::size(kNames))) return "";
  return kNames[state];
}

// A port flag as the request's 32-bit field carries it: its low 32 bits. The manager checks
// ranges, order and overlap.
int32_t portField(uint64_t flag) { return static_cast<int32_t>(static_cast<uint32_t>(flag)); }

// Used by both the listing and `info`, so the two commands word the same state alike.
std::string_view onlineText(bool online) { return online ? "Online" : "Offline"; }
std::string_view bindText(bool bound) { return bound ? "Bound" : "Unbound"; }

// A size in bytes sent as a floating-point number, cut to whole bytes. A value that no 64-bit
// integer holds (NaN included) becomes the smallest one, as the processor's own conversion does.
int64_t wholeBytes(double size) {
  // The test is a negated "in range" rather than "out of range" because both comparisons are false
  // for NaN, which must end up here too. The upper bound is exclusive: 2^63 is exact as a double
  // but one more than int64_t can hold. Without this guard the cast below would be undefined
  // behaviour for such values.
  if (!(size >= -9223372036854775808.0 && size < 9223372036854775808.0)) {
    return std::numeric_limits<int64_t>::min();
  }
  // The cast drops the fraction towards zero: 1536.9 becomes 1536.
  return static_cast<int64_t>(size);
}

// `text` as a URL query value: letters, digits and - . _ ~ as they are, every other byte as
// %XX in upper-case hexadecimal.
std::string queryEscape(std::string_view text) {
  // Indexed by a value from 0 to 15, one half of a byte at a time.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The result is at least as long as the input, so this saves the early reallocations; each
  // escaped byte still needs two characters more.
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed, and a byte from 0x80 up would then be negative; the shift below
    // would give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    // The ranges are spelled out instead of calling isalnum, whose answer depends on the locale
    // and could let other bytes through unescaped.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      // High half first: '/' is 0x2F, so 2 and 15 give "%2F". A character of several UTF-8 bytes
      // comes out as one such group per byte, so 0xC3 0xA9 becomes "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// The commands that need no more than the node itself share this request: associate, dissociate,
// delete, info and toggle, and also the read that `update` makes first. The space is sent as
// given, empty when --space-id is left out.
pb::ServiceNode::Id nodeId(const std::string& id, const std::string& spaceID) {
  pb::ServiceNode::Id req;
  req.set_service_node_id(id);
  req.set_space_id(spaceID);
  return req;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node create

namespace {

// A port flag left out stays 0 and is sent as 0. The fields are 64 bits wide because Uint64Var
// writes them; portField narrows them when the request is filled.
struct createServiceNodeFlags {
  std::string name;
  std::string address;
  uint64_t udpPortRangeStart = 0;
  uint64_t udpPortRangeEnd = 0;
  uint64_t tcpPortRangeStart = 0;
  uint64_t tcpPortRangeEnd = 0;
  std::string spaceID;
};
// Declared here so the builder below can name it. The unnamed namespaces in one source file are
// all the same namespace, so the definition further down belongs to this declaration.
util::Error runCreateServiceNode(createServiceNodeFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newCreateServiceNodeCmd() {
  // The flags are registered by the addresses of these fields and are written when the command
  // line is parsed, after this function has returned. The object is therefore shared with the run
  // hook instead of living on the stack.
  auto flags = std::make_shared<createServiceNodeFlags>();
  auto c = newLeafCmd(
      "create", "Create a service node (node enrollment)",
      "Create a framework-owned service node identity via Tivra node enrollment.\n\n"
      "The node is created inactive (Unbound). Next, assign networks to it, then run "
      "'service-node associate --id <id>' to get the deploy one-liner for the node host.\n\n"
      "Examples:\n"
      "  zorv-manager-cli service-node create --name edge-1 --address 203.0.113.10 "
      "--udp-port-start 20000 --udp-port-end 21000\n\n"
      "  # With a TCP range as well\n"
      "  zorv-manager-cli service-node create --name edge-1 --address 203.0.113.10 "
      "--udp-port-start 20000 --udp-port-end 21000 --tcp-port-start 20000 --tcp-port-end 20099");
  cli::FlagSet& fs = c->Flags();
  fs.StringVarP(&flags->name, "name", "n", "", "(Required) Service node name");
  fs.StringVarP(&flags->address, "address", "a", "",
                "(Required) Public IP/hostname reachable by clients");
  fs.Uint64Var(&flags->udpPortRangeStart, "udp-port-start", 0,
               "(Required) Starting number for the UDP tunnel port range; its first port is the "
               "node's probe echo port");
  fs.Uint64Var(&flags->udpPortRangeEnd, "udp-port-end", 0,
               "(Required) Ending number for the UDP tunnel port range");
  fs.Uint64Var(&flags->tcpPortRangeStart, "tcp-port-start", 0,
               "Starting number for the TCP tunnel port range; omit if this node offers no "
               "TCP-carried tunnel type. May overlap the UDP range");
  fs.Uint64Var(&flags->tcpPortRangeEnd, "tcp-port-end", 0,
               "Ending number for the TCP tunnel port range");
  fs.StringVar(&flags->spaceID, "space-id", "",
               "Space that owns this node; empty creates it in the system (public) tier");
  // These names must match the ones registered above, since the link is made by text alone. The
  // TCP range and the space are left out because a node can be created without them.
  for (const char* name : {"name", "address", "udp-port-start", "udp-port-end"}) {
    c->MarkFlagRequired(name);
  }
  c->SetRunE(runWith(flags, runCreateServiceNode));
  return c;
}

namespace {

util::Error runCreateServiceNode(createServiceNodeFlags& f) {
  pb::ServiceNode::CreateReq req;
  req.set_service_node_name(f.name);
  req.set_space_id(f.spaceID);
  req.set_public_ip(f.address);
  // Nothing is judged here: a port of 70000 is sent as 70000, and an end below its start goes out
  // unchanged, for the manager to accept or refuse.
  req.set_udp_port_range_start(portField(f.udpPortRangeStart));
  req.set_udp_port_range_end(portField(f.udpPortRangeEnd));
  req.set_tcp_port_range_start(portField(f.tcpPortRangeStart));
  req.set_tcp_port_range_end(portField(f.tcpPortRangeEnd));
  pb::ServiceNode::Id resp;
  // The error converts to true when the call failed, so the success text below is reached only
  // with a reply in resp.
  if (auto err =
          authCall(ZORV_RPC(ServiceNodeCreate), req, &resp, "service node creation failed: ")) {
    return err;
  }
  // The name is the one typed, but the ID comes from the reply. It is repeated inside the next
  // command because associating a machine takes the ID, not the name.
  std::cout << "Created service node '" << f.name << "' with ID: " << resp.service_node_id()
            << " (Unbound)\n"
            << "\nNext: assign networks to the node, then run:\n"
            << "  zorv-manager-cli service-node associate --id " << resp.service_node_id() << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node associate

namespace {

// publicURL may stay empty; the printed command then carries a placeholder for the operator to
// replace.
struct associateServiceNodeFlags {
  std::string spaceID;
  std::string id;
  std::string publicURL;
};
util::Error runAssociateServiceNode(associateServiceNodeFlags& f);

// Writes the token, its identifier and expiry, and the command the node host runs to enrol. The
// token goes into the command as a URL query value, escaped, so that no token can change what
// the operator's shell runs or what the enrolment endpoint receives; the Token line shows it as
// issued.
void printDeployToken(const pb::ServiceNode::DeployToken& token, std::string_view publicURL) {
  while (!publicURL.empty() && publicURL.back() == '/') publicURL.remove_suffix(1);
  std::cout << "Token:      " << token.token() << "\n"
            << "Token ID:   " << token.token_id() << "\n";
  // The expiry line is left out when the reply gives none, rather than printed with nothing after
  // the label.
  if (!token.expires_at().empty()) std::cout << "Expires At: " << token.expires_at() << "\n";
  // The URL stands in double quotes because the shell would otherwise treat the '?' as a filename
  // pattern, and the '<' and '>' of an unreplaced placeholder as redirections.
  std::cout << "\nDeploy one-liner (run on the node host; the token is single-use):\n"
            << "  curl -fsSL \"" << (publicURL.empty() ? "<MANAGER_PUBLIC_URL>" : publicURL)
            << "/enroll/script?token=" << queryEscape(token.token()) << "\" | sudo bash\n";
}

}  // namespace

std::unique_ptr<cli::Command> newAssociateServiceNodeCmd() {
  auto flags = std::make_shared<associateServiceNodeFlags>();
  auto c = newLeafCmd(
      "associate", "Associate a machine with a service node (mint deploy token)",
      "Associate a machine with an unbound service node: mint a single-use enrolment token and "
      "print the deploy one-liner that the node host runs.\n\n"
      "The token is consumed when the node host fetches the bootstrap script, so do not fetch "
      "the script by hand. With --public-url the one-liner is ready to run; otherwise it holds "
      "a <MANAGER_PUBLIC_URL> placeholder.\n\n"
      "Example:\n"
      "  zorv-manager-cli service-node associate --id <id> --public-url "
      "https://manager.example.com");
  c->Flags().StringVar(&flags->id, "id", "", "(Required) Service node ID");
  c->Flags().StringVar(&flags->publicURL, "public-url", "",
                       "Manager public base URL for the deploy one-liner (e.g. "
                       "https://manager.example.com)");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  // Only the ID is required: without --public-url the command still succeeds and prints a
  // template.
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runAssociateServiceNode));
  return c;
}

namespace {

util::Error runAssociateServiceNode(associateServiceNodeFlags& f) {
  pb::ServiceNode::DeployToken resp;
  // The request is a temporary built in the call, which is enough because it lives until the call
  // has returned.
  if (auto err = authCall(ZORV_RPC(ServiceNodeAssociate), nodeId(f.id, f.spaceID), &resp,
                          "failed to associate service node: ")) {
    return err;
  }
  // The token reaches the operator only through this output; nothing in this command stores it, so
  // its output is what has to be kept until the node host has run the command.
  printDeployToken(resp, f.publicURL);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node dissociate

namespace {

// confirm starts as false, so the disruptive path has to be asked for explicitly on each run.
struct dissociateServiceNodeFlags {
  std::string spaceID;
  std::string id;
  bool confirm = false;
};
util::Error runDissociateServiceNode(dissociateServiceNodeFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDissociateServiceNodeCmd() {
  auto flags = std::make_shared<dissociateServiceNodeFlags>();
  auto c = newLeafCmd(
      "dissociate",
      "Dissociate the current machine from a service node (machine replacement / lost key)",
      "Dissociate the current machine from a bound service node: revoke its current "
      "certificate and drop its live session. The node's configuration is preserved.\n\n"
      "This does NOT mint a token: run 'service-node associate --id <id>' afterwards to bring "
      "a new machine up. It is disruptive, so it requires --confirm.\n\n"
      "Example:\n"
      "  zorv-manager-cli service-node dissociate --id <id> --confirm");
  c->Flags().StringVar(&flags->id, "id", "", "(Required) Service node ID");
  // Although the usage text says "(Required)", this flag is not marked so below. Leaving it out
  // therefore reaches the run function, which can say what the operation destroys instead of
  // merely naming a missing flag.
  c->Flags().BoolVar(&flags->confirm, "confirm", false,
                     "(Required) Confirm: dissociate revokes the certificate and drops the live "
                     "node");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runDissociateServiceNode));
  return c;
}

namespace {

util::Error runDissociateServiceNode(dissociateServiceNodeFlags& f) {
  // Checked before the request is built, so neither the certificate nor the session is touched
  // without the flag. Writing --confirm=false ends here as well.
  if (!f.confirm) {
    return util::Error::New(
        "dissociate revokes the node's certificate and drops the live node; pass --confirm to "
        "proceed");
  }
  // The success text is an argument and so is put together before the call is made. It can only
  // use what the operator typed, here the ID, and nothing from a reply. The command it suggests is
  // the needed follow-up, since this one leaves the node without a machine.
  return callAndConfirm(ZORV_RPC(ServiceNodeDissociate), nodeId(f.id, f.spaceID),
                        "service node dissociate failed: ",
                        "Dissociated service node '" + f.id +
                            "' (previous certificate revoked; live node dropped).\n"
                            "Run 'zorv-manager-cli service-node associate --id " +
                            f.id + "' to bring a new machine up.\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node delete

namespace {

// The ID field has a longer name here than in the neighbouring structs, but it is sent the same
// way, through nodeId.
struct deleteServiceNodeFlags {
  std::string spaceID;
  std::string serviceNodeId;
};
util::Error runDeleteServiceNode(deleteServiceNodeFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeleteServiceNodeCmd() {
  auto flags = std::make_shared<deleteServiceNodeFlags>();
  auto c =
      newLeafCmd("delete", "Delete service node", "Delete a service node by specifying its ID");
  c->Flags().StringVar(&flags->serviceNodeId, "id", "", "(Required) Service node ID to be deleted");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runDeleteServiceNode));
  return c;
}

namespace {

// Unlike dissociate, this asks for no confirmation: once the ID is given, the request goes out.
util::Error runDeleteServiceNode(deleteServiceNodeFlags& f) {
  return callAndConfirm(ZORV_RPC(ServiceNodeDelete), nodeId(f.serviceNodeId, f.spaceID),
                        "service node deletion failed: ",
                        "Successfully deleted service node '" + f.serviceNodeId + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node list

namespace {

// The page number, the page size and their helpers bind, normalize and pageCount are inherited.
// The two vectors stay empty when their flags are not given, and the request then carries no
// filter of that kind.
struct listServiceNodeFlags : listPageFlags {
  std::string spaceID;
  std::string filterName;
  std::vector<std::string> filterStates;
  std::vector<std::string> filterOnline;
};
util::Error runListServiceNode(listServiceNodeFlags& f);

// The result is a view of the caller's string or of a literal, so the string must outlive it.
// appendNodeRow passes fields of the message being added; a temporary string would leave the view
// dangling.
std::string_view orNA(const std::string& text) {
  if (text.empty()) return "N/A";
  return text;
}

// Sets `out` to "udp 20000-21000 / tcp 20000-20099", either part alone when only it is set,
// "N/A" for none. A long listing reuses one text for every node.
void portRangeText(const pb::ServiceNode::Info::Config& c, std::string& out) {
  // Clearing removes the previous node's text but, in common library implementations, keeps the
  // buffer, which is what makes reuse worthwhile.
  out.clear();
  // Appends one protocol's part to `out`. It captures `out` by reference because the second call
  // has to see whether the first one wrote anything.
  auto range = [&out](std::string_view protocol, int32_t start, int32_t end) {
    // A range counts as unset only when both ends are zero or less. If one end is set the part is
    // shown as it is: 0 and 21000 give "udp 0-21000", so an odd configuration stays visible.
    if (start <= 0 && end <= 0) return;
    // The separator depends on text already being there, not on the protocol, so a node with only
    // a TCP range shows no leading slash.
    if (!out.empty()) out += " / ";
    // A 32-bit number takes at most 11 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no check.
    char digits[24];
    out += protocol;
    out += ' ';
    // to_chars writes no terminating zero. The text ends at the pointer it returns, so exactly
    // that range is appended.
    out.append(digits, std::to_chars(digits, std::end(digits), start).ptr);
    out += '-';
    out.append(digits, std::to_chars(digits, std::end(digits), end).ptr);
  };
  range("udp", c.udp_port_range_start(), c.udp_port_range_end());
  range("tcp", c.tcp_port_range_start(), c.tcp_port_range_end());
  // Neither protocol had a range, and an empty cell would look like missing output.
  if (out.empty()) out = "N/A";
}

// The line of one node: ID, name, address, port range, state, online and bind states, egress
// network. `scratch` holds the port range while the line is added.
void appendNodeRow(const pb::ServiceNode::Info& node, term::DisplayTable& table,
                   std::string& scratch) {
  if (node.has_config()) {
    portRangeText(node.config(), scratch);
  } else {
    // The text is shared between rows, so it must be replaced here too; otherwise this node would
    // show the port range of the one before it.
    scratch = "N/A";
  }
  // For a node without a configuration, config() returns protobuf's empty default message, so
  // reading it needs no further check and each of its texts becomes "N/A". The cells must keep the
  // order of the two header rows in runListServiceNode.
  table.row({orNA(node.service_node_id()), orNA(node.config().service_node_name()),
             orNA(node.config().public_ip()), scratch, serviceNodeStateName(node.state()),
             onlineText(node.online()), bindText(node.bind()),
             orNA(node.config().egress_network_id())});
}

}  // namespace

std::unique_ptr<cli::Command> newListServiceNodeCmd() {
  auto flags = std::make_shared<listServiceNodeFlags>();
  auto c = newLeafCmd(
      "list", "List service node",
      "List service nodes with pagination.\n\n"
      "Examples:\n"
      "  # First page\n"
      "  zorv-manager-cli service-node list\n\n"
      "  # Second page\n"
      "  zorv-manager-cli service-node list --page 2\n\n"
      "  # Nodes whose name, ID or IP matches temp\n"
      "  zorv-manager-cli service-node list --name temp\n\n"
      "  # Nodes in one state (inactive, unavailable, unreachable, stopped, starting, running, "
      "abnormal)\n"
      "  zorv-manager-cli service-node list --node-state abnormal\n\n"
      "  # Nodes in either of two states (inactive, unavailable, unreachable, stopped, starting, "
      "running, abnormal)\n"
      "  zorv-manager-cli service-node list --node-state running,abnormal\n\n"
      "  # Online nodes (online, offline)\n"
      "  zorv-manager-cli service-node list --online-state online\n\n"
      "  # Online and offline nodes (online, offline)\n"
      "  zorv-manager-cli service-node list --online-state online,offline");
  // Adds the inherited paging flags to this command; they write into the same shared object as the
  // filters below.
  flags->bind(*c);
  cli::FlagSet& fs = c->Flags();
  fs.StringVar(&flags->filterName, "name", "", "Filter by service node's name, ID or IP");
  // One flag can hold several words separated by commas: "running,abnormal" arrives as two
  // entries, which the run function checks one by one.
  fs.StringSliceVar(&flags->filterStates, "node-state", {},
                    "Filter by node state (inactive, unavailable, unreachable, stopped, starting, "
                    "running, abnormal)");
  fs.StringSliceVar(&flags->filterOnline, "online-state", {},
                    "Filter by node status (offline, online)");
  fs.StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  c->SetRunE(runWith(flags, runListServiceNode));
  return c;
}

namespace {

util::Error runListServiceNode(listServiceNodeFlags& f) {
  // This has to come first, since the page and size are copied into the request next and the page
  // count at the end is worked out from the same fields.
  f.normalize();
  pb::ServiceNode::ListReq req;
  req.set_page(f.page);
  req.set_page_size(f.pageSize);
  req.set_keyword(f.filterName);
  for (const std::string& word : f.filterStates) {
    // The match is exact and case-sensitive, so "Running" is refused. One unknown word ends the
    // command, even if the others are valid, rather than listing with a narrower filter than was
    // asked for.
    const auto* hit = std::find(std::begin(kStateNames), std::end(kStateNames), word);
    if (hit == std::end(kStateNames)) {
      return util::Error::New("invalid node state filter: " + word);
    }
    // The distance from the start of the table is the state code: a word found in the fifth place
    // is sent as 4.
    req.add_filter_state(hit - std::begin(kStateNames));
  }
  for (const std::string& word : f.filterOnline) {
    if (word == "online") {
      // The filter field takes text, not a boolean, and may be repeated. "online,offline"
      // therefore sends both "true" and "false".
      req.add_filter_online("true");
    } else if (word == "offline") {
      req.add_filter_online("false");
    } else {
      return util::Error::New("invalid node online filter: " + word);
    }
  }
  req.set_space_id(f.spaceID);
  term::DisplayTable table(/*padLast=*/true);
  // The names and the dashes are ordinary rows added before the call, because node rows are
  // appended while the reply is being handled. An empty listing still shows these two.
  table.row({"ID", "NAME", "ADDRESS", "PORT RANGE", "NODE STATE", "ONLINE STATE", "BIND STATE",
             "EGRESS NETWORK"});
  table.row({"--", "----", "-------", "----------", "----------", "------------", "----------",
             "--------------"});
  // Supplies the total and the page figures printed below; the nodes themselves reach the table
  // through the callback.
  pb::ServiceNode::List resp;
  std::string scratch;
  // The field number tells the helper which repeated field of the reply holds the nodes. The
  // callback borrows `table` and `scratch`, which both outlive the call. If the call fails, the
  // function returns before printing, so rows already added are discarded and no partial table
  // appears.
  if (auto err = authCallRows<pb::ServiceNode::Info>(
          ZORV_RPC(ServiceNodeList), req, pb::ServiceNode::List::kServiceNodesFieldNumber, &resp,
          "failed to get service node list: ", [&](const pb::ServiceNode::Info& node) {
            appendNodeRow(node, table, scratch);
          })) {
    return err;
  }

  // Rows were only collected up to this point, which is why the total can stand above the table
  // although it comes with the reply.
  std::cout << "\nTotal Service Nodes: " << resp.total() << "\n\n";
  table.print();
  // The page and its size are shown as the reply reports them, while the number of pages is
  // computed from the requested size and the reply's total.
  printPageCount(resp.page(), f.pageCount(resp.total()), resp.page_size());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node update

namespace {

// The two ...Set fields record whether an option was typed, which its value alone cannot tell. The
// address has no such field: an empty address means "keep the current one", so it cannot be
// cleared with this command.
struct updateServiceNodeFlags {
  std::string spaceID;
  std::string serviceNodeId;
  std::string serviceNodeName;
  std::string serviceNodeAddress;
  uint64_t udpPortRangeStart = 0;
  uint64_t udpPortRangeEnd = 0;
  uint64_t tcpPortRangeStart = 0;
  uint64_t tcpPortRangeEnd = 0;
  bool tcpPortRangeSet = false;
  std::string egressNetworkId;
  bool egressNetworkIdSet = false;
};
util::Error runUpdateServiceNode(updateServiceNodeFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newUpdateServiceNodeCmd() {
  auto flags = std::make_shared<updateServiceNodeFlags>();
  auto c = newLeafCmd(
      "update", "Update service node",
      "Update the service node given by its ID. The name and the UDP port range are "
      "required.\n\n"
      "Examples:\n"
      "  zorv-manager-cli service-node update --id <id> --name <name> --address <ip> "
      "--udp-port-start <start> --udp-port-end <end>\n\n"
      "  # With a TCP range as well\n"
      "  zorv-manager-cli service-node update --id <id> --name <name> --address <ip> "
      "--udp-port-start <start> --udp-port-end <end> --tcp-port-start <start> --tcp-port-end "
      "<end>");
  cli::FlagSet& fs = c->Flags();
  fs.StringVar(&flags->serviceNodeId, "id", "", "(Required) Service node ID");
  fs.StringVarP(&flags->serviceNodeName, "name", "n", "", "(Required) New service node name");
  fs.StringVarP(&flags->serviceNodeAddress, "address", "a", "",
                "IP address for service node; omit to keep the current one");
  fs.Uint64Var(&flags->udpPortRangeStart, "udp-port-start", 0,
               "(Required) Starting number for the UDP tunnel port range; its first port is the "
               "node's probe echo port");
  fs.Uint64Var(&flags->udpPortRangeEnd, "udp-port-end", 0,
               "(Required) Ending number for the UDP tunnel port range");
  fs.Uint64Var(&flags->tcpPortRangeStart, "tcp-port-start", 0,
               "Starting number for the TCP tunnel port range; omit to keep the current one. May "
               "overlap the UDP range");
  fs.Uint64Var(&flags->tcpPortRangeEnd, "tcp-port-end", 0,
               "Ending number for the TCP tunnel port range; omit to keep the current one");
  fs.StringVar(&flags->egressNetworkId, "egress-network-id", "",
               "Network this node's proxied LANs reach the internet through; empty leaves them on "
               "the node's own uplink");
  fs.StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  // The address is missing from this list on purpose of the run function, which fetches the stored
  // one when it is empty. The name and UDP range are never fetched, so they have to be given.
  for (const char* name : {"id", "name", "udp-port-start", "udp-port-end"}) {
    c->MarkFlagRequired(name);
  }
  // Written out instead of using runWith because the flag set must be asked which options were
  // typed, and it is reached through the command passed to this hook. The lambda copies the shared
  // pointer, which keeps the flags alive until then.
  c->SetRunE([flags](cli::Command& cmd, const std::vector<std::string>&) {
    cmd.SilenceErrors = true;
    cmd.SilenceUsage = true;
    // Typing --egress-network-id "" counts as changed and returns the LANs to the node's own
    // uplink, while leaving the option out keeps the stored network. Both cases give the same
    // empty text, so only Changed can separate them.
    flags->egressNetworkIdSet = cmd.Flags().Changed("egress-network-id");
    flags->tcpPortRangeSet =
        cmd.Flags().Changed("tcp-port-start") || cmd.Flags().Changed("tcp-port-end");
    return output::runLeaf([&] { return runUpdateServiceNode(*flags); });
  });
  return c;
}

namespace {

// The fields left out are read from the node first, only when one is left out; the read and the
// write hold no lock, so a change made in between to such a field is overwritten.
util::Error runUpdateServiceNode(updateServiceNodeFlags& f) {
  // One authenticated context serves the read and the write.
  CallContext ctx = newAuthContext();
  // These four start with what was typed. The block below replaces those left out, and the request
  // is filled from them, not from the flags.
  std::string address = f.serviceNodeAddress;
  std::string egress = f.egressNetworkId;
  int32_t tcpStart = portField(f.tcpPortRangeStart);
  int32_t tcpEnd = portField(f.tcpPortRangeEnd);
  // Giving the address, the egress network and the TCP range together avoids the read, and the
  // command then makes a single call.
  if (address.empty() || !f.egressNetworkIdSet || !f.tcpPortRangeSet) {
    pb::ServiceNode::Info current;
    // A failed read ends the command before anything is written. The update request carries these
    // fields outright, so going on would send blanks or zeros in place of the stored values.
    if (auto err =
            call(ctx, ZORV_RPC(ServiceNodeGetInfo), nodeId(f.serviceNodeId, f.spaceID), &current)) {
      return callFailed("service node update failed: could not read the current configuration: ",
                        err);
    }
    if (current.has_config()) {
      const auto& stored = current.config();
      // Each stored value is taken only for an option left out, so a typed value is never replaced
      // by the one just read.
      if (address.empty()) address = stored.public_ip();
      if (!f.egressNetworkIdSet) egress = stored.egress_network_id();
      if (!f.tcpPortRangeSet) {
        tcpStart = stored.tcp_port_range_start();
        tcpEnd = stored.tcp_port_range_end();
      }
    }
  }

  // The request is filled in full, including the values that did not change, because it describes
  // the whole configuration and not a difference.
  pb::ServiceNode::UpdateReq req;
  req.set_service_node_id(f.serviceNodeId);
  req.set_service_node_name(f.serviceNodeName);
  req.set_public_ip(address);
  // The UDP range comes straight from its flags; both are required, so there is no stored value to
  // fall back on.
  req.set_udp_port_range_start(portField(f.udpPortRangeStart));
  req.set_udp_port_range_end(portField(f.udpPortRangeEnd));
  req.set_tcp_port_range_start(tcpStart);
  req.set_tcp_port_range_end(tcpEnd);
  req.set_egress_network_id(egress);
  req.set_space_id(f.spaceID);
  pb::Empty resp;
  if (auto err = call(ctx, ZORV_RPC(ServiceNodeUpdate), req, &resp)) {
    return callFailed("service node update failed: ", err);
  }
  std::cout << "Successfully updated service node named '" << f.serviceNodeName << "'\n";
  // Tests the merged value, not the flag, so a network kept from the stored configuration is
  // reported just like one set by this command.
  if (!egress.empty()) {
    std::cout << "Its proxied LANs on network '" << egress
              << "' now egress to the internet through it.\n";
  } else {
    std::cout << "Its proxied LANs egress through the node's own uplink.\n";
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node info

namespace {

struct getServiceNodeInfoFlags {
  std::string spaceID;
  std::string id;
};
util::Error runGetServiceNodeInfo(getServiceNodeInfoFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetServiceNodeInfoCmd() {
  auto flags = std::make_shared<getServiceNodeInfoFlags>();
  auto c =
      newLeafCmd("info", "Get service node info", "Get service node info by specifying its ID.");
  c->Flags().StringVar(&flags->id, "id", "", "Service node ID");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  // The usage text does not mention it, but the command cannot run without an ID.
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runGetServiceNodeInfo));
  return c;
}

namespace {

// What the node holds in the networks it has joined, one line per item, for the three network
// sections of `service-node info`.
struct networkSections {
  // Printed inside the configuration block, unlike the other two lists, which have sections of
  // their own.
  std::vector<std::string> joined;
  std::vector<std::string> exitScope;
  std::vector<std::string> sitePlane;
};

// Makes one pass over the networks and sorts what it finds into three lists, so each section keeps
// the order of the reply. Every network adds a line to `joined`; the other lists grow only for
// networks that have something to show there.
networkSections describeNetworks(const pb::ServiceNode::NetworkList& networks) {
  networkSections out;
  for (const auto& n : networks.networks()) {
    // A network called office whose ports value is 3 reads "office (Port: 3)"; the display names
    // are added only when there are any, to avoid empty brackets.
    std::string joined = n.network_name() + " (Port: " + std::to_string(n.ports()) + ")";
    if (!n.display_names().empty())
      joined += " [Display: " + displayNamesText(n.display_names()) + "]";
    out.joined.push_back(std::move(joined));

    // A network through which the node lets nothing out adds no line, so this section can be empty
    // although networks are joined. Two terms a and b on office give "office -> a,b".
    const std::vector<std::string> scope = exitScope(n.exit_cidrs(), n.exit_domains());
    if (!scope.empty()) out.exitScope.push_back(n.network_name() + " -> " + join(scope, ","));

    // Each mapping pairs the real prefix of a site with the prefix the network reaches it by. Slot
    // 0 stands for both slots; any other number is printed as it is, so 2 reads "slot 2".
    for (const auto& m : n.site_mappings()) {
      out.sitePlane.push_back(
          n.network_name() + ": " + m.real_prefix() + " is reached at " + m.vn_prefix() + " (" +
          (m.slot() == 0 ? std::string("both slots") : "slot " + std::to_string(m.slot())) + ")");
    }
    // The hosts follow the mappings of the same network, and the wider gap after the colon sets
    // them apart beneath those prefixes. A host without a network address is still listed, with
    // the reason in place of the address.
    for (const auto& h : n.site_hosts()) {
      out.sitePlane.push_back(
          n.network_name() + ":   " + h.name() + " (" + h.address() + ") answers " +
          orFallback(h.vn_address(), "(unreachable: its address is outside every exposed prefix)"));
    }
  }
  return out;
}

// The title is printed even when there are no lines, followed by `none`, so a reader can tell an
// empty section from one that was left out. `none` gets no bullet and has to bring its own
// indentation.
void printSection(std::string_view title, const std::vector<std::string>& lines,
                  std::string_view bullet, std::string_view none) {
  std::cout << "=== " << title << " ===\n\n";
  for (const std::string& line : lines) std::cout << bullet << line << "\n";
  if (lines.empty()) std::cout << none << "\n";
  std::cout << "\n";
}

util::Error runGetServiceNodeInfo(getServiceNodeInfoFlags& f) {
  CallContext ctx = newAuthContext();
  pb::ServiceNode::Info node;
  // This call decides whether the command succeeds. The one for the networks further down may fail
  // without ending it, since the node can be described without them.
  if (auto err = call(ctx, ZORV_RPC(ServiceNodeGetInfo), nodeId(f.id, f.spaceID), &node)) {
    return callFailed("failed to get service node info: ", err);
  }
  pb::ServiceNode::ListNetworkReq req;
  req.set_service_node_id(f.id);
  req.set_keyword("");
  req.set_space_id(f.spaceID);
  pb::ServiceNode::NetworkList networks;
  // Without the networks the node is shown as having joined none.
  if (call(ctx, ZORV_RPC(ListNetworkUnderServiceNode), req, &networks)) networks.Clear();
  // Prepared before the first line of output. By now both calls are over, so a failure cannot
  // leave half a report on the screen.
  const networkSections sections = describeNetworks(networks);

  // A state code outside the known names leaves the State line with its label only, because
  // capitalisedStateName returns an empty text for it.
  std::cout << "\n=== Service Node Information ===\n\n"
            << "ID:               " << node.service_node_id() << "\n"
            << "State:            " << capitalisedStateName(node.state()) << "\n"
            << "Online State:     " << onlineText(node.online()) << "\n"
            << "Bind State:       " << bindText(node.bind()) << "\n\n";
  // Taking the reference is valid even without a configuration, as protobuf then returns an empty
  // default message. The has_config tests below keep its blanks and zeros from being shown as
  // settings.
  const auto& config = node.config();
  if (node.has_config()) {
    std::cout << "=== Configuration ===\n\n"
              << "Service Name:    " << config.service_node_name() << "\n"
              << "UDP Port Range:  " << config.udp_port_range_start() << " - "
              << config.udp_port_range_end() << "\n";
    // The same rule as in portRangeText: one end above zero is enough for the range to be shown.
    if (config.tcp_port_range_start() > 0 || config.tcp_port_range_end() > 0) {
      std::cout << "TCP Port Range:  " << config.tcp_port_range_start() << " - "
                << config.tcp_port_range_end() << "\n";
    } else {
      std::cout << "TCP Port Range:  (none)\n";
    }
    std::cout << "Joined Networks:\n";
    // Joined networks belong to this block, so a node without a configuration does not list them,
    // while the exit and site sections below are printed either way.
    for (const std::string& line : sections.joined) std::cout << "  - " << line << "\n";
    if (sections.joined.empty()) std::cout << "  (no network joined)\n";
    std::cout << "\n";
  }
  printSection("Exit Scope", sections.exitScope, "  ", "  (egresses nothing directly)");
  printSection("Site Plane", sections.sitePlane, "  ", "  (fronts no site on any network)");
  // The status entries only decide whether this section appears. The figures in it come from the
  // configuration, so a node that has sent no status does not show hardware values.
  if (node.system_status_size() > 0) {
    std::cout << "=== System Status ===\n\n";
    if (node.has_config()) {
      // The memory and disk sizes arrive as floating-point numbers, so they pass through
      // wholeBytes before being formatted.
      std::cout << "Hostname:        " << config.hostname() << "\n"
                << "IP:              " << config.public_ip() << "\n"
                << "CPU Cores:       " << config.cores() << "\n"
                << "Total Memory:    " << term::formatBytes(wholeBytes(config.total_memory()))
                << "\n"
                << "Total Disk:      " << term::formatBytes(wholeBytes(config.total_disk()))
                << "\n";
    }
    std::cout << "\n";
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node toggle

namespace {

// status holds the word as typed; the run function checks it, not the flag parser.
struct toggleServiceNodeFlags {
  std::string spaceID;
  std::string id;
  std::string status;
};
util::Error runToggleServiceNode(toggleServiceNodeFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newToggleServiceNodeCmd() {
  auto flags = std::make_shared<toggleServiceNodeFlags>();
  auto c = newLeafCmd("toggle", "Toggle service node online/offline status",
                      "Toggle service node online/offline status.\n\n"
                      "Examples:\n"
                      "  # Set a node online\n"
                      "  zorv-manager-cli service-node toggle --id "
                      "3f2b8c1e-5d4a-4e6f-9b7c-1a2d3e4f5a6b --status on\n\n"
                      "  # Set a node offline\n"
                      "  zorv-manager-cli service-node toggle --id "
                      "3f2b8c1e-5d4a-4e6f-9b7c-1a2d3e4f5a6b -s off");
  c->Flags().StringVar(&flags->id, "id", "", "Service node ID (required)");
  c->Flags().StringVarP(&flags->status, "status", "s", "",
                        "Target status: 'on' or 'off' (required)");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  c->MarkFlagRequired("id");
  c->MarkFlagRequired("status");
  c->SetRunE(runWith(flags, runToggleServiceNode));
  return c;
}

namespace {

util::Error runToggleServiceNode(toggleServiceNodeFlags& f) {
  // Only the exact lower-case words pass. The check comes before the texts below because they
  // quote the status, which can then be nothing but "on" or "off".
  if (f.status != "on" && f.status != "off") {
    return util::Error::New("invalid status '" + f.status + "', must be 'on' or 'off'");
  }
  const pb::ServiceNode::Id req = nodeId(f.id, f.spaceID);
  const std::string failure = "failed to set service node " + f.status + ": ";
  const std::string done =
      "Successfully set service node to '" + f.status + "' for node ID '" + f.id + "'\n";
  // Online and offline are separate calls that take the same request, so the direction lies in the
  // call chosen here and not in a field.
  if (f.status == "on") return callAndConfirm(ZORV_RPC(ServiceNodeSetOnline), req, failure, done);
  return callAndConfirm(ZORV_RPC(ServiceNodeSetOffline), req, failure, done);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// service-node network-config

namespace {

// The defaults matter here: false and empty lists are the cleared state. A flag left out is sent
// that way and removes what the node held before.
struct setNetworkServiceNodeFlags {
  std::string spaceID;
  std::string serviceNodeId;
  std::string networkId;
  bool exposed = false;
  std::vector<std::string> exitCidrs;
  std::vector<std::string> exitDomains;
  std::vector<std::string> proxyLANs;
  std::vector<std::string> proxySites;
  std::vector<std::string> displayNames;
};
util::Error runSetNetworkServiceNode(setNetworkServiceNodeFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newSetNetworkServiceNodeCmd() {
  auto flags = std::make_shared<setNetworkServiceNodeFlags>();
  auto c = newLeafCmd(
      "network-config", "Set everything a service node holds under one network, as a whole record",
      "Set what this service node is and does inside one virtual network.\n\n"
      "WHOLE RECORD: every flag describes the state you want, and anything left out is CLEARED "
      "(--exposed off, no exit scope, no site prefixes, no site names, no display names). Read "
      "the current state with 'network list-service-node --network-id <net>' and restate what "
      "should remain.\n\n"
      "The parts are validated together and one refusal writes nothing: a site name has to "
      "fall inside a --proxy-lan given in the same command.\n\n"
      "ORDER IS IDENTITY for --proxy-lan: the first prefix maps through the first LAN slot and "
      "the second through the second, so the same prefixes in another order renumber both "
      "sites and are refused. To change the order, withdraw the prefixes and declare them "
      "again.");
  // Kept apart from the description, unlike in the other commands here, whose examples are part of
  // their long text. The last example passes only the two IDs, which clears the record.
  c->Example =
      "  # An exit node that is also reachable as an entry\n"
      "  zorv-manager-cli service-node network-config --service-node-id <id> --network-id <net> "
      "--exposed --exit-cidr 0.0.0.0/0\n\n"
      "  # A site: one LAN presented to this network, with two named devices\n"
      "  zorv-manager-cli service-node network-config --service-node-id <id> --network-id <net> "
      "--proxy-lan 192.168.1.0/24 --proxy-site printer=192.168.1.37 --proxy-site "
      "nas=192.168.1.10\n\n"
      "  # Clear everything this node holds on the network, keeping the membership\n"
      "  zorv-manager-cli service-node network-config --service-node-id <id> --network-id <net>";
  cli::FlagSet& fs = c->Flags();
  fs.StringVar(&flags->serviceNodeId, "service-node-id", "", "(Required) Service node ID");
  fs.StringVar(&flags->networkId, "network-id", "", "(Required) Network ID");
  fs.BoolVar(&flags->exposed, "exposed", false,
             "This node may be used as an entry node on this network");
  // The four lists are handed over by reference and filled during parsing, so they must belong to
  // the shared flags object like the other fields.
  addMembershipFlags(fs, flags->exitCidrs, flags->exitDomains, flags->proxyLANs, flags->proxySites);
  fs.StringArrayVar(&flags->displayNames, "display-name", {},
                    "Localized name as language=name, repeatable (e.g. --display-name "
                    "zh=东京节点). Languages: zh, en");
  fs.StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  // Only the two IDs are required. Requiring any other flag would make it impossible to clear the
  // record by leaving everything out.
  c->MarkFlagRequired("service-node-id");
  c->MarkFlagRequired("network-id");
  c->SetRunE(runWith(flags, runSetNetworkServiceNode));
  return c;
}

namespace {

util::Error runSetNetworkServiceNode(setNetworkServiceNodeFlags& f) {
  // Both lists are parsed before the request is built, so a malformed entry changes nothing on the
  // manager. Sites are checked first, and if both lists contain an error only the one about the
  // site is reported.
  auto sites = parseSites(f.proxySites);
  if (!sites.ok()) return sites.error();
  // The strict parser trims spaces around the language and the name, and refuses a blank entry
  // instead of skipping it. With whole-record semantics, a skipped entry would silently clear a
  // name.
  auto names = parseDisplayNamesStrict(f.displayNames);
  if (!names.ok()) return names.error();
  // The values are matched by position. Both exit lists and the proxy LANs have the same type, so
  // swapping them would still compile and would send prefixes in the wrong role.
  const nodeMembership membership{f.exposed,   f.exitCidrs, f.exitDomains,
                                  f.proxyLANs, *sites,      *names};

  pb::Network::SetServiceNodeReq req;
  req.set_network_id(f.networkId);
  req.set_service_node_id(f.serviceNodeId);
  // Writes the membership into the request; the network, node and space IDs around it are set
  // separately.
  membership.fill(req);
  req.set_space_id(f.spaceID);
  // The counts describe what was sent, not what the manager stored, as the text is built before
  // the call. Names are counted after parsing into a map, so a language given twice counts once,
  // while repeated sites each count.
  const std::string done =
      "Service node '" + f.serviceNodeId + "' updated on network '" + f.networkId +
      "': exposed=" + std::string(formatBool(f.exposed)) + ", " +
      std::to_string(exitScope(f.exitCidrs, f.exitDomains).size()) + " exit term(s), " +
      std::to_string(f.proxyLANs.size()) + " site prefix(es), " + std::to_string(sites->size()) +
      " site name(s), " + std::to_string(names->size()) +
      " display name(s)\n"
      "Anything not given above is now cleared; run 'network list-service-node --network-id " +
      f.networkId + "' to read it back.\n";
  return callAndConfirm(ZORV_RPC(NetworkSetServiceNode), req,
                        "failed to set the service node's network config: ", done);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `service-node` group

std::unique_ptr<cli::Command> newServiceNodeCmd() {
  auto serviceNode = newGroupCmd(
      "service-node", "Manage service nodes",
      "Commands for managing service nodes, including creating, deleting ,listing, updating and "
      "turn on/off");
  // This is the order of the command tree; help sorts sub-commands by name, so moving a line here
  // does not change what the user sees.
  serviceNode->AddCommand(newCreateServiceNodeCmd());
  serviceNode->AddCommand(newAssociateServiceNodeCmd());
  serviceNode->AddCommand(newDissociateServiceNodeCmd());
  serviceNode->AddCommand(newDeleteServiceNodeCmd());
  serviceNode->AddCommand(newListServiceNodeCmd());
  serviceNode->AddCommand(newUpdateServiceNodeCmd());
  serviceNode->AddCommand(newGetServiceNodeInfoCmd());
  // Takes the group by reference and adds its commands to it directly, whereas the other calls
  // each hand over one finished leaf.
  addServiceNodeDiagnosticsCmds(*serviceNode);
  serviceNode->AddCommand(newToggleServiceNodeCmd());
  serviceNode->AddCommand(newSetNetworkServiceNodeCmd());
  return serviceNode;
}

}  // namespace cmd
