// The diagnostics listings: service-node leg and port, network leg, client and member.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// A failed call reaches the user as the runtime's own line: the code's name and the raw status
// message, neither described nor prefixed.
const std::string kRawFailure =
    std::string("rpc error: code = NotFound desc = ") + kNotFoundStatus + "\n";

// The interceptor's own message passes through as it is.
std::function<void(FakeManager&)> sessionInvalid(std::string method) {
  // The method name is captured by copy because the callback outlives this call: a reference to
  // the parameter would dangle by the time the fake manager is set up. The status message is a
  // JSON envelope, yet the case that uses it expects the plain login hint in kNotLoggedIn, with no
  // "rpc error" prefix, in contrast to kRawFailure.
  return [method](FakeManager& m) {
    m.Fail(method, grpc::StatusCode::UNAUTHENTICATED,
           R"({"code":"shared.auth.session_invalid","chain":["auth"],"trace_id":"t-1"})");
  };
}
// The two literals join into one output line with a single newline at the end, so the break after
// "auth " is only a source break and its trailing space must stay.
constexpr const char* kNotLoggedIn =
    "not logged in, or the session has expired. Please login first: zorv-manager-cli auth "
    "login\n";

// Fills only the three values that the footer echoes; the caller adds the rows. The total is
// independent of the row count, so a case can tell the two apart: total 7 with four rows is
// expected as "4 row(s) on page 1 (page size 20), 7 in total".
template <class List>
List paged(int32_t total, int32_t page, int32_t pageSize) {
  List l;
  l.set_total(total);
  l.set_page(page);
  l.set_page_size(pageSize);
  return l;
}

// ---------------------------------------------------------------------------------------------
// service-node leg

constexpr const char* kNodeLeg = "DebugListLegUnderServiceNode";

// Only the arguments vary between rows. The remaining fields are constants, so the expected text
// can show which of them a row uses: a dialing row prints the peer endpoint and probe port, a
// dialed row prints the local port instead, and both print the overlay address.
pb::Debug::ServiceNodeLeg nodeLeg(std::string network, std::string peerID, std::string peerName,
                                  bool dial, bool ready) {
  pb::Debug::ServiceNodeLeg l;
  // The string parameters are taken by value and moved into the message, so callers can pass
  // literals and no parameter may be read after its setter.
  l.set_network_id(std::move(network));
  l.set_peer_node_id(std::move(peerID));
  l.set_peer_node_name(std::move(peerName));
  l.set_dial(dial);
  l.set_ready(ready);
  l.set_local_port(51820);
  l.set_peer_endpoint("203.0.113.7:41641");
  l.set_peer_overlay_ip("100.64.0.2");
  // A marker value: it occurs in none of the expected listings, so a listing that began to print
  // the key would no longer match them.
  l.set_peer_public_key("not-shown");
  l.set_peer_probe_port(9100);
  return l;
}

// An empty key is meaningful here: the expected line then reads "NOT REPORTED" with its
// explanation, instead of the key itself.
pb::Debug::DialingIdentity identity(std::string network, std::string key) {
  pb::Debug::DialingIdentity d;
  d.set_network_id(std::move(network));
  d.set_leg_device_key(std::move(key));
  return d;
}

