/*
 * Builds the `network` command group and carries out its leaves against the manager. A leaf's
 * constructor binds its flags to heap storage shared with the handler, and the handler later turns
 * those values into a request, sends it and prints a confirmation or a report. Create, update and
 * add parse their structured flags locally, so a malformed entry ends the command before anything
 * is written. Update and info first fetch a page of networks and pick their target from it; update
 * then sends a whole record mixed from given flags and stored values. The two listings collect
 * rows through a callback and print them only after the call has succeeded.
 */
#include "cmd/network.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/debug_dump.h"
#include "cmd/shared/common.h"
#include "cmd/shared/network_fields.h"
#include "term/table.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {
namespace {

// The command line says --routed-network or --routed-networks where it means --routed-cidr:
// the names the routed prefixes went by before.
std::string legacyNetworkFlagAliases(std::string_view name) {
  // Both old spellings lead to the one registered flag, so the handlers know only routed-cidr;
  // update, for example, asks Changed("routed-cidr") and nothing else. Any other name comes back
  // as it was.
  if (name == "routed-network" || name == "routed-networks") return "routed-cidr";
  return std::string(name);
}

// The --name-servers entries, in order, each split at its first "=" into domain and IP, neither
// trimmed. An entry without "=" fails with `invalid --name-servers entry "x": expected
// domain=ip`.
util::Result<std::vector<pb::Network::Dns>> parseNameServers(
    const std::vector<std::string>& entries) {
  std::vector<pb::Network::Dns> records;
  for (const std::string& entry : entries) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      // The first bad entry ends the parse and drops the records gathered so far, so a caller gets
      // either every record or an error, not a partial list.
      return util::Error::New("invalid --name-servers entry " + util::Quote(entry) +
                              ": expected domain=ip");
    }
    // The reference points into the vector and may dangle after the next emplace_back, so it is
    // used only within this pass.
    pb::Network::Dns& dns = records.emplace_back();
    dns.set_domain(entry.substr(0, eq));
    // When "=" is the last character, eq + 1 equals the length of the entry; substr accepts that
    // position and returns an empty string, so the IP is empty and nothing is thrown.
    dns.set_ip(entry.substr(eq + 1));
  }
  return records;
}

// The static DNS records as domain=ip, in order.
template <class Records>
std::vector<std::string> dnsTexts(const Records& records) {
  // Does the reverse of parseNameServers: each text has the form that --name-servers accepts, so
  // an entry shown by `info` can be typed back into `update`.
  std::vector<std::string> texts;
  texts.reserve(records.size());
  for (const pb::Network::Dns& dns : records) texts.push_back(dns.domain() + "=" + dns.ip());
  return texts;
}

// Replaces the map instead of merging into it: clearing first means a language missing from names
// does not survive, and empty names leave an empty map. It is a template so that the protobuf map
// type is deduced from what mutable_display_names() returns.
template <class Map>
void setDisplayNames(Map* out, const displayNameMap& names) {
  out->clear();
  for (const auto& [language, name] : names) (*out)[language] = name;
}

