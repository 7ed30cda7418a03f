// Read-only diagnostics. No machine runs behind the sandbox's nodes, so the legs, clients,
// members and ports are derived from the state: every pair of nodes in a network has a leg,
// the connected devices of the accounts granted a network are its clients, and each network a
// node serves holds one port of the node's UDP range.

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

// Copies one page of an already complete list into a response and fills in its counters. The list
// methods of this file build every row first and call this last, so total is the row count after
// their filters but before paging. The page number and size written back are those pageWindow
// settled on, which need not equal the ones requested.
template <class Out, class Item>
void page(Out* out, const std::vector<Item>& all, int64_t pageNo, int64_t pageSize,
          google::protobuf::RepeatedPtrField<Item>* items) {
  const PageWindow w = pageWindow(all.size(), pageNo, pageSize);
  out->set_total(static_cast<int32_t>(all.size()));
  out->set_page(static_cast<int32_t>(w.page));
  out->set_page_size(static_cast<int32_t>(w.pageSize));
  for (size_t i = w.begin; i < w.end; ++i) *items->Add() = all[i];
}

// The overlay address of the `index`-th node of a network.
std::string overlayIp(size_t index) { return "100.64.0." + std::to_string(index + 1); }

std::string nodeName(const ServiceNode& n) { return n.info.config().service_node_name(); }

// A node's port for a network is the start of its UDP range plus the network's position among the
// node's memberships. With a range starting at 40000 and memberships A, B, C, network B gets
// 40001. The order of memberships therefore matters: removing A would move B to 40000. A network
// the node doesn't serve yields the port after the last one in use, here 40003, so pass only
// networks the node belongs to.
int32_t portOf(const ServiceNode& n, const std::string& networkId) {
  int32_t i = 0;
  for (const auto& m : n.memberships) {
    if (m.network_id() == networkId) break;
    ++i;
  }
  return n.info.config().udp_port_range_start() + i;
}

// A stable stand-in for a public key: derived from the node and network identifiers.
std::string keyOf(const std::string& a, const std::string& b) {
  // The order of arguments counts: callers pass the node first and the network second, which makes
  // the key a member reports equal to the one its peers list for it. The slash keeps pairs such as
  // "a", "bc" and "ab", "c" from joining into the same text.
  return "pk-" + std::to_string(std::hash<std::string>{}(a + "/" + b) % 1000000007);
}

}  // namespace

// Lists each leg from both ends, as ordered pairs of the network's nodes: three nodes give six
// rows, and a single node gives none.
Status Sandbox::DebugListLegUnderNetwork(grpc::ServerContext* ctx,
                                         const pb::Debug::ListNetworkLegReq* req,
                                         pb::Debug::NetworkLegList* out) {
  return serve(ctx, "DebugListLegUnderNetwork", Need::kNetworkAdmin, [&](Call& c) {
    if (c.store.network(req->network_id()) == nullptr)
      return notFound("network", "network_id", req->network_id());
    const std::vector<const ServiceNode*> nodes = c.store.nodesOf(req->network_id());
    std::vector<pb::Debug::NetworkLeg> legs;
    for (size_t i = 0; i < nodes.size(); ++i)
      for (size_t j = 0; j < nodes.size(); ++j) {
        if (i == j) continue;
        pb::Debug::NetworkLeg leg;
        leg.set_service_node_id(nodes[i]->info.service_node_id());
        leg.set_service_node_name(nodeName(*nodes[i]));
        leg.set_peer_node_id(nodes[j]->info.service_node_id());
        leg.set_peer_node_name(nodeName(*nodes[j]));
        // The node earlier in the list dials, so exactly one end of each pair does: for nodes 0
        // and 1, the row 0 to 1 says true and the row 1 to 0 says false.
        leg.set_dial(i < j);
        leg.set_ready(nodes[i]->info.online() && nodes[j]->info.online());
        leg.set_local_port(portOf(*nodes[i], req->network_id()));
        leg.set_peer_endpoint(nodes[j]->info.config().public_ip() + ":" +
                              std::to_string(portOf(*nodes[j], req->network_id())));
        // The address follows from the peer's position in nodesOf, the same index
        // DebugListMemberUnderNetwork uses for virtual_ip, so both calls agree on a node's
        // address.
        leg.set_peer_overlay_ip(overlayIp(j));
        legs.push_back(leg);
      }
    page(out, legs, req->page(), req->page_size(), out->mutable_legs());
    return Status::OK;
  });
}

