// Networks, service nodes and the record of each node in each network it serves.

#include <arpa/inet.h>

#include <algorithm>

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

// The tunnel types and the encryptions each one offers.
const std::vector<std::pair<std::string, std::vector<std::string>>>& tunnels() {
  // The order counts: checkTunnel judges a request that names no tunnel against the first entry,
  // and fillNetwork then stores "wireguard" for it. Moving another tunnel to the front would make
  // the check and the stored default disagree. The table is built on the first call and shared by
  // later ones.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kTunnels = {
      {"wireguard", {"chacha20-poly1305"}},
      {"ssh", {"aes-128-gcm", "aes-256-gcm", "chacha20-poly1305"}},
  };
  return kTunnels;
}

// Decides whether a pair can be stored, either half of which may be empty. "ssh" with
// "aes-128-gcm" passes; "wireguard" with "aes-128-gcm" is refused on the encryption. With no
// tunnel and "aes-128-gcm", the loop stops at wireguard and refuses too, since that is the tunnel
// fillNetwork would store.
Status checkTunnel(const std::string& tunnel, const std::string& encryption) {
  // Both empty asks for the defaults, which fillNetwork fills in later.
  if (tunnel.empty() && encryption.empty()) return Status::OK;
  for (const auto& [name, encryptions] : tunnels()) {
    if (!tunnel.empty() && name != tunnel) continue;
    // An empty encryption fits either tunnel, because the default fillNetwork puts in its place,
    // chacha20-poly1305, is in both lists.
    if (encryption.empty() ||
        std::find(encryptions.begin(), encryptions.end(), encryption) != encryptions.end())
      return Status::OK;
    return invalid("encryption", "tunnel " + name + " does not offer " + encryption);
  }
  // Reached when the loop skipped all entries, so the tunnel was named but is not in the table.
  return invalid("tunnel_type", "unknown tunnel type " + tunnel);
}

// The network `id` within the tier `spaceId` (empty: the system tier).
Status findNetwork(Call& c, const std::string& id, const std::string& spaceId,
                   pb::Network::Info** out) {
  *out = c.store.network(id);
  // A network that exists in another space gets the same answer as one that does not exist, so the
  // reply does not tell the two apart. In that case `out` has already been set to the other
  // space's record: callers must look at the status before they use the pointer.
  if (*out == nullptr || (*out)->space_id() != spaceId)
    return notFound("network", "network_id", id);
  return Status::OK;
}

// The node counterpart of findNetwork, with the same rule: the id and the space must both match,
// and `out` may be used only after an OK status. It points at the stored node, so changes made
// through it are changes to the store.
Status findNode(Call& c, const std::string& id, const std::string& spaceId, ServiceNode** out) {
  *out = c.store.node(id);
  if (*out == nullptr || (*out)->info.space_id() != spaceId)
    return notFound("service_node", "service_node_id", id);
  return Status::OK;
}

// The list methods call this first, so that an unknown space is an error rather than an empty
// list. An empty id is the system tier, which has no space record to look up.
Status checkSpace(Call& c, const std::string& spaceId) {
  if (!spaceId.empty() && c.store.space(spaceId) == nullptr)
    return notFound("space", "space_id", spaceId);
  return Status::OK;
}

// Returns the stored record itself, or null when the node is not in the network. setMembership
// writes through the pointer; adding to or erasing from the node's memberships may leave it
// dangling, so look it up again after such a change.
pb::Network::SetServiceNodeReq* membershipOf(ServiceNode& n, const std::string& networkId) {
  for (pb::Network::SetServiceNodeReq& m : n.memberships)
    if (m.network_id() == networkId) return &m;
  return nullptr;
}

// The network count is worked out from the memberships on a copy as the node is shown. The stored
// info is not updated when memberships change, so replies that show the count should come through
// here.
pb::ServiceNode::Info shownNode(const ServiceNode& n) {
  pb::ServiceNode::Info info = n.info;
  info.set_num_networks(static_cast<int32_t>(n.memberships.size()));
  return info;
}