// The first page of up to 1000 networks of a space: what `update` and `info` search.
util::Result<pb::Network::List> firstThousandNetworks(CallContext& ctx, const std::string& spaceID,
                                                      std::string_view failure) {
  // The context belongs to the caller, which lets update send its write with the same one
  // afterwards. The failure prefix is a parameter because update and info describe the failed
  // lookup in different words.
  pb::Network::ListReq req;
  req.set_page(1);
  req.set_page_size(1000);
  // No keyword is sent, because the callers pick the network themselves by exact comparison; only
  // the space ID narrows the request.
  req.set_keyword("");
  req.set_space_id(spaceID);
  pb::Network::List resp;
  if (auto err = call(ctx, ZORV_RPC(NetworkList), req, &resp)) return callFailed(failure, err);
  return resp;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network create

namespace {

// Values as typed on the command line. Name servers and display names stay plain text here and are
// parsed in runCreateNetwork, so a bad entry is reported when the command runs.
struct createNetworkFlags {
  std::string networkName;
  std::vector<std::string> routedNetworks;
  std::vector<std::string> proxyDomains;
  std::vector<std::string> nameServers;
  std::vector<std::string> displayNames;
  std::string spaceID;
  std::string tunnelType;
  std::string encryption;
  bool enableAutoSelect = false;
};
// Declared before the constructor that installs it and defined after; the other leaves below
// follow the same pattern. The signature here and at the definition must stay identical, or the
// two become separate overloads.
util::Error runCreateNetwork(createNetworkFlags& f);

}  // namespace

// The flag set is given raw pointers to members of the struct, while runWith receives the shared
// pointer. The struct therefore has to stay at one address until the command has run, which a
// local variable of this function could not do.
std::unique_ptr<cli::Command> newCreateNetworkCmd() {
  auto flags = std::make_shared<createNetworkFlags>();
  auto c = newLeafCmd("create", "Create network",
                      "Create a new network by specifying a name and the CIDRs it routes.");
  cli::FlagSet& fs = c->Flags();
  fs.StringVar(&flags->networkName, "name", "", "(Required) Network name for new network creation");
  fs.StringSliceVarP(&flags->routedNetworks, "routed-cidr", "r", {},
                     "CIDRs routed through the tunnel (e.g. 192.168.1.0/24)");
  fs.StringSliceVar(&flags->proxyDomains, "proxy-domain", {},
                    "Name spaces claimed by the tunnel, repeatable (e.g. --proxy-domain "
                    "'*.corp.example.com'). A bare domain claims ONLY that exact name; the "
                    "wildcard form claims the name and everything under it");
  fs.StringArrayVar(&flags->nameServers, "name-servers", {},
                    "Static dns records as domain=ip, repeatable and kept in the order given "
                    "(e.g. --name-servers nas.lan=192.168.1.10)");
  fs.StringArrayVar(&flags->displayNames, "display-name", {},
                    "Localized name clients see, as language=name, repeatable (e.g. "
                    "--display-name zh=办公网 --display-name en=Office). Languages: zh, en");
  fs.StringVar(&flags->spaceID, "space-id", "",
               "Space that owns this network; empty creates it in the system (public) tier");
  // Tunnel type and encryption carry real defaults here, so the create handler sends the values
  // without asking whether the flags were given. The update command cannot do that, because there
  // a missing flag has to mean the stored value.
  fs.StringVar(&flags->tunnelType, "tunnel-type", "wireguard",
               "Tunnel type for new network creation (wireguard, ssh, etc.), default: wireguard");
  fs.StringVar(&flags->encryption, "encryption", "chacha20-poly1305",
               "Encryption method for new network creation (chacha20-poly1305, etc.), default: "
               "chacha20-poly1305");
  fs.BoolVar(&flags->enableAutoSelect, "enable-auto-select", false,
             "Offer the \"auto-select a node\" option for this network in the client app. "
             "DISPLAY ONLY: the Manager still auto-selects for a client that connects without "
             "naming a node");
  // Lets command lines written with the older routed-network and routed-networks names still fill
  // routedNetworks.
  fs.SetNormalizeFunc(legacyNetworkFlagAliases);
  c->MarkFlagRequired("name");
  c->SetRunE(runWith(flags, runCreateNetwork));
  return c;
}

namespace {

util::Error runCreateNetwork(createNetworkFlags& f) {
  // Both parsers run before the request is built, so a malformed name server or display name ends
  // the command without a call to the manager. Name servers come first, so their error is the one
  // reported when both are wrong.
  auto dns = parseNameServers(f.nameServers);
  if (!dns.ok()) return dns.error();
  auto names = parseDisplayNames(f.displayNames);
  if (!names.ok()) return names.error();

  pb::Network::CreateReq req;
  req.set_network_name(f.networkName);
  req.set_space_id(f.spaceID);
  req.set_encryption(f.encryption);
  req.set_tunnel_type(f.tunnelType);
  // Prefixes and domains go out exactly as the flags hold them; this function neither trims nor
  // validates them, unlike the proxy domains in runUpdateNetwork.
  for (const std::string& cidr : f.routedNetworks) req.add_proxy_cidrs(cidr);
  for (const std::string& domain : f.proxyDomains) req.add_proxy_domains(domain);
  // add_dns appends an empty record and returns a pointer to it, which the assignment then fills,
  // so the records keep the order of the command line.
  for (const pb::Network::Dns& record : *dns) *req.add_dns() = record;
  setDisplayNames(req.mutable_display_names(), *names);
  req.set_enable_auto_select(f.enableAutoSelect);
  pb::Network::Id resp;
  if (auto err = authCall(ZORV_RPC(NetworkCreate), req, &resp, "network creation failed: ")) {
    return err;
  }
  // The name comes from the flag, not from the reply, and is printed only once the call has
  // returned without an error.
  std::cout << "Successfully created new network named '" << f.networkName << "'\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network delete

namespace {

// The two values together form the pb::Network::Id that names the network to delete.
struct deleteNetworkFlags {
  std::string spaceID;
  std::string networkID;
};
util::Error runDeleteNetwork(deleteNetworkFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeleteNetworkCmd() {
  auto flags = std::make_shared<deleteNetworkFlags>();
  auto c = newLeafCmd("delete", "Delete network", "Delete existing network based on its ID");
  c->Flags().StringVar(&flags->networkID, "id", "", "network ID to be deleted");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  // The handler does not test for an empty ID itself; it relies on the flag being required.
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runDeleteNetwork));
  return c;
}

namespace {

util::Error runDeleteNetwork(deleteNetworkFlags& f) {
  pb::Network::Id req;
  req.set_network_id(f.networkID);
  req.set_space_id(f.spaceID);
  // The success text is composed before the call and handed over together with the failure prefix,
  // so this handler has no branch of its own on the outcome.
  return callAndConfirm(ZORV_RPC(NetworkDelete), req, "network delete failed: ",
                        "Successfully deleted network '" + f.networkID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network list-service-node

namespace {

// The keyword is optional and is sent even when empty; the network ID is the one value the command
// demands.
struct listServiceNodesUnderNetworkFlags {
  std::string spaceID;
  std::string networkID;
  std::string keyword;
};
util::Error runListServiceNodesUnderNetwork(listServiceNodesUnderNetworkFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListServiceNodesUnderNetworkCmd() {
  auto flags = std::make_shared<listServiceNodesUnderNetworkFlags>();
  auto c = newLeafCmd(
      "list-service-node", "List the service nodes assigned to a network",
      "List the service nodes assigned to one network, with their state in that network.\n\n"
      "This is the per-network view of the nodes. 'service-node list' is the global inventory "
      "and shows each node once; a node may belong to several networks, and its relay and "
      "exposure differ from one network to the next, so the per-network columns exist only "
      "here.\n\n"
      "EXPOSED says whether the node is offered to this network's clients. A withheld node "
      "keeps serving the clients already on it and keeps appearing in this listing, so that "
      "you can see what was turned off. Change it with 'service-node network-config'.\n\n"
      "Examples:\n"
      "  zorv-manager-cli network list-service-node --network-id <network-id>\n"
      "  zorv-manager-cli network list-service-node --network-id <network-id> --keyword edge");
  c->Flags().StringVarP(&flags->networkID, "network-id", "n", "", "(Required) Network ID");
  c->Flags().StringVar(&flags->keyword, "keyword", "", "Filter by service node name, ID or IP");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  c->MarkFlagRequired("network-id");
  c->SetRunE(runWith(flags, runListServiceNodesUnderNetwork));
  return c;
}

namespace {

util::Error runListServiceNodesUnderNetwork(listServiceNodesUnderNetworkFlags& f) {
  pb::Network::ListServiceNodeReq req;
  req.set_network_id(f.networkID);
  req.set_keyword(f.keyword);
  req.set_space_id(f.spaceID);
  // The heading and its rule go in before the call, so that the nodes added by the callback land
  // beneath them. The count further down relies on there being exactly these two rows ahead of the
  // data.
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"ID", "NAME", "PUBLIC IP", "STATE", "ONLINE", "PORTS", "EXPOSED", "EXIT SCOPE",
                  "DISPLAY NAMES"});
  rows.push_back({"--", "----", "---------", "-----", "------", "-----", "-------", "----------",
                  "-------------"});
  pb::Network::ServiceNodeList head;
  // The field number tells authCallRows which repeated field of the reply holds the rows, and the
  // lambda turns each node into one row. The lambda captures rows by reference, so rows must be
  // declared before the call and outlive it.
  if (auto err = authCallRows<pb::Network::ServiceNodeList::Info>(
          ZORV_RPC(ListServiceNodesUnderNetwork), req,
          pb::Network::ServiceNodeList::kServiceNodesFieldNumber, &head,
          "failed to list service nodes under network: ",
          [&](const pb::Network::ServiceNodeList::Info& node) {
            // Nine cells in the order of the heading, so a new column has to be added in the
            // heading, in the rule and here. Exit CIDRs and exit domains share one cell, which
            // reads None when there are neither; an empty name, IP or set of display names reads
            // N/A.
            rows.push_back(
                {node.service_node_id(), orFallback(node.config().service_node_name(), "N/A"),
                 orFallback(node.config().public_ip(), "N/A"), serviceNodeStateName(node.state()),
                 node.online() ? "Online" : "Offline", std::to_string(node.ports()),
                 node.exposed() ? "Yes" : "No",
                 orFallback(join(exitScope(node.exit_cidrs(), node.exit_domains()), ","), "None"),
                 orFallback(displayNamesText(node.display_names()), "N/A")});
          })) {
    return err;
  }
  // Leaves out the heading and the rule: five rows mean 3 nodes. The subtraction cannot wrap below
  // zero, because those two rows were added unconditionally.
  const size_t nodes = rows.size() - 2;
  std::cout << "\nService Nodes in Network: " << nodes << "\n\n";
  // With no nodes the count line stands alone, since the table would hold nothing but its heading.
  if (nodes == 0) return {};
  term::printTable(rows);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network add

namespace {

// noExpose is kept in the negative form of its flag, so that its default of false means the node
// is offered to clients; the handler inverts it when it fills the membership.
struct addServiceNodeToNetworkFlags {
  std::string spaceID;
  std::string networkID;
  std::string serviceNodeID;
  bool noExpose = false;
  std::vector<std::string> exitCidrs;
  std::vector<std::string> exitDomains;
  std::vector<std::string> proxyLANs;
  std::vector<std::string> proxySites;
  std::vector<std::string> displayNames;
};
util::Error runAddServiceNodeToNetwork(addServiceNodeToNetworkFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newAddServiceNodeToNetworkCmd() {
  auto flags = std::make_shared<addServiceNodeToNetworkFlags>();
  auto c = newLeafCmd(
      "add", "Add service node to network",
      "Add a service node to a network, with everything it holds under that network.\n\n"
      "The membership fields are the ones 'service-node network-config' sets, seeded here at "
      "join time. They are validated together, and the join is refused as a whole if any of "
      "them is wrong; anything not given starts empty. 'service-node network-config' changes "
      "them afterwards and replaces the whole record, so restate there whatever should "
      "remain.");
  cli::FlagSet& fs = c->Flags();
  fs.StringVarP(&flags->networkID, "network-id", "n", "", "network ID to be added");
  fs.StringVarP(&flags->serviceNodeID, "service-node-id", "s", "", "service node ID to be added");
  fs.BoolVar(&flags->noExpose, "no-expose", false, "Add the node without offering it to clients");
  // Binds the four lists by reference to members of the shared struct, so they depend on its
  // lifetime just like the flags bound by pointer around this call.
  addMembershipFlags(fs, flags->exitCidrs, flags->exitDomains, flags->proxyLANs, flags->proxySites);
  fs.StringArrayVar(&flags->displayNames, "display-name", {},
                    "Localized name this node is shown under in this network, as language=name, "
                    "repeatable (e.g. --display-name zh=东京节点 --display-name en=Tokyo). "
                    "Languages: zh, en");
  fs.StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  c->MarkFlagRequired("network-id");
  c->MarkFlagRequired("service-node-id");
  c->SetRunE(runWith(flags, runAddServiceNodeToNetwork));
  return c;
}

namespace {

// Display names and sites are the two inputs with a structure of their own. Both are parsed before
// the request is built, so an entry that fails to parse means no join request is sent.
util::Error runAddServiceNodeToNetwork(addServiceNodeToNetworkFlags& f) {
  auto names = parseDisplayNames(f.displayNames);
  if (!names.ok()) return names.error();
  auto sites = parseSites(f.proxySites);
  if (!sites.ok()) return sites.error();
  // The values are matched by position: exposed, exit CIDRs, exit domains, LANs, sites, names.
  // Three neighbours are lists of strings, so the compiler may not notice if two of them are
  // swapped. With --no-expose the first value is false, otherwise true.
  const nodeMembership membership{!f.noExpose, f.exitCidrs, f.exitDomains,
                                  f.proxyLANs, *sites,      *names};

  pb::ServiceNode::AddNetworkReq req;
  req.set_service_node_id(f.serviceNodeID);
  req.set_network_id(f.networkID);
  // Hands the request over for its membership part; the node, network and space IDs are not part
  // of nodeMembership and are set separately around this call.
  membership.fill(req);
  req.set_space_id(f.spaceID);
  std::string done =
      "Successfully added Service Node '" + f.serviceNodeID + "' to Network '" + f.networkID + "'";
  // Both endings must bring the newline, since the text before has none. The longer one tells the
  // user how to offer the withheld node later.
  done += f.noExpose ? " (not offered to clients; use 'service-node network-config --exposed' to "
                       "offer it)\n"
                     : "\n";
  return callAndConfirm(ZORV_RPC(ServiceNodeAddNetwork), req,
                        "network add service node failed: ", done);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network remove

namespace {

// Names one pairing of node and network. It holds no membership fields, because removal needs only
// the IDs.
struct removeServiceNodeFromNetworkFlags {
  std::string spaceID;
  std::string networkID;
  std::string serviceNodeID;
};
util::Error runRemoveServiceNodeFromNetwork(removeServiceNodeFromNetworkFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newRemoveServiceNodeFromNetworkCmd() {
  auto flags = std::make_shared<removeServiceNodeFromNetworkFlags>();
  auto c = newLeafCmd("remove", "Remove service node from network",
                      "Remove a service node from a network.");
  c->Flags().StringVarP(&flags->networkID, "network-id", "n", "", "network ID to be removed");
  c->Flags().StringVarP(&flags->serviceNodeID, "service-node-id", "s", "",
                        "service node ID to be removed");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  // Both IDs are required, because a node may belong to several networks and a network may hold
  // several nodes; either ID alone would not say which membership to end.
  c->MarkFlagRequired("network-id");
  c->MarkFlagRequired("service-node-id");
  c->SetRunE(runWith(flags, runRemoveServiceNodeFromNetwork));
  return c;
}

namespace {

util::Error runRemoveServiceNodeFromNetwork(removeServiceNodeFromNetworkFlags& f) {
  pb::ServiceNode::RemoveNetworkReq req;
  req.set_service_node_id(f.serviceNodeID);
  req.set_network_id(f.networkID);
  req.set_space_id(f.spaceID);
  // The confirmation repeats the IDs from the flags, and both outcomes are left to callAndConfirm,
  // as in runDeleteNetwork.
  return callAndConfirm(ZORV_RPC(ServiceNodeDeleteNetwork), req,
                        "network delete service node failed: ",
                        "Successfully removed Service Node '" + f.serviceNodeID +
                            "' from Network '" + f.networkID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network update

namespace {

// The defaults here are not instructions: an empty string, an empty list or false counts only if
// the matching flag was given. The handler decides that through the flag set, so these fields
// should not be read without asking Changed first.
struct updateNetworkFlags {
  std::string spaceID;
  std::string NetworkID;
  std::string NetworkName;
  std::vector<std::string> routedNetworks;
  std::vector<std::string> nameServers;
  std::vector<std::string> displayNames;
  std::string encryptionAlgo;
  std::string tunnelType;
  std::vector<std::string> proxyDomains;
  bool enableAutoSelect = false;
};
// Takes the flag set besides the values, because a value alone cannot tell an omitted flag from
// one given as empty.
util::Error runUpdateNetwork(updateNetworkFlags& f, const cli::FlagSet& given);

}  // namespace

std::unique_ptr<cli::Command> newUpdateNetworkCmd() {
  auto flags = std::make_shared<updateNetworkFlags>();
  auto c = newLeafCmd("update", "Update network name based on network ID", "");
  cli::FlagSet& fs = c->Flags();
  fs.StringVar(&flags->NetworkID, "id", "", "(Required) Network ID");
  fs.StringVarP(&flags->NetworkName, "name", "n", "", "(Optional) New network name");
  fs.StringSliceVarP(&flags->routedNetworks, "routed-cidr", "r", {},
                     "(Optional) New CIDRs routed through the tunnel; pass \"\" to route none");
  fs.StringArrayVar(&flags->nameServers, "name-servers", {},
                    "(Optional) New static dns records as domain=ip, repeatable and kept in the "
                    "order given. REPLACES the stored list");
  fs.StringArrayVar(&flags->displayNames, "display-name", {},
                    "(Optional) New localized names clients see, as language=name, repeatable "
                    "(e.g. --display-name zh=办公网). REPLACES the stored map, so restate every "
                    "language you want to keep; pass \"\" to drop them all. Omit the flag to "
                    "leave the stored map untouched. Languages: zh, en");
  fs.StringVar(&flags->encryptionAlgo, "encryption-algo", "",
               "(Optional) Encryption algorithm (e.g., chacha20-poly1305). Uses "
               "chacha20-poly1305 if not specified");
  fs.StringVar(&flags->tunnelType, "tunnel-type", "", "(Optional) Tunnel type");
  fs.StringSliceVar(&flags->proxyDomains, "proxy-domain", {},
                    "(Optional) New claimed name spaces (e.g. --proxy-domain "
                    "'*.corp.example.com'). REPLACES the stored list, so restate every entry to "
                    "keep; pass \"\" to claim none. Prefer a name SPACE (*.corp.example.com) "
                    "over a bare host: a bare domain claims ONLY that exact name, while the "
                    "wildcard form claims it AND everything under it. A bare host is accepted, "
                    "not rejected. Omit the flag to leave the stored list untouched");
  fs.BoolVar(&flags->enableAutoSelect, "enable-auto-select", false,
             "(Optional) Offer the \"auto-select a node\" option for this network in the client "
             "app. DISPLAY ONLY: the Manager still auto-selects for a client that connects "
             "without naming a node. Omit the flag to leave the stored setting untouched");
  fs.StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  fs.SetNormalizeFunc(legacyNetworkFlagAliases);
  c->MarkFlagRequired("id");
  // Written out instead of using runWith because the handler also needs cmd.Flags(). Capturing the
  // shared pointer by value keeps the bound struct alive for as long as the command holds this
  // lambda.
  c->SetRunE([flags](cli::Command& cmd, const std::vector<std::string>&) {
    // Set when the handler starts rather than when the command is built, so these two assignments
    // have no effect on errors found before the handler runs.
    cmd.SilenceErrors = true;
    cmd.SilenceUsage = true;
    return output::runLeaf([&] { return runUpdateNetwork(*flags, cmd.Flags()); });
  });
  return c;
}

namespace {

// Every field of the request comes from its flag when the flag was given, even empty, and from
// the stored network otherwise; the two calls hold no lock, so a change made by someone else in
// between is overwritten with what was read.
util::Error runUpdateNetwork(updateNetworkFlags& f, const cli::FlagSet& given) {
  // One context serves both the lookup and the update, which is why the calls below take ctx
  // instead of going through authCall.
  CallContext ctx = newAuthContext();
  auto list = firstThousandNetworks(ctx, f.spaceID, "failed to list networks for validation: ");
  if (!list.ok()) return list.error();
  // Points into the message held by list, so list has to stay alive and unchanged until the last
  // stored value has been copied into the request.
  const pb::Network::Info* stored = nullptr;
  for (const auto& network : list->networks()) {
    // The ID is compared exactly as typed, without trimming, and the search stops at the first
    // match.
    if (network.network_id() == f.NetworkID) {
      stored = &network;
      break;
    }
  }
  if (stored == nullptr) {
    // Stops before the update call, since without the stored network there would be nothing to
    // fill in for the flags left out.
    return util::Error::New("network with ID '" + f.NetworkID + "' not found");
  }

  pb::Network::UpdateReq req;
  req.set_network_id(f.NetworkID);
  req.set_space_id(f.spaceID);
  // With office stored, leaving out --name sends office again, while --name "" sends an empty
  // name. The request has no notion of an unchanged field, so leaving the field unset would not
  // express "keep it".
  req.set_network_name(given.Changed("name") ? f.NetworkName : stored->network_name());
  if (given.Changed("routed-cidr")) {
    for (const std::string& cidr : f.routedNetworks) req.add_proxy_cidrs(cidr);
  } else {
    *req.mutable_proxy_cidrs() = stored->proxy_cidrs();
  }
  if (given.Changed("name-servers")) {
    // Parsing happens while the request is already half filled, but an error returns before the
    // update call, so the stored network stays as it was.
    auto dns = parseNameServers(f.nameServers);
    if (!dns.ok()) return dns.error();
    for (const pb::Network::Dns& record : *dns) *req.add_dns() = record;
  } else {
    *req.mutable_dns() = stored->dns();
  }
  req.set_encryption(given.Changed("encryption-algo") ? f.encryptionAlgo : stored->encryption());
  req.set_tunnel_type(given.Changed("tunnel-type") ? f.tunnelType : stored->tunnel_type());
  if (given.Changed("proxy-domain")) {
    for (const std::string& domain : f.proxyDomains) {
      // Trimming and then dropping blanks is what lets --proxy-domain "" claim nothing: no empty
      // entry reaches the request, and its list stays empty. An entry typed with spaces around it
      // is sent without them.
      std::string trimmed = util::TrimSpace(domain);
      if (!trimmed.empty()) req.add_proxy_domains(std::move(trimmed));
    }
  } else {
    *req.mutable_proxy_domains() = stored->proxy_domains();
  }
  // Given names replace the whole map: with zh and en stored, passing only en=Office sends en
  // alone, and zh is gone after the update.
  if (given.Changed("display-name")) {
    auto names = parseDisplayNames(f.displayNames);
    if (!names.ok()) return names.error();
    setDisplayNames(req.mutable_display_names(), *names);
  } else {
    *req.mutable_display_names() = stored->display_names();
  }
  // A bool shows best why Changed is needed, as false is both the default and a legal value. With
  // true stored, leaving the flag out sends true, and giving it as false sends false.
  req.set_enable_auto_select(given.Changed("enable-auto-select") ? f.enableAutoSelect
                                                                 : stored->enable_auto_select());

  pb::Empty resp;
  // The only write of this command; each earlier return leaves the manager's data alone. Since
  // call is used directly, the failure prefix is added here through callFailed.
  if (auto err = call(ctx, ZORV_RPC(NetworkUpdate), req, &resp)) {
    return callFailed("failed to update network: ", err);
  }
  std::cout << "Network updated successfully.\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network info

namespace {

// Takes plain strings rather than a flag struct, with both selectors passed on so that the
// function itself can check that at least one was given.
util::Error runInfoNetwork(const std::string& networkID, const std::string& networkName,
                           const std::string& spaceID);

}  // namespace

std::unique_ptr<cli::Command> newInfoNetworkCmd() {
  // Each value is its own shared string. The flag set gets the raw pointers and the handler lambda
  // holds copies of the shared pointers, which keep the strings alive after this function returns.
  auto networkID = std::make_shared<std::string>();
  auto networkName = std::make_shared<std::string>();
  auto spaceID = std::make_shared<std::string>();
  auto c = newLeafCmd("info", "Show one network's configuration",
                      "Show a single network's full configuration, including its mode and the "
                      "name spaces it resolves through the tunnel.\n\n"
                      "Examples:\n"
                      "  zorv-manager-cli network info --id <network-id>\n"
                      "  zorv-manager-cli network info --name my-network");
  // Neither --id nor --name is marked as required, because either one will do; runInfoNetwork
  // makes that check.
  c->Flags().StringVar(networkID.get(), "id", "", "Network ID (either --id or --name is required)");
  c->Flags().StringVarP(networkName.get(), "name", "n", "",
                        "Network name (either --id or --name is required)");
  c->Flags().StringVar(spaceID.get(), "space-id", "", kSpaceUsage);
  // A lambda is needed here because the handler takes three strings, not the single flag struct
  // that the runWith calls above pass along.
  c->SetRunE([networkID, networkName, spaceID](cli::Command& cmd, const std::vector<std::string>&) {
    cmd.SilenceErrors = true;
    cmd.SilenceUsage = true;
    return output::runLeaf([&] { return runInfoNetwork(*networkID, *networkName, *spaceID); });
  });
  return c;
}

namespace {

util::Error runInfoNetwork(const std::string& networkID, const std::string& networkName,
                           const std::string& spaceID) {
  // Blank text counts as missing, so --id "  " on its own is refused before any call is made.
  // Trimming serves this test only; the comparisons below use the text as typed.
  if (util::TrimSpace(networkID).empty() && util::TrimSpace(networkName).empty()) {
    return util::Error::New("either --id or --name is required");
  }
  CallContext ctx = newAuthContext();
  auto list = firstThousandNetworks(ctx, spaceID, "failed to list networks: ");
  if (!list.ok()) return list.error();
  const pb::Network::Info* found = nullptr;
  for (const auto& network : list->networks()) {
    // Either selector is enough, and the emptiness tests keep an omitted flag from matching a
    // network whose name is empty. When both are given, the first network in list order that meets
    // either one wins, even if the other selector fits a later entry.
    if ((!networkID.empty() && network.network_id() == networkID) ||
        (!networkName.empty() && network.network_name() == networkName)) {
      found = &network;
      break;
    }
  }
  if (found == nullptr) return util::Error::New("network not found");

  // Refers into the message held by list, which therefore must live until the printing is done.
  const pb::Network::Info& n = *found;
  // Empty lists and missing display names print as N/A, while the tunnel type and encryption are
  // printed as they are. Repeats are left out for proxy domains and prefixes in this output only;
  // DNS records are shown one for one.
  std::cout << "ID:              " << n.network_id() << "\n"
            << "Name:            " << n.network_name() << "\n"
            << "Display Names:   " << orFallback(displayNamesText(n.display_names()), "N/A") << "\n"
            << "Proxy Domains:   "
            << orFallback(join(withoutRepeats(n.proxy_domains()), ","), "N/A") << "\n"
            << "Routed Networks: " << orFallback(join(withoutRepeats(n.proxy_cidrs()), ","), "N/A")
            << "\n"
            << "DNS Upstreams:   " << orFallback(join(dnsTexts(n.dns()), ","), "N/A") << "\n"
            << "Tunnel Type:     " << n.tunnel_type() << "\n"
            << "Encryption:      " << n.encryption() << "\n"
            << "Auto Select:     " << (n.enable_auto_select() ? "shown" : "hidden") << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// network list

namespace {

// Page number and page size come from the base struct, whose bind registers their flags; only the
// space and the name filter are added here.
struct listNetworkFlags : listPageFlags {
  std::string spaceID;
  std::string filter;
};
util::Error runListNetwork(listNetworkFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListNetworkCmd() {
  auto flags = std::make_shared<listNetworkFlags>();
  auto c = newLeafCmd("list", "List network",
                      "List all networks with pagination.\n\n"
                      "Examples:\n"
                      "  # First page\n"
                      "  zorv-manager-cli network list\n\n"
                      "  # Second page\n"
                      "  zorv-manager-cli network list --page 2\n\n"
                      "  # Networks whose name matches temp\n"
                      "  zorv-manager-cli network list --name temp");
  // Registers the inherited paging flags on the command, pointing at this shared struct, so it
  // must be called on the shared object and not on a copy.
  flags->bind(*c);
  c->Flags().StringVar(&flags->filter, "name", "", "Filter by network name");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", kSpaceUsage);
  c->SetRunE(runWith(flags, runListNetwork));
  return c;
}

namespace {

// The rows one network takes in the listing: as many as it has distinct routed prefixes or DNS
// records ("N/A" standing for none), the first carrying the network's own columns and the
// others only the next prefix and record.
void appendNetworkRows(const pb::Network::Info& n, term::DisplayTable& table) {
  // The views refer to strings inside n, which the caller keeps alive for the length of this call.
  const auto cidrs = withoutRepeats<std::string_view>(n.proxy_cidrs());
  std::vector<std::string> dns = dnsTexts(n.dns());
  // Besides showing the gap, this keeps the list from being empty, so at least one line is counted
  // even for a network with no prefixes.
  if (dns.empty()) dns.push_back("N/A");
  // The longer list decides: 3 prefixes and 1 DNS record give 3 lines, the first with both values
  // and the other two with a prefix only.
  const size_t lines = std::max(cidrs.size(), dns.size());
  // Past the end of a list it yields an empty cell, so the shorter list needs no padding. It is
  // generic because one list holds string views and the other strings; the list is taken by
  // reference, so the returned view does not point into a temporary copy.
  auto at = [](const auto& list, size_t i) {
    return i < list.size() ? std::string_view(list[i]) : std::string_view();
  };
  // Available nodes come before the total: 2 available out of 5 reads 2/5.
  const std::string nodes =
      std::to_string(n.available_service_nodes()) + "/" + std::to_string(n.total_service_nodes());
  table.row({n.network_id(), n.network_name(), n.tunnel_type(), at(cidrs, 0), nodes, n.encryption(),
             at(dns, 0)});
  // Starts at 1 because the first line is already written above, so a network with one line adds
  // nothing here. The blanks keep prefix and record under their own columns, the fourth and the
  // seventh.
  for (size_t i = 1; i < lines; ++i) table.row({"", "", "", at(cidrs, i), "", "", at(dns, i)});
}

util::Error runListNetwork(listNetworkFlags& f) {
  // The request carries 32-bit paging: the page size is corrected after it is cut to the width
  // sent, so that the page count below never divides by zero.
  if (f.page < 1) f.page = 1;
  // Keeps the low 32 bits: 4294967296 becomes 0 and is then replaced by 20, while 4294967297
  // becomes 1 and stays. A negative size such as -5 also ends up as 20. Testing before the cut
  // would let the first of these through as 0.
  int32_t pageSize = static_cast<int32_t>(static_cast<uint32_t>(f.pageSize));
  if (pageSize < 1) pageSize = 20;

  pb::Network::ListReq req;
  req.set_page(static_cast<int32_t>(static_cast<uint32_t>(f.page)));
  req.set_page_size(pageSize);
  // Here the name filter travels to the manager as the keyword, unlike in runInfoNetwork, which
  // compares names itself.
  req.set_keyword(f.filter);
  req.set_space_id(f.spaceID);
  // The heading and rule are placed first, so that the callback's rows follow them. Seven columns,
  // which must agree with both row calls in appendNetworkRows.
  term::DisplayTable table;
  table.row({"ID", "NAME", "TUNNEL TYPE", "ROUTED NETWORKS", "SERVICE NODES", "ENCRYPTION",
             "DNS UPSTREAMS"});
  table.row({"--", "----", "-----------", "---------------", "-------------", "----------",
             "-------------"});
  pb::Network::List resp;
  // Rows are gathered through the callback and held back until the call has succeeded, so an error
  // leaves no partial table on the screen. The reply object is still needed afterwards for the
  // total and the paging values.
  if (auto err = authCallRows<pb::Network::Info>(
          ZORV_RPC(NetworkList), req, pb::Network::List::kNetworksFieldNumber, &resp,
          "failed to get network list: ", [&](const pb::Network::Info& network) {
            appendNetworkRows(network, table);
          })) {
    return err;
  }

  std::cout << "\nTotal Networks: " << resp.total() << "\n\n";
  // Printed even when no network came back, in which case it shows the heading and the rule alone.
  table.print();

  const int64_t total = resp.total();
  // Rounds up: 41 networks at 20 per page give (41 + 19) / 20 = 3 pages, and 40 give 59 / 20 = 2.
  // A total below 1 gives 0 pages. The sum is done in 64 bits, so a large page size cannot
  // overflow it.
  const int64_t pages = total < 1 ? 0 : (total + pageSize - 1) / pageSize;
  // The current page and the page size shown are the ones the reply reports, while the page count
  // was worked out from the size that was sent.
  printPageCount(resp.page(), pages, resp.page_size());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `network` group

std::unique_ptr<cli::Command> newNetworkCmd() {
  auto network = newGroupCmd(
      "network", "Manage networks",
      "Commands for managing networks, including creating, deleting, listing and add/remove "
      "server");
  // Each leaf is handed over to the group, which then owns it; the order of these calls is the
  // order of registration.
  network->AddCommand(newCreateNetworkCmd());
  network->AddCommand(newDeleteNetworkCmd());
  network->AddCommand(newListServiceNodesUnderNetworkCmd());
  // Takes the group by reference and adds its commands to it directly, instead of returning one to
  // add. Its position here decides where they stand among the other leaves.
  addNetworkDiagnosticsCmds(*network);
  network->AddCommand(newAddServiceNodeToNetworkCmd());
  network->AddCommand(newRemoveServiceNodeFromNetworkCmd());
  network->AddCommand(newUpdateNetworkCmd());
  network->AddCommand(newInfoNetworkCmd());
  network->AddCommand(newListNetworkCmd());
  return network;
}

}  // namespace cmd