// Checks the two sections of the node listing, identities first and legs second, and how each of
// them reads when it has nothing to show.
TEST(DebugDumpTest, ServiceNodeLeg) {
  // The four legs cover the ways a peer can be named: name and ID give "edge-2 (n-2)", ID alone
  // gives "n-3", and a missing ID gives "(none)" even when a name such as "orphan" is set.
  // Readiness shows only on dialing rows, as "ready" or "unproven"; the two dialed rows differ in
  // that flag and still print identical lines.
  auto legs = paged<pb::Debug::ServiceNodeLegList>(7, 1, 20);
  *legs.add_dialing_identities() = identity("net-1", "dev-key-1");
  *legs.add_dialing_identities() = identity("net-2", "");
  *legs.add_legs() = nodeLeg("net-1", "n-2", "edge-2", true, true);
  *legs.add_legs() = nodeLeg("net-1", "n-3", "", true, false);
  *legs.add_legs() = nodeLeg("net-2", "", "", false, true);
  *legs.add_legs() = nodeLeg("net-2", "", "orphan", false, false);

  // The same non-ASCII text is expected in two forms. The listing shows it as it is, while the
  // protobuf text of the request escapes each UTF-8 byte in octal, so the first character, bytes
  // E7 BD 91, becomes \347\275\221.
  auto cjk = paged<pb::Debug::ServiceNodeLegList>(1, 1, 20);
  *cjk.add_dialing_identities() = identity("网络-1", "密钥");
  *cjk.add_legs() = nodeLeg("网络-1", "n-9", "边缘节点", false, false);

  // No case that uses this passes --page or --page-size, so the 1 and 20 come from the flags' own
  // defaults and are sent explicitly.
  const std::string defaultRequest = R"(service_node_id: "n-1" page: 1 page_size: 20)";
  // Replies are complete before the table, since replyWith is called while the table is being
  // initialized. A nullptr setup with a request text leaves the reply empty, hence "page 0 (page
  // size 0)" in the footer. Cases with std::nullopt are command lines rejected before a request is
  // expected. The trailing 1 stands only on cases that end in an error message. In the paging
  // case, page 0 vanishes from the request text because zero is the field's default, while -5 is
  // kept; the footer shows the reply's 1 and 20.
  const CommandCase cases[] = {
      {"representative",
       {"service-node", "leg", "--id", "n-1"},
       replyWith(kNodeLeg, legs),
       kNodeLeg,
       requestText<pb::Debug::ListServiceNodeLegReq>,
       defaultRequest,
       "\n=== Dialing Identity ===\n\n"
       "  net-1: dev-key-1\n"
       "  net-2: NOT REPORTED (no leg this node dials can be established)\n"
       "\n=== Node-to-Node Legs ===\n\n"
       "  net-1: dials edge-2 (n-2) at 203.0.113.7:41641 (ready, overlay 100.64.0.2, probe port "
       "9100)\n"
       "  net-1: dials n-3 at 203.0.113.7:41641 (unproven, overlay 100.64.0.2, probe port 9100)\n"
       "  net-2: dialed by (none) on port 51820 (overlay 100.64.0.2)\n"
       "  net-2: dialed by (none) on port 51820 (overlay 100.64.0.2)\n"
       "\n  4 row(s) on page 1 (page size 20), 7 in total\n"},
      {"a node in no network",
       {"service-node", "leg", "--id", "n-1"},
       nullptr,
       kNodeLeg,
       requestText<pb::Debug::ListServiceNodeLegReq>,
       defaultRequest,
       "\n=== Dialing Identity ===\n\n"
       "  (this node is in no network)\n"
       "\n=== Node-to-Node Legs ===\n\n"
       "  (no leg materialized)\n"
       "\n  0 row(s) on page 0 (page size 0), 0 in total\n"},
      {"wide characters pass through",
       {"service-node", "leg", "--id", "n-1", "--network-id", "网络-1"},
       replyWith(kNodeLeg, cjk),
       kNodeLeg,
       requestText<pb::Debug::ListServiceNodeLegReq>,
       R"(service_node_id: "n-1" network_id: "\347\275\221\347\273\234-1" page: 1 page_size: 20)",
       "\n=== Dialing Identity ===\n\n"
       "  网络-1: 密钥\n"
       "\n=== Node-to-Node Legs ===\n\n"
       "  网络-1: dialed by 边缘节点 (n-9) on port 51820 (overlay 100.64.0.2)\n"
       "\n  1 row(s) on page 1 (page size 20), 1 in total\n"},
      {"paging goes out unchanged and the footer shows the server's",
       {"service-node", "leg", "--id", "n-1", "--page", "0", "--page-size", "-5"},
       replyWith(kNodeLeg, paged<pb::Debug::ServiceNodeLegList>(0, 1, 20)),
       kNodeLeg,
       requestText<pb::Debug::ListServiceNodeLegReq>,
       R"(service_node_id: "n-1" page_size: -5)",
       "\n=== Dialing Identity ===\n\n"
       "  (this node is in no network)\n"
       "\n=== Node-to-Node Legs ===\n\n"
       "  (no leg materialized)\n"
       "\n  0 row(s) on page 1 (page size 20), 0 in total\n"},
      {"failure",
       {"service-node", "leg", "--id", "n-1", "--network-id", "net-1"},
       failWith(kNodeLeg),
       kNodeLeg,
       requestText<pb::Debug::ListServiceNodeLegReq>,
       R"(service_node_id: "n-1" network_id: "net-1" page: 1 page_size: 20)",
       kRawFailure,
       1},
      {"interceptor's message",
       {"service-node", "leg", "--id", "n-1"},
       sessionInvalid(kNodeLeg),
       kNodeLeg,
       requestText<pb::Debug::ListServiceNodeLegReq>,
       defaultRequest,
       kNotLoggedIn,
       1},
      {"without --id",
       {"service-node", "leg", "--network-id", "net-1"},
       nullptr,
       kNodeLeg,
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
      {"no positional words",
       {"service-node", "leg", "--id", "n-1", "extra"},
       nullptr,
       kNodeLeg,
       nullptr,
       std::nullopt,
       "unknown command \"extra\" for \"zorv-manager-cli service-node leg\"\n",
       1},
  };
  // The table order carries no meaning: the cases share only the replies built above, and a new
  // case can go anywhere.
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// service-node port

constexpr const char* kNodePort = "DebugListPortUnderServiceNode";

// The client and leg counts are fixed at 3 and 2, so every expected row repeats "3 client(s), 2
// leg(s)". The traffic counters are doubles, which lets the cases pin down how fractions are
// rounded for display.
pb::Debug::ServiceNodePort port(std::string network, int32_t number, bool canUse,
                                std::string updated, double sent, double received) {
  pb::Debug::ServiceNodePort p;
  p.set_network_id(std::move(network));
  p.set_port(number);
  // Neither this key nor the virtual IP below appears in the expected rows, so printing either one
  // would break the match.
  p.set_public_key("not-shown");
  p.set_virtual_ip("10.0.0.1");
  p.set_can_use(canUse);
  p.set_last_updated(std::move(updated));
  p.set_client_count(3);
  p.set_leg_count(2);
  p.set_sent(sent);
  p.set_received(received);
  return p;
}

TEST(DebugDumpTest, ServiceNodePort) {
  // The counters pin rounding to whole numbers with ties going to the even neighbour: 1536.6
  // prints as 1537, 0.5 as 0 and 2.5 as 2. The value 1e12 must be written out in full, without an
  // exponent. An update time made only of whitespace becomes "-", but " 10:00 " keeps its outer
  // spaces, so the blank test must not trim what is printed.
  auto ports = paged<pb::Debug::ServiceNodePortList>(3, 1, 20);
  *ports.add_ports() = port("net-1", 51820, true, "2026-12-14 10:00:00", 1536.6, 0.5);
  // Rows are addressed by index, so these calls depend on the order of the add_ports calls. The
  // devices are joined with a comma and a space on an extra line, which is left out for a port
  // without any, as for 51821.
  ports.mutable_ports(0)->add_unreachable_devices("dev-1");
  ports.mutable_ports(0)->add_unreachable_devices("n-2");
  *ports.add_ports() = port("net-1", 51821, false, " \t", 2.5, 1e12);
  *ports.add_ports() = port("net-2", 51822, true, " 10:00 ", 0, 0);
  // The port is usable and still has a device listed, so the expected text shows that the
  // "reported unreachable by" line depends on the list and not on the usable flag.
  ports.mutable_ports(2)->add_unreachable_devices("dev-9");

  // The reply names a different network than the case asks for and reports page 1 of size 20
  // although page 3 of size 16 is requested. Rows and footer are thus shown to come from the reply
  // and not from the command line.
  auto cjk = paged<pb::Debug::ServiceNodePortList>(1, 1, 20);
  *cjk.add_ports() = port("网络-1", 7000, false, "昨天", 0, 0);
  cjk.mutable_ports(0)->add_unreachable_devices("设备一");
  cjk.mutable_ports(0)->add_unreachable_devices("设备二");

  // Reads the same as the text in the leg test, but is compared against a different request type,
  // the one named in requestText.
  const std::string defaultRequest = R"(service_node_id: "n-1" page: 1 page_size: 20)";
  // The page size "0x10" is expected to go out as 16, so the flag has to accept a hexadecimal
  // prefix and not just decimal digits.
  const CommandCase cases[] = {
      {"representative",
       {"service-node", "port", "--id", "n-1"},
       replyWith(kNodePort, ports),
       kNodePort,
       requestText<pb::Debug::ListServiceNodePortReq>,
       defaultRequest,
       "\n=== Ports ===\n\n"
       "  net-1: port 51820 (usable, 3 client(s), 2 leg(s), sent 1537, received 0, updated "
       "2026-12-14 10:00:00)\n"
       "      reported unreachable by: dev-1, n-2\n"
       "  net-1: port 51821 (unusable, 3 client(s), 2 leg(s), sent 2, received 1000000000000, "
       "updated -)\n"
       "  net-2: port 51822 (usable, 3 client(s), 2 leg(s), sent 0, received 0, updated  10:00 )\n"
       "      reported unreachable by: dev-9\n"
       "\n  3 row(s) on page 1 (page size 20), 3 in total\n"},
      {"no port",
       {"service-node", "port", "--id", "n-1"},
       nullptr,
       kNodePort,
       requestText<pb::Debug::ListServiceNodePortReq>,
       defaultRequest,
       "\n=== Ports ===\n\n"
       "  (no port reported)\n"
       "\n  0 row(s) on page 0 (page size 0), 0 in total\n"},
      {"wide characters pass through",
       {"service-node", "port", "--id", "n-1", "--network-id", "net-1", "--page", "3",
        "--page-size", "0x10"},
       replyWith(kNodePort, cjk),
       kNodePort,
       requestText<pb::Debug::ListServiceNodePortReq>,
       R"(service_node_id: "n-1" network_id: "net-1" page: 3 page_size: 16)",
       "\n=== Ports ===\n\n"
       "  网络-1: port 7000 (unusable, 3 client(s), 2 leg(s), sent 0, received 0, updated 昨天)\n"
       "      reported unreachable by: 设备一, 设备二\n"
       "\n  1 row(s) on page 1 (page size 20), 1 in total\n"},
      {"failure",
       {"service-node", "port", "--id", "n-1"},
       failWith(kNodePort),
       kNodePort,
       requestText<pb::Debug::ListServiceNodePortReq>,
       defaultRequest,
       kRawFailure,
       1},
      {"without --id",
       {"service-node", "port"},
       nullptr,
       kNodePort,
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// network leg

constexpr const char* kNetworkLeg = "DebugListLegUnderNetwork";

// Here a row carries both ends of the leg: the holder, which starts the line, and its peer. No
// probe port is set, and the expected rows end after the overlay address, unlike those of the node
// listing.
pb::Debug::NetworkLeg networkLeg(std::string holderID, std::string holderName, std::string peerID,
                                 std::string peerName, bool dial, bool ready) {
  pb::Debug::NetworkLeg l;
  l.set_service_node_id(std::move(holderID));
  l.set_service_node_name(std::move(holderName));
  l.set_peer_node_id(std::move(peerID));
  l.set_peer_node_name(std::move(peerName));
  l.set_dial(dial);
  l.set_ready(ready);
  l.set_local_port(51820);
  l.set_peer_endpoint("198.51.100.4:51820");
  l.set_peer_overlay_ip("100.64.0.9");
  return l;
}

TEST(DebugDumpTest, NetworkLeg) {
  // The first two rows are one connection seen from its two ends: edge-1 "dials" edge-2, and
  // edge-2 is "dialed by" edge-1. The other two check that holder and peer follow the same naming
  // rule: an ID without a name stands alone, and a missing ID gives "(none)" even beside the name
  // "ghost". Page 2 of size 4 with a total of 12 keeps all the footer numbers distinguishable from
  // the defaults.
  auto legs = paged<pb::Debug::NetworkLegList>(12, 2, 4);
  *legs.add_legs() = networkLeg("n-1", "edge-1", "n-2", "edge-2", true, true);
  *legs.add_legs() = networkLeg("n-2", "edge-2", "n-1", "edge-1", false, true);
  *legs.add_legs() = networkLeg("n-3", "", "", "ghost", true, false);
  *legs.add_legs() = networkLeg("", "", "n-4", "", false, false);

  auto cjk = paged<pb::Debug::NetworkLegList>(1, 1, 20);
  *cjk.add_legs() = networkLeg("n-1", "北京节点", "n-2", "上海节点", true, true);

  // The page size 9223372036854775807 is the largest signed 64-bit value, so neither the flag nor
  // the request field may be narrowed to 32 bits, and -1 must not be clamped. The UNAVAILABLE case
  // sets its failure inline to show that a plain message gets the code's name in front, as "rpc
  // error: code = Unavailable desc = going away". Its lambda needs no capture because kNetworkLeg
  // has namespace scope.
  const CommandCase cases[] = {
      {"both ends of each leg",
       {"network", "leg", "--id", "net-1", "--page", "2", "--page-size", "4"},
       replyWith(kNetworkLeg, legs),
       kNetworkLeg,
       requestText<pb::Debug::ListNetworkLegReq>,
       R"(network_id: "net-1" page: 2 page_size: 4)",
       "\n=== Node-to-Node Legs ===\n\n"
       "  edge-1 (n-1): dials edge-2 (n-2) at 198.51.100.4:51820 (ready, overlay 100.64.0.9)\n"
       "  edge-2 (n-2): dialed by edge-1 (n-1) on port 51820 (overlay 100.64.0.9)\n"
       "  n-3: dials (none) at 198.51.100.4:51820 (unproven, overlay 100.64.0.9)\n"
       "  (none): dialed by n-4 on port 51820 (overlay 100.64.0.9)\n"
       "\n  4 row(s) on page 2 (page size 4), 12 in total\n"},
      {"a network without legs",
       {"network", "leg", "--id", "net-1"},
       replyWith(kNetworkLeg, paged<pb::Debug::NetworkLegList>(0, 1, 20)),
       kNetworkLeg,
       requestText<pb::Debug::ListNetworkLegReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       "\n=== Node-to-Node Legs ===\n\n"
       "  (no leg materialized on this network)\n"
       "\n  0 row(s) on page 1 (page size 20), 0 in total\n"},
      {"wide characters pass through",
       {"network", "leg", "--id", "net-1"},
       replyWith(kNetworkLeg, cjk),
       kNetworkLeg,
       requestText<pb::Debug::ListNetworkLegReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       "\n=== Node-to-Node Legs ===\n\n"
       "  北京节点 (n-1): dials 上海节点 (n-2) at 198.51.100.4:51820 (ready, overlay "
       "100.64.0.9)\n"
       "\n  1 row(s) on page 1 (page size 20), 1 in total\n"},
      {"huge paging goes out unchanged",
       {"network", "leg", "--id", "net-1", "--page", "-1", "--page-size", "9223372036854775807"},
       nullptr,
       kNetworkLeg,
       requestText<pb::Debug::ListNetworkLegReq>,
       R"(network_id: "net-1" page: -1 page_size: 9223372036854775807)",
       "\n=== Node-to-Node Legs ===\n\n"
       "  (no leg materialized on this network)\n"
       "\n  0 row(s) on page 0 (page size 0), 0 in total\n"},
      {"failure",
       {"network", "leg", "--id", "net-1"},
       failWith(kNetworkLeg),
       kNetworkLeg,
       requestText<pb::Debug::ListNetworkLegReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       kRawFailure,
       1},
      {"a plain status message",
       {"network", "leg", "--id", "net-1"},
       [](FakeManager& m) { m.Fail(kNetworkLeg, grpc::StatusCode::UNAVAILABLE, "going away"); },
       kNetworkLeg,
       requestText<pb::Debug::ListNetworkLegReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       "rpc error: code = Unavailable desc = going away\n",
       1},
      {"without --id",
       {"network", "leg"},
       nullptr,
       kNetworkLeg,
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// network client

constexpr const char* kNetworkClient = "DebugListClientUnderNetwork";

TEST(DebugDumpTest, NetworkClient) {
  // Three sessions go from complete to nearly empty. Each is filled through the pointer that
  // add_clients returns, which refers to the element inside the list, so no copy back is needed.
  auto clients = paged<pb::Debug::NetworkClientList>(3, 1, 20);
  pb::Debug::NetworkClient* placed = clients.add_clients();
  placed->set_device_id("dev-1");
  // The account ID is set but absent from the expected row, which identifies the client by user
  // name and device ID.
  placed->set_account_id("acc-1");
  placed->set_username("alice");
  placed->set_service_node_id("n-1");
  placed->set_service_node_name("edge-1");
  placed->set_port(51820);
  placed->set_client_virtual_ip("100.64.1.5");
  placed->set_tunnel_type("udp");
  placed->set_connected(true);
  placed->set_connect_time("2026-12-14 09:30:00");
  // Covers the fallbacks for missing values: a blank user name, a tab as the address, and unset
  // type and connect time each print as "-", the unset node as "(none)" and the unset port as 0.
  // Automatic selection turns "pinned" into "auto".
  pb::Debug::NetworkClient* bare = clients.add_clients();
  bare->set_device_id("dev-2");
  bare->set_username(" ");
  bare->set_client_virtual_ip("\t");
  bare->set_auto_select(true);
  // A node ID without a name prints alone as "n-2". The spaces around " bob " and before "tcp"
  // survive into the expected row, which explains its odd gaps: only wholly blank values are
  // replaced. Auto-select is left unset and reads as "pinned".
  pb::Debug::NetworkClient* idOnly = clients.add_clients();
  idOnly->set_device_id("dev-3");
  idOnly->set_username(" bob ");
  idOnly->set_service_node_id("n-2");
  idOnly->set_port(7000);
  idOnly->set_tunnel_type(" tcp");

  // Combines connected with automatic selection, a pairing that the three sessions above do not
  // have, and puts wide characters in the user, device, node and time.
  auto cjk = paged<pb::Debug::NetworkClientList>(1, 1, 20);
  pb::Debug::NetworkClient* wide = cjk.add_clients();
  wide->set_device_id("设备-1");
  wide->set_username("张三");
  wide->set_service_node_id("n-1");
  wide->set_service_node_name("北京节点");
  wide->set_port(1);
  wide->set_client_virtual_ip("100.64.1.6");
  wide->set_tunnel_type("udp");
  wide->set_connected(true);
  wide->set_auto_select(true);
  wide->set_connect_time("今天");

  // An explicit --connected-only=false and --page 0 both disappear from the expected request text,
  // because false and 0 are the fields' defaults; page_size: 20 remains since that flag keeps its
  // own default. The last case passes --connected-only without --id to show that the optional flag
  // does not lift the requirement.
  const CommandCase cases[] = {
      {"representative",
       {"network", "client", "--id", "net-1"},
       replyWith(kNetworkClient, clients),
       kNetworkClient,
       requestText<pb::Debug::ListNetworkClientReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       "\n=== Clients ===\n\n"
       "  alice (dev-1): connected on edge-1 (n-1) port 51820, overlay 100.64.1.5, udp, pinned "
       "since 2026-12-14 09:30:00\n"
       "  - (dev-2): disconnected on (none) port 0, overlay -, -, auto since -\n"
       "   bob  (dev-3): disconnected on n-2 port 7000, overlay -,  tcp, pinned since -\n"
       "\n  3 row(s) on page 1 (page size 20), 3 in total\n"},
      {"connected only, paging unchanged",
       {"network", "client", "--id", "net-1", "--connected-only", "--page", "2", "--page-size",
        "50"},
       nullptr,
       kNetworkClient,
       requestText<pb::Debug::ListNetworkClientReq>,
       R"(network_id: "net-1" connected_only: true page: 2 page_size: 50)",
       "\n=== Clients ===\n\n"
       "  (no client session on this network)\n"
       "\n  0 row(s) on page 0 (page size 0), 0 in total\n"},
      {"page 0 is sent as 0",
       {"network", "client", "--id", "net-1", "--connected-only=false", "--page", "0"},
       replyWith(kNetworkClient, paged<pb::Debug::NetworkClientList>(0, 1, 20)),
       kNetworkClient,
       requestText<pb::Debug::ListNetworkClientReq>,
       R"(network_id: "net-1" page_size: 20)",
       "\n=== Clients ===\n\n"
       "  (no client session on this network)\n"
       "\n  0 row(s) on page 1 (page size 20), 0 in total\n"},
      {"wide characters pass through",
       {"network", "client", "--id", "net-1"},
       replyWith(kNetworkClient, cjk),
       kNetworkClient,
       requestText<pb::Debug::ListNetworkClientReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       "\n=== Clients ===\n\n"
       "  张三 (设备-1): connected on 北京节点 (n-1) port 1, overlay 100.64.1.6, udp, auto since "
       "今天\n"
       "\n  1 row(s) on page 1 (page size 20), 1 in total\n"},
      {"failure",
       {"network", "client", "--id", "net-1", "--connected-only"},
       failWith(kNetworkClient),
       kNetworkClient,
       requestText<pb::Debug::ListNetworkClientReq>,
       R"(network_id: "net-1" connected_only: true page: 1 page_size: 20)",
       kRawFailure,
       1},
      {"without --id",
       {"network", "client", "--connected-only"},
       nullptr,
       kNetworkClient,
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// network member

constexpr const char* kNetworkMember = "DebugListMemberUnderNetwork";

// The key's value is never expected in the output; only whether it is empty matters, since an
// empty one adds the "dialing identity: NOT REPORTED" line. The port and leg counts are fixed, so
// each row repeats "4 usable port(s), 1 leg(s)".
pb::Debug::NetworkMember member(std::string id, std::string name, bool online, bool exposed,
                                std::string virtualIP, std::string key) {
  pb::Debug::NetworkMember m;
  m.set_service_node_id(std::move(id));
  m.set_service_node_name(std::move(name));
  m.set_online(online);
  m.set_exposed(exposed);
  m.set_virtual_ip(std::move(virtualIP));
  m.set_leg_device_key(std::move(key));
  m.set_usable_ports(4);
  m.set_leg_count(1);
  return m;
}

TEST(DebugDumpTest, NetworkMember) {
  // A total of 5 against four rows again separates the server's total from the number of rows
  // printed.
  auto members = paged<pb::Debug::NetworkMemberList>(5, 1, 20);
  pb::Debug::NetworkMember* site = members.add_members();
  *site = member("n-1", "site-1", true, true, "100.64.0.1", "key-1");
  // Prefixes and domains end up in one list, prefixes first, each in the order added. They are
  // joined by a bare comma, unlike the unreachable devices of a port, which have a space after it.
  site->add_exit_cidrs("10.0.0.0/8");
  site->add_exit_cidrs("192.168.1.0/24");
  site->add_exit_domains("corp.example");
  site->add_exit_domains("*.lan.example");
  // Has domains but no prefix, so the egress list must not start with a stray comma. The blank
  // address becomes "-", and the empty key brings the extra identity line after the egresses. The
  // relay added next has neither prefix nor domain and gets the "nothing locally" text instead of
  // an empty list.
  pb::Debug::NetworkMember* domainOnly = members.add_members();
  *domainOnly = member("n-2", "", false, false, " ", "");
  domainOnly->add_exit_domains("only.example");
  *members.add_members() = member("n-3", "relay", true, false, "100.64.0.3", "key-3");
  // The mirror case, with a prefix and no domain. Its name is set but its ID is empty, so the row
  // starts with "(none)" and "nameless" is not shown.
  pb::Debug::NetworkMember* prefixOnly = members.add_members();
  *prefixOnly = member("", "nameless", false, true, "100.64.0.4", "");
  prefixOnly->add_exit_cidrs("0.0.0.0/0");

  // Checks that a non-ASCII egress domain is printed as it was received, not converted to an ASCII
  // form.
  auto cjk = paged<pb::Debug::NetworkMemberList>(1, 1, 20);
  pb::Debug::NetworkMember* wide = cjk.add_members();
  *wide = member("n-1", "上海出口", true, true, "100.64.0.1", "key-1");
  wide->add_exit_domains("例子.中国");

  // The wide-character case also passes a non-ASCII network ID, so the expected request has it in
  // octal escapes while the listing keeps the characters. In the empty case the request asks for
  // page 9 of size 1, and the footer still shows the zeros of the unset reply.
  const CommandCase cases[] = {
      {"representative",
       {"network", "member", "--id", "net-1"},
       replyWith(kNetworkMember, members),
       kNetworkMember,
       requestText<pb::Debug::ListNetworkMemberReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       "\n=== Members ===\n\n"
       "  site-1 (n-1): online, offered to clients, overlay 100.64.0.1, 4 usable port(s), 1 "
       "leg(s)\n"
       "      egresses: 10.0.0.0/8,192.168.1.0/24,corp.example,*.lan.example\n"
       "  n-2: offline, not offered to clients, overlay -, 4 usable port(s), 1 leg(s)\n"
       "      egresses: only.example\n"
       "      dialing identity: NOT REPORTED (no leg this member dials can be established)\n"
       "  relay (n-3): online, not offered to clients, overlay 100.64.0.3, 4 usable port(s), 1 "
       "leg(s)\n"
       "      egresses: nothing locally (reaches everything over its legs)\n"
       "  (none): offline, offered to clients, overlay 100.64.0.4, 4 usable port(s), 1 leg(s)\n"
       "      egresses: 0.0.0.0/0\n"
       "      dialing identity: NOT REPORTED (no leg this member dials can be established)\n"
       "\n  4 row(s) on page 1 (page size 20), 5 in total\n"},
      {"no member",
       {"network", "member", "--id", "net-1", "--page", "9", "--page-size", "1"},
       nullptr,
       kNetworkMember,
       requestText<pb::Debug::ListNetworkMemberReq>,
       R"(network_id: "net-1" page: 9 page_size: 1)",
       "\n=== Members ===\n\n"
       "  (this network has no member)\n"
       "\n  0 row(s) on page 0 (page size 0), 0 in total\n"},
      {"wide characters pass through",
       {"network", "member", "--id", "网络-1"},
       replyWith(kNetworkMember, cjk),
       kNetworkMember,
       requestText<pb::Debug::ListNetworkMemberReq>,
       R"(network_id: "\347\275\221\347\273\234-1" page: 1 page_size: 20)",
       "\n=== Members ===\n\n"
       "  上海出口 (n-1): online, offered to clients, overlay 100.64.0.1, 4 usable port(s), 1 "
       "leg(s)\n"
       "      egresses: 例子.中国\n"
       "\n  1 row(s) on page 1 (page size 20), 1 in total\n"},
      {"failure",
       {"network", "member", "--id", "net-1"},
       failWith(kNetworkMember),
       kNetworkMember,
       requestText<pb::Debug::ListNetworkMemberReq>,
       R"(network_id: "net-1" page: 1 page_size: 20)",
       kRawFailure,
       1},
      {"without --id",
       {"network", "member"},
       nullptr,
       kNetworkMember,
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// flags of every listing

// The "Flags:" block of a command's help, up to the global flags.
std::string flagsBlock(const std::string& help) {
  // "Global Flags:" contains the same text, so help that has only the global block gives a start
  // eight characters past the end position; the to < from test below catches that.
  const size_t from = help.find("Flags:\n");
  const size_t to = help.find("\nGlobal Flags:");
  // Falls back to the whole help text, so that a failed comparison shows what was actually printed
  // and substr is never given a bad range.
  if (from == std::string::npos || to == std::string::npos || to < from) return help;
  // The newline in the end marker is the blank line before the global flags. Stopping there keeps
  // the newline of the last flag row, which is why the expected blocks end in exactly one.
  return help.substr(from, to - from);
}

TEST(DebugDumpTest, FlagsAndTheirUsage) {
  // The column where descriptions start follows the longest flag, here --network-id, so adding or
  // renaming a flag can shift every row. The %s stands for the command's own name.
  const std::string nodeFlags =
      "Flags:\n"
      "  -h, --help                help for %s\n"
      "      --id string           Service node ID\n"
      "      --network-id string   (Optional) Restrict to one network\n"
      "      --page int            Page number, 1-based (default 1)\n"
      "      --page-size int       Rows per page (default 20)\n";
  // Without --network-id the longest flag is --page-size, so the descriptions start further left
  // than in the node block.
  const std::string networkFlags =
      "Flags:\n"
      "  -h, --help            help for %s\n"
      "      --id string       Network ID\n"
      "      --page int        Page number, 1-based (default 1)\n"
      "      --page-size int   Rows per page (default 20)\n";
  // Takes the block by value, so the shared template stays intact for the next command. The block
  // must contain %s: otherwise find returns npos and replace throws std::out_of_range.
  auto named = [](std::string block, const std::string& name) {
    return block.replace(block.find("%s"), 2, name);
  };
  // A local type is enough here, since these cases have no reply or request to describe. The
  // client command has its block written out because --connected-only sorts before --help and also
  // widens the column.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"service-node", "leg", "-h"}, named(nodeFlags, "leg")},
      {{"service-node", "port", "-h"}, named(nodeFlags, "port")},
      {{"network", "leg", "-h"}, named(networkFlags, "leg")},
      {{"network", "member", "-h"}, named(networkFlags, "member")},
      {{"network", "client", "-h"},
       "Flags:\n"
       "      --connected-only   Only sessions currently connected\n"
       "  -h, --help             help for client\n"
       "      --id string        Network ID\n"
       "      --page int         Page number, 1-based (default 1)\n"
       "      --page-size int    Rows per page (default 20)\n"},
  };
  for (const auto& c : cases) {
    // Names the command in any failure message; this relies on every case having at least two
    // words.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // A new session for each command keeps the call list checked below limited to that one run.
    Session s;
    const ProcessResult r = s.run(c.args);
    EXPECT_EQ(flagsBlock(r.out), c.want);
    // The commands are run without the required --id, so this also shows that asking for help
    // takes precedence over the missing-flag error.
    EXPECT_EQ(r.exitCode, 0);
    // Help has to be answered locally, without a single call to the manager.
    EXPECT_TRUE(s.manager.Calls().empty());
  }
}

}  // namespace
}  // namespace e2e