// Shared by create and update, whose requests are different types with the same field names. It
// replaces all the settings below, so an update that leaves a list empty clears it, and one that
// leaves the tunnel or encryption empty puts the default back. The ids are left to the caller. Run
// checkTunnel and checkNetworkFields first: nothing is checked here.
template <class Req>
void fillNetwork(pb::Network::Info& n, const Req& req) {
  n.set_network_name(req.network_name());
  *n.mutable_proxy_cidrs() = req.proxy_cidrs();
  *n.mutable_proxy_domains() = req.proxy_domains();
  *n.mutable_dns() = req.dns();
  n.set_encryption(req.encryption().empty() ? "chacha20-poly1305" : req.encryption());
  n.set_tunnel_type(req.tunnel_type().empty() ? "wireguard" : req.tunnel_type());
  *n.mutable_display_names() = req.display_names();
  n.set_enable_auto_select(req.enable_auto_select());
}

// Names are unique within a space, not across the store: two spaces may both have a network called
// "office". An update passes the network's own id as `exceptId`, so that keeping its name is not
// taken for a clash; create has no id yet and passes an empty one.
bool nameTaken(const Store& store, const std::string& name, const std::string& spaceId,
               const std::string& exceptId) {
  for (const pb::Network::Info& n : store.networks)
    if (n.network_name() == name && n.space_id() == spaceId && n.network_id() != exceptId)
      return true;
  return false;
}

// 0 and 0 together mean that no range is given. Otherwise both ends must be real ports in order:
// 0-100 is refused for its start, 9000-8000 for its order, and 8000-8000 passes as a range of one
// port.
Status checkPorts(int32_t start, int32_t end, const std::string& field) {
  if (start == 0 && end == 0) return Status::OK;
  // Testing the start from below and the end from above is enough: with start <= end, neither can
  // then lie outside 1-65535.
  if (start < 1 || end > 65535 || start > end)
    return invalid(field, "a port range runs from a lower to a higher port within 1-65535");
  return Status::OK;
}

// The number of bits of an IPv4 or IPv6 address `text`, or 0 when it is neither.
int addressBits(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  // inet_pton returns 1 just for text it could parse in full, so a host name, an empty string or
  // an address with a port behind it ends at the 0 below.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return 32;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return 128;
  return 0;
}