// Works in two steps: gather the ids of all accounts granted the network, through user groups or
// subscriptions, then list the devices of each account.
Status Sandbox::DebugListClientUnderNetwork(grpc::ServerContext* ctx,
                                            const pb::Debug::ListNetworkClientReq* req,
                                            pb::Debug::NetworkClientList* out) {
  return serve(ctx, "DebugListClientUnderNetwork", Need::kNetworkAdmin, [&](Call& c) {
    const pb::Network::Info* n = c.store.network(req->network_id());
    if (n == nullptr) return notFound("network", "network_id", req->network_id());
    // May hold the same id several times, since an account can be in more than one group or also
    // have a subscription. The loop over it below drops the repeats.
    std::vector<std::string> granted;
    for (const Space& s : c.store.spaces)
      for (const UserGroup& g : s.groups)
        if (std::find(g.networks.begin(), g.networks.end(), req->network_id()) != g.networks.end())
          granted.insert(granted.end(), g.members.begin(), g.members.end());
    for (const Subscription& s : c.store.subscriptions)
      if (std::find(s.networks.begin(), s.networks.end(), req->network_id()) != s.networks.end())
        granted.insert(granted.end(), s.users.begin(), s.users.end());
    const std::vector<const ServiceNode*> nodes = c.store.nodesOf(req->network_id());
    std::vector<pb::Debug::NetworkClient> clients;
    std::vector<std::string> seen;
    int host = 10;
    for (const std::string& id : granted) {
      // Without this check an account granted the network twice would have its devices listed
      // twice. The first occurrence decides its place in the list.
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      const Account* a = c.store.account(id);
      // A group or subscription may name an id for which the store finds no account; it is passed
      // over and the call still succeeds.
      if (a == nullptr) continue;
      for (const pb::Device::Info& d : a->devices) {
        if (req->connected_only() && !d.connected()) continue;
        pb::Debug::NetworkClient cl;
        cl.set_device_id(d.id());
        cl.set_account_id(id);
        cl.set_username(a->info.username());
        // Clients are all shown on the network's first node. When no node serves the network they
        // are still listed, with the node fields and port left unset.
        if (!nodes.empty()) {
          cl.set_service_node_id(nodes[0]->info.service_node_id());
          cl.set_service_node_name(nodeName(*nodes[0]));
          cl.set_port(portOf(*nodes[0], req->network_id()));
        }
        cl.set_client_virtual_ip("100.64.1." + std::to_string(host++));
        cl.set_tunnel_type(n->tunnel_type());
        cl.set_connected(d.connected());
        cl.set_auto_select(n->enable_auto_select());
        // The connection time is counted back from the current call, so it is 42 minutes ago
        // whenever one asks. Devices that are not connected carry none.
        if (d.connected()) cl.set_connect_time(rfc3339(c.now - std::chrono::minutes(42)));
        clients.push_back(cl);
      }
    }
    page(out, clients, req->page(), req->page_size(), out->mutable_clients());
    return Status::OK;
  });
}

Status Sandbox::DebugListMemberUnderNetwork(grpc::ServerContext* ctx,
                                            const pb::Debug::ListNetworkMemberReq* req,
                                            pb::Debug::NetworkMemberList* out) {
  return serve(ctx, "DebugListMemberUnderNetwork", Need::kNetworkAdmin, [&](Call& c) {
    if (c.store.network(req->network_id()) == nullptr)
      return notFound("network", "network_id", req->network_id());
    const std::vector<const ServiceNode*> nodes = c.store.nodesOf(req->network_id());
    std::vector<pb::Debug::NetworkMember> members;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const ServiceNode& n = *nodes[i];
      for (const auto& m : n.memberships) {
        if (m.network_id() != req->network_id()) continue;
        pb::Debug::NetworkMember mem;
        mem.set_service_node_id(n.info.service_node_id());
        mem.set_service_node_name(nodeName(n));
        mem.set_online(n.info.online());
        mem.set_exposed(m.exposed());
        *mem.mutable_exit_cidrs() = m.exit_cidrs();
        *mem.mutable_exit_domains() = m.exit_domains();
        mem.set_virtual_ip(overlayIp(i));
        mem.set_leg_device_key(keyOf(n.info.service_node_id(), req->network_id()));
        // A node holds one port per network, so the number of usable ports is one while it is
        // online and zero otherwise.
        mem.set_usable_ports(n.info.online() ? 1 : 0);
        // One leg to every other node. The count can't go below zero, as the node being described
        // is itself in the list.
        mem.set_leg_count(static_cast<int32_t>(nodes.size()) - 1);
        members.push_back(mem);
      }
    }
    page(out, members, req->page(), req->page_size(), out->mutable_members());
    return Status::OK;
  });
}