// ADDRESS/LENGTH with a length that fits the address: 10.1.0.0/16, fd00::/8.
bool isCidr(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string length = text.substr(slash + 1);
  // These checks must come before std::stoi, which throws on text without a number or on one too
  // large, and would accept a sign, leading spaces or trailing letters. Three digits are enough
  // for the longest length, 128.
  if (length.empty() || length.size() > 3 ||
      !std::all_of(length.begin(), length.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return false;
  const int bits = addressBits(text.substr(0, slash));
  return bits > 0 && std::stoi(length) <= bits;
}

Status badCidr(const std::string& field, const std::string& value) {
  return invalid(field, "not an address block such as 10.1.0.0/16: " + value);
}

Status badAddress(const std::string& field, const std::string& value) {
  return invalid(field, "not an IPv4 or IPv6 address: " + value);
}

// Stops at the first bad block and names it in the error. An empty list is fine.
Status checkCidrs(const google::protobuf::RepeatedPtrField<std::string>& cidrs,
                  const std::string& field) {
  for (const std::string& cidr : cidrs)
    if (!isCidr(cidr)) return badCidr(field, cidr);
  return Status::OK;
}

// The address blocks and DNS addresses of a network.
template <class Req>
Status checkNetworkFields(const Req& req) {
  // The proxy domains are not checked here; they are stored as sent.
  Status st = checkCidrs(req.proxy_cidrs(), "proxy_cidrs");
  if (!st.ok()) return st;
  for (const auto& dns : req.dns())
    if (addressBits(dns.ip()) == 0) return badAddress("dns", dns.ip());
  return Status::OK;
}

// A node's public address, when it has one, and its port ranges.
template <class Req>
Status checkNodeFields(const Req& req) {
  // An empty address is accepted, so a node can be recorded before its public address is known.
  if (!req.public_ip().empty() && addressBits(req.public_ip()) == 0)
    return badAddress("public_ip", req.public_ip());
  Status st = checkPorts(req.udp_port_range_start(), req.udp_port_range_end(), "udp_port_range");
  if (!st.ok()) return st;
  return checkPorts(req.tcp_port_range_start(), req.tcp_port_range_end(), "tcp_port_range");
}

}  // namespace

Status Sandbox::ManagerListEncryptionAlgorithms(grpc::ServerContext* ctx, const pb::Empty*,
                                                pb::WebManager::Tunnel* out) {
  return serve(ctx, "ManagerListEncryptionAlgorithms", Need::kSession, [&](Call&) {
    // Reads the same table as checkTunnel, so a pair listed here is one that creating or updating
    // a network accepts.
    for (const auto& [name, encryptions] : tunnels()) {
      auto* s = out->add_supports();
      s->set_tunnel(name);
      for (const std::string& e : encryptions) s->add_encryption(e);
    }
    return Status::OK;
  });
}

Status Sandbox::NetworkList(grpc::ServerContext* ctx, const pb::Network::ListReq* req,
                            pb::Network::List* out) {
  return serve(ctx, "NetworkList", Need::kAdmin, [&](Call& c) {
    Status st = checkSpace(c, req->space_id());
    if (!st.ok()) return st;
    // All matches are gathered before a page is cut, because the total in the reply counts the
    // matches and not just those on the page.
    std::vector<pb::Network::Info> found;
    for (const pb::Network::Info& n : c.store.networks)
      if (n.space_id() == req->space_id() &&
          matchesKeyword(req->keyword(), {n.network_name(), n.network_id()}))
        found.push_back(c.store.shownNetwork(n));
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    out->set_total(static_cast<int32_t>(found.size()));
    // The page and size come from the window and not from the request, so that the reply describes
    // the slice that was really taken.
    out->set_page(static_cast<int32_t>(w.page));
    out->set_page_size(static_cast<int32_t>(w.pageSize));
    for (size_t i = w.begin; i < w.end; ++i) *out->add_networks() = found[i];
    return Status::OK;
  });
}

Status Sandbox::NetworkCreate(grpc::ServerContext* ctx, const pb::Network::CreateReq* req,
                              pb::Network::Id* out) {
  return serve(ctx, "NetworkCreate", Need::kNetworkAdmin, [&](Call& c) {
    // Permission is checked before the name, so a caller who may not change this space does not
    // learn from an "exists" error which names are in use there.
    Status st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    if (req->network_name().empty()) return invalid("network_name", "a network name is needed");
    if (nameTaken(c.store, req->network_name(), req->space_id(), ""))
      return exists("network", "network_name", req->network_name());
    st = checkTunnel(req->tunnel_type(), req->encryption());
    if (!st.ok()) return st;
    st = checkNetworkFields(*req);
    if (!st.ok()) return st;
    // From here on nothing is refused: the checks are all behind, so a failed call neither uses up
    // an id nor leaves half a network in the store.
    pb::Network::Info n;
    n.set_network_id(c.store.newId("net"));
    n.set_space_id(req->space_id());
    fillNetwork(n, *req);
    out->set_network_id(n.network_id());
    out->set_space_id(n.space_id());
    c.note = "created network " + req->network_name();
    c.fields["network_id"] = n.network_id();
    // Must stay last, since the move empties `n`, and the reply and the log fields above read its
    // ids.
    c.store.networks.push_back(std::move(n));
    return Status::OK;
  });
}

Status Sandbox::NetworkUpdate(grpc::ServerContext* ctx, const pb::Network::UpdateReq* req,
                              pb::Empty*) {
  return serve(ctx, "NetworkUpdate", Need::kNetworkAdmin, [&](Call& c) {
    pb::Network::Info* n = nullptr;
    Status st = findNetwork(c, req->network_id(), req->space_id(), &n);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    if (req->network_name().empty()) return invalid("network_name", "a network name is needed");
    // Passing the network's own id lets an update keep the name while it changes other settings.
    if (nameTaken(c.store, req->network_name(), req->space_id(), req->network_id()))
      return exists("network", "network_name", req->network_name());
    st = checkTunnel(req->tunnel_type(), req->encryption());
    if (!st.ok()) return st;
    st = checkNetworkFields(*req);
    if (!st.ok()) return st;
    // `n` points into the store, so this is the write itself. It replaces the settings as a whole:
    // a client that wants to change one of them has to send the others again.
    fillNetwork(*n, *req);
    c.note = "updated network " + req->network_name();
    c.fields["network_id"] = req->network_id();
    return Status::OK;
  });
}

Status Sandbox::NetworkDelete(grpc::ServerContext* ctx, const pb::Network::Id* req, pb::Empty*) {
  return serve(ctx, "NetworkDelete", Need::kNetworkAdmin, [&](Call& c) {
    pb::Network::Info* n = nullptr;
    Status st = findNetwork(c, req->network_id(), req->space_id(), &n);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    // The name is read before the removal, because `n` points at the record that removeNetwork
    // takes out. Don't use `n` after that call.
    c.note = "deleted network " + n->network_name();
    c.fields["network_id"] = req->network_id();
    c.store.removeNetwork(req->network_id());
    return Status::OK;
  });
}

Status Sandbox::ListServiceNodesUnderNetwork(grpc::ServerContext* ctx,
                                             const pb::Network::ListServiceNodeReq* req,
                                             pb::Network::ServiceNodeList* out) {
  return serve(ctx, "ListServiceNodesUnderNetwork", Need::kAdmin, [&](Call& c) {
    pb::Network::Info* n = nullptr;
    Status st = findNetwork(c, req->network_id(), req->space_id(), &n);
    if (!st.ok()) return st;
    // Membership is kept on the node side, so finding a network's nodes means going through all
    // nodes and asking each for its record of this network.
    for (ServiceNode& node : c.store.nodes) {
      const pb::Network::SetServiceNodeReq* m = membershipOf(node, req->network_id());
      if (m == nullptr || !matchesKeyword(req->keyword(), {node.info.config().service_node_name(),
                                                           node.info.service_node_id()}))
        continue;
      auto* info = out->add_service_nodes();
      info->set_service_node_id(node.info.service_node_id());
      info->set_space_id(node.info.space_id());
      info->set_state(node.info.state());
      info->set_online(node.info.online());
      // The entry is put together from two sources: the name, addresses and ports belong to the
      // node and are the same in all its networks, while the exits, the exposed flag and the
      // display names come from its record in this network.
      const auto& cfg = node.info.config();
      // Both ends count, hence the 1: the range 20000-20009 gives 10 ports. The TCP range is not
      // part of the figure.
      info->set_ports(cfg.udp_port_range_end() - cfg.udp_port_range_start() + 1);
      *info->mutable_exit_cidrs() = m->exit_cidrs();
      *info->mutable_exit_domains() = m->exit_domains();
      info->set_exposed(m->exposed());
      info->mutable_config()->set_service_node_name(cfg.service_node_name());
      info->mutable_config()->set_public_ip(cfg.public_ip());
      info->mutable_config()->set_hostname(cfg.hostname());
      *info->mutable_display_names() = m->display_names();
      info->set_egress_network_id(cfg.egress_network_id());
    }
    return Status::OK;
  });
}

// Writes the node's whole record in a network; `mustBeNew` refuses a node already there.
static Status setMembership(Call& c, const pb::Network::SetServiceNodeReq& req, bool mustBeNew) {
  pb::Network::Info* n = nullptr;
  Status st = findNetwork(c, req.network_id(), req.space_id(), &n);
  if (!st.ok()) return st;
  ServiceNode* node = nullptr;
  // The node and the network are looked up in the same space, so a node cannot be put into a
  // network of another space.
  st = findNode(c, req.service_node_id(), req.space_id(), &node);
  if (!st.ok()) return st;
  st = mayChangeIn(c, req.space_id());
  if (!st.ok()) return st;
  // ListNetworkUnderServiceNode sets aside two site ranges per network. A third LAN would get the
  // prefix of the next network's first one, so this limit and the step of `slotBase` there must
  // change together.
  if (req.proxy_lans_size() > 2) return invalid("proxy_lans", "a node has two LAN slots");
  st = checkCidrs(req.exit_cidrs(), "exit_cidrs");
  if (!st.ok()) return st;
  st = checkCidrs(req.proxy_lans(), "proxy_lans");
  if (!st.ok()) return st;
  for (const auto& site : req.proxy_sites())
    if (addressBits(site.address()) == 0) return badAddress("proxy_sites", site.address());
  pb::Network::SetServiceNodeReq* m = membershipOf(*node, req.network_id());
  // This is the one difference between adding and setting: adding to a network the node already
  // serves is an error, while setting replaces the record.
  if (m != nullptr && mustBeNew)
    return exists("service_node_network", "network_id", req.network_id());
  // Writing over the record that was found, rather than adding another, keeps one record per
  // network, which membershipOf relies on as it returns the first match. The request is stored
  // whole, so fields it leaves out are lost from the old record.
  if (m == nullptr) {
    node->memberships.push_back(req);
  } else {
    *m = req;
  }
  c.note = "set service node " + node->info.config().service_node_name() + " in network " +
           n->network_name();
  return Status::OK;
}

Status Sandbox::NetworkSetServiceNode(grpc::ServerContext* ctx,
                                      const pb::Network::SetServiceNodeReq* req, pb::Empty*) {
  return serve(ctx, "NetworkSetServiceNode", Need::kNetworkAdmin,
               [&](Call& c) { return setMembership(c, *req, false); });
}

Status Sandbox::ServiceNodeAddNetwork(grpc::ServerContext* ctx,
                                      const pb::ServiceNode::AddNetworkReq* req, pb::Empty*) {
  return serve(ctx, "ServiceNodeAddNetwork", Need::kNetworkAdmin, [&](Call& c) {
    // The request is rewritten as the one NetworkSetServiceNode takes, so that both methods share
    // the checks and the write in setMembership. A field added to the membership record has to be
    // copied here too, or nodes added this way will lack it.
    pb::Network::SetServiceNodeReq m;
    m.set_network_id(req->network_id());
    m.set_service_node_id(req->service_node_id());
    m.set_space_id(req->space_id());
    m.set_exposed(req->exposed());
    *m.mutable_exit_cidrs() = req->exit_cidrs();
    *m.mutable_exit_domains() = req->exit_domains();
    *m.mutable_proxy_lans() = req->proxy_lans();
    for (const auto& site : req->proxy_sites()) {
      auto* s = m.add_proxy_sites();
      s->set_name(site.name());
      s->set_address(site.address());
    }
    *m.mutable_display_names() = req->display_names();
    return setMembership(c, m, true);
  });
}

Status Sandbox::ServiceNodeDeleteNetwork(grpc::ServerContext* ctx,
                                         const pb::ServiceNode::RemoveNetworkReq* req, pb::Empty*) {
  return serve(ctx, "ServiceNodeDeleteNetwork", Need::kNetworkAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    // Without this check, erasing would find nothing and the call would report success for a
    // network the node does not serve. The network itself is not looked up, so the note below
    // gives its id and not its name.
    if (membershipOf(*node, req->network_id()) == nullptr)
      return notFound("service_node_network", "network_id", req->network_id());
    std::erase_if(node->memberships, [&](const pb::Network::SetServiceNodeReq& m) {
      return m.network_id() == req->network_id();
    });
    c.note = "removed service node " + node->info.config().service_node_name() + " from network " +
             req->network_id();
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeGetInfo(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                   pb::ServiceNode::Info* out) {
  return serve(ctx, "ServiceNodeGetInfo", Need::kAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    *out = shownNode(*node);
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeList(grpc::ServerContext* ctx, const pb::ServiceNode::ListReq* req,
                                pb::ServiceNode::List* out) {
  return serve(ctx, "ServiceNodeList", Need::kAdmin, [&](Call& c) {
    Status st = checkSpace(c, req->space_id());
    if (!st.ok()) return st;
    std::vector<pb::ServiceNode::Info> found;
    for (const ServiceNode& n : c.store.nodes) {
      if (n.info.space_id() != req->space_id()) continue;
      if (!matchesKeyword(req->keyword(), {n.info.config().service_node_name(),
                                           n.info.service_node_id(), n.info.config().public_ip()}))
        continue;
      // No states in the filter means any state. The filters add up: a node is listed when the
      // space, the keyword, the state and the online flag all fit.
      if (!req->filter_state().empty() &&
          std::find(req->filter_state().begin(), req->filter_state().end(), n.info.state()) ==
              req->filter_state().end())
        continue;
      if (!allows(req->filter_online(), n.info.online() ? "true" : "false")) continue;
      found.push_back(shownNode(n));
    }
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    out->set_total(static_cast<int32_t>(found.size()));
    out->set_page(static_cast<int32_t>(w.page));
    out->set_page_size(static_cast<int32_t>(w.pageSize));
    for (size_t i = w.begin; i < w.end; ++i) *out->add_service_nodes() = found[i];
    return Status::OK;
  });
}

Status Sandbox::ListNetworkUnderServiceNode(grpc::ServerContext* ctx,
                                            const pb::ServiceNode::ListNetworkReq* req,
                                            pb::ServiceNode::NetworkList* out) {
  return serve(ctx, "ListNetworkUnderServiceNode", Need::kAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    int slotBase = 0;
    for (const pb::Network::SetServiceNodeReq& m : node->memberships) {
      const pb::Network::Info* n = c.store.network(m.network_id());
      // A record whose network is no longer in the store is passed over, as there is no name or
      // setting to show for it.
      if (n == nullptr || !matchesKeyword(req->keyword(), {n->network_name(), n->network_id()}))
        continue;
      auto* info = out->add_networks();
      info->set_network_id(n->network_id());
      info->set_network_name(n->network_name());
      info->set_space_id(n->space_id());
      *info->mutable_proxy_cidrs() = n->proxy_cidrs();
      *info->mutable_proxy_domains() = n->proxy_domains();
      *info->mutable_dns() = n->dns();
      info->set_tunnel_type(n->tunnel_type());
      info->set_encryption(n->encryption());
      const auto& cfg = node->info.config();
      info->set_ports(cfg.udp_port_range_end() - cfg.udp_port_range_start() + 1);
      *info->mutable_exit_cidrs() = m.exit_cidrs();
      *info->mutable_exit_domains() = m.exit_domains();
      info->set_exposed(m.exposed());
      *info->mutable_display_names() = m.display_names();
      // Each LAN is mapped into the overlay's site range, one /24 per slot.
      int slot = 0;
      for (const std::string& lan : m.proxy_lans()) {
        ++slot;
        auto* map = info->add_site_mappings();
        map->set_real_prefix(lan);
        map->set_vn_prefix("100.100." + std::to_string(slotBase + slot) + ".0/24");
        map->set_slot(slot);
      }
      int host = 0;
      for (const auto& site : m.proxy_sites()) {
        auto* h = info->add_site_hosts();
        h->set_name(site.name());
        h->set_address(site.address());
        h->set_vn_address("100.101." + std::to_string(slotBase) + "." + std::to_string(++host));
      }
      slotBase += 2;
    }
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeCreate(grpc::ServerContext* ctx, const pb::ServiceNode::CreateReq* req,
                                  pb::ServiceNode::Id* out) {
  return serve(ctx, "ServiceNodeCreate", Need::kNetworkAdmin, [&](Call& c) {
    Status st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    if (req->service_node_name().empty())
      return invalid("service_node_name", "a node name is needed");
    // As with networks, a name is taken just within its own space.
    for (const ServiceNode& n : c.store.nodes)
      if (n.info.config().service_node_name() == req->service_node_name() &&
          n.info.space_id() == req->space_id())
        return exists("service_node", "service_node_name", req->service_node_name());
    st = checkNodeFields(*req);
    if (!st.ok()) return st;
    ServiceNode n;
    n.info.set_service_node_id(c.store.newId("node"));
    n.info.set_space_id(req->space_id());
    // `bind` is left unset and reads as false, so the node starts with no machine enrolled. State
    // 0 is also what ServiceNodeSetOffline and ServiceNodeDissociate give such a node.
    n.info.set_state(0);
    auto* cfg = n.info.mutable_config();
    cfg->set_service_node_name(req->service_node_name());
    cfg->set_public_ip(req->public_ip());
    cfg->set_udp_port_range_start(req->udp_port_range_start());
    cfg->set_udp_port_range_end(req->udp_port_range_end());
    cfg->set_tcp_port_range_start(req->tcp_port_range_start());
    cfg->set_tcp_port_range_end(req->tcp_port_range_end());
    out->set_service_node_id(n.info.service_node_id());
    out->set_space_id(n.info.space_id());
    c.note = "created service node " + req->service_node_name();
    c.fields["service_node_id"] = n.info.service_node_id();
    c.store.nodes.push_back(std::move(n));
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeUpdate(grpc::ServerContext* ctx, const pb::ServiceNode::UpdateReq* req,
                                  pb::Empty*) {
  return serve(ctx, "ServiceNodeUpdate", Need::kNetworkAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    if (req->service_node_name().empty())
      return invalid("service_node_name", "a node name is needed");
    // An empty id is allowed and clears the egress network, since the field is written below in
    // either case.
    if (!req->egress_network_id().empty() && c.store.network(req->egress_network_id()) == nullptr)
      return notFound("network", "network_id", req->egress_network_id());
    st = checkNodeFields(*req);
    if (!st.ok()) return st;
    // These fields are replaced as a group, so an empty one in the request clears the stored
    // value. The hostname, the state and the memberships are not touched.
    auto* cfg = node->info.mutable_config();
    cfg->set_service_node_name(req->service_node_name());
    cfg->set_public_ip(req->public_ip());
    cfg->set_egress_network_id(req->egress_network_id());
    cfg->set_udp_port_range_start(req->udp_port_range_start());
    cfg->set_udp_port_range_end(req->udp_port_range_end());
    cfg->set_tcp_port_range_start(req->tcp_port_range_start());
    cfg->set_tcp_port_range_end(req->tcp_port_range_end());
    c.note = "updated service node " + req->service_node_name();
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeDelete(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                  pb::Empty*) {
  return serve(ctx, "ServiceNodeDelete", Need::kNetworkAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    // Read the name before erasing: `node` points into the list that is about to change. The
    // memberships are held by the node and go with it, so no network has to be updated.
    c.note = "deleted service node " + node->info.config().service_node_name();
    std::erase_if(c.store.nodes, [&](const ServiceNode& n) {
      return n.info.service_node_id() == req->service_node_id();
    });
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeSetOnline(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                     pb::Empty*) {
  return serve(ctx, "ServiceNodeSetOnline", Need::kNetworkAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    // The flag and the state are two separate fields, and nothing derives one from the other: a
    // method that changes one has to set the other to match.
    node->info.set_online(true);
    // A node whose machine is enrolled starts serving; one without a machine waits for it.
    node->info.set_state(node->info.bind() ? 5 : 1);
    c.note = "set service node " + node->info.config().service_node_name() + " online";
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeSetOffline(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                      pb::Empty*) {
  return serve(ctx, "ServiceNodeSetOffline", Need::kNetworkAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    node->info.set_online(false);
    // `bind` stays as it is, so an enrolled node goes from state 5 to 3 and back to 5 when it is
    // set online again; one without a machine goes from 1 to 0.
    node->info.set_state(node->info.bind() ? 3 : 0);
    c.note = "set service node " + node->info.config().service_node_name() + " offline";
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeAssociate(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                     pb::ServiceNode::DeployToken* out) {
  return serve(ctx, "ServiceNodeAssociate", Need::kNetworkAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    // A token is given out just while no machine is enrolled. Calling again before that is
    // allowed, and the new token replaces the one kept on the node.
    if (node->info.bind())
      return fail(grpc::StatusCode::FAILED_PRECONDITION, "manager.service_node.already_bound",
                  "a machine is enrolled already; dissociate it first",
                  {{"service_node_id", req->service_node_id()}});
    // No machine will come to use it here: the token only shows what an enrolment needs.
    node->deployToken = "dt-" + randomHex(20);
    out->set_service_node_id(req->service_node_id());
    out->set_token(node->deployToken);
    out->set_token_id(c.store.newId("tok"));
    // The hour runs from the time of the call, and the expiry is told to the client but not stored
    // with the token.
    out->set_expires_at(rfc3339(c.now + std::chrono::hours(1)));
    c.note = "issued a deploy token for service node " + node->info.config().service_node_name();
    return Status::OK;
  });
}

Status Sandbox::ServiceNodeDissociate(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                      pb::Empty*) {
  return serve(ctx, "ServiceNodeDissociate", Need::kNetworkAdmin, [&](Call& c) {
    ServiceNode* node = nullptr;
    Status st = findNode(c, req->service_node_id(), req->space_id(), &node);
    if (!st.ok()) return st;
    st = mayChangeIn(c, req->space_id());
    if (!st.ok()) return st;
    // A token that was issued but not used is enough to go on, so this call also withdraws a
    // pending enrolment. It is refused when there is neither a machine nor a token.
    if (!node->info.bind() && node->deployToken.empty())
      return fail(grpc::StatusCode::FAILED_PRECONDITION, "manager.service_node.not_bound",
                  "no machine is enrolled", {{"service_node_id", req->service_node_id()}});
    // Puts the enrolment back to where a new node starts, so that ServiceNodeAssociate accepts the
    // node again. Its settings and memberships stay. `bind` has to be cleared along with the
    // state, or the next ServiceNodeSetOnline would choose state 5 for a node without a machine.
    node->deployToken.clear();
    node->info.set_bind(false);
    node->info.set_online(false);
    node->info.set_state(0);
    node->info.clear_system_status();
    c.note = "dissociated service node " + node->info.config().service_node_name();
    return Status::OK;
  });
}

}  // namespace sandbox