// Shows the legs from one node's side, across all its networks or only the requested one. A peer
// that shares two networks with the node appears once for each.
Status Sandbox::DebugListLegUnderServiceNode(grpc::ServerContext* ctx,
                                             const pb::Debug::ListServiceNodeLegReq* req,
                                             pb::Debug::ServiceNodeLegList* out) {
  return serve(ctx, "DebugListLegUnderServiceNode", Need::kNetworkAdmin, [&](Call& c) {
    const ServiceNode* node = c.store.node(req->service_node_id());
    if (node == nullptr) return notFound("service_node", "service_node_id", req->service_node_id());
    std::vector<pb::Debug::ServiceNodeLeg> legs;
    for (const auto& m : node->memberships) {
      // An empty network_id selects every membership. An id the node has no membership in gives an
      // empty list with an OK status, not an error.
      if (!req->network_id().empty() && m.network_id() != req->network_id()) continue;
      // Added once for each selected membership, even if the network has no other node. These
      // entries lie outside the paging, so every page carries the full set.
      auto* id = out->add_dialing_identities();
      id->set_network_id(m.network_id());
      id->set_leg_device_key(keyOf(node->info.service_node_id(), m.network_id()));
      const std::vector<const ServiceNode*> peers = c.store.nodesOf(m.network_id());
      for (size_t j = 0; j < peers.size(); ++j) {
        // Skips the node itself by comparing addresses, which relies on node and nodesOf returning
        // pointers to the same stored objects. The index j still counts the skipped entry, so that
        // a peer keeps the overlay address of its position in the network.
        if (peers[j] == node) continue;
        pb::Debug::ServiceNodeLeg leg;
        leg.set_network_id(m.network_id());
        leg.set_peer_node_id(peers[j]->info.service_node_id());
        leg.set_peer_node_name(nodeName(*peers[j]));
        // The lower id dials, compared as text, so "n10" comes before "n2". Two different ids
        // never both compare lower, so only one end of a leg dials.
        leg.set_dial(node->info.service_node_id() < peers[j]->info.service_node_id());
        leg.set_ready(node->info.online() && peers[j]->info.online());
        leg.set_local_port(portOf(*node, m.network_id()));
        leg.set_peer_endpoint(peers[j]->info.config().public_ip() + ":" +
                              std::to_string(portOf(*peers[j], m.network_id())));
        leg.set_peer_overlay_ip(overlayIp(j));
        leg.set_peer_public_key(keyOf(peers[j]->info.service_node_id(), m.network_id()));
        // The start of the peer's range whatever the network, while peer_endpoint uses the port
        // belonging to this network.
        leg.set_peer_probe_port(peers[j]->info.config().udp_port_range_start());
        legs.push_back(leg);
      }
    }
    page(out, legs, req->page(), req->page_size(), out->mutable_legs());
    return Status::OK;
  });
}

// Gives one row for each membership of the node, filtered by network_id as in
// DebugListLegUnderServiceNode.
Status Sandbox::DebugListPortUnderServiceNode(grpc::ServerContext* ctx,
                                              const pb::Debug::ListServiceNodePortReq* req,
                                              pb::Debug::ServiceNodePortList* out) {
  return serve(ctx, "DebugListPortUnderServiceNode", Need::kNetworkAdmin, [&](Call& c) {
    const ServiceNode* node = c.store.node(req->service_node_id());
    if (node == nullptr) return notFound("service_node", "service_node_id", req->service_node_id());
    std::vector<pb::Debug::ServiceNodePort> ports;
    size_t index = 0;
    for (const auto& m : node->memberships) {
      ++index;
      if (!req->network_id().empty() && m.network_id() != req->network_id()) continue;
      pb::Debug::ServiceNodePort p;
      p.set_network_id(m.network_id());
      p.set_port(portOf(*node, m.network_id()));
      p.set_public_key(keyOf(node->info.service_node_id(), m.network_id()));
      p.set_virtual_ip(overlayIp(index - 1));
      p.set_can_use(node->info.online());
      p.set_last_updated(rfc3339(c.now));
      // The node itself is among those serving the network, hence the subtraction: four nodes mean
      // three legs.
      p.set_leg_count(static_cast<int32_t>(c.store.nodesOf(m.network_id()).size()) - 1);
      ports.push_back(p);
    }
    page(out, ports, req->page(), req->page_size(), out->mutable_ports());
    return Status::OK;
  });
}

}  // namespace sandbox
