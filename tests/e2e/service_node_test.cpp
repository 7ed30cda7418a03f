// The service-node commands: the inventory (create, delete, list, update, info, toggle) and a
// node's enrolment and per-network record (associate, dissociate, network-config).

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// The command lines here need at most one call to the manager, so a table of CommandCase rows is
// enough. The status word of toggle picks the method and is not part of the request: "on" goes to
// ServiceNodeSetOnline, "off" to ServiceNodeSetOffline, and both send just the node's ID and,
// where given, its space.
TEST(ServiceNodeTest, CreateDeleteToggle) {
  // The ID is the one thing a create takes from the reply. The success text joins it with the name
  // from the flags, so both successful creates print sn-9 while the name changes from 'edge-1' to
  // 'e'.
  pb::ServiceNode::Id created;
  created.set_service_node_id("sn-9");
  // Wanted requests are in protobuf text form, which leaves out unset fields; a create without TCP
  // flags therefore shows no TCP range. The port fields are signed 32-bit: 4294967297 is 2^32 + 1
  // and arrives as 1, and 0xffffffff arrives as -1. Rows refused for their flags have std::nullopt
  // as the wanted request and expect exit code 1.
  const CommandCase cases[] = {
      {"create with both ranges",
       {"service-node", "create", "-n", "edge-1", "-a", "203.0.113.10", "--udp-port-start", "20000",
        "--udp-port-end", "21000", "--tcp-port-start", "20000", "--tcp-port-end", "20099",
        "--space-id", "sp-1"},
       replyWith("ServiceNodeCreate", created),
       "ServiceNodeCreate",
       requestText<pb::ServiceNode::CreateReq>,
       R"(service_node_name: "edge-1" space_id: "sp-1" public_ip: "203.0.113.10" )"
       R"(udp_port_range_start: 20000 udp_port_range_end: 21000 )"
       R"(tcp_port_range_start: 20000 tcp_port_range_end: 20099)",
       "Created service node 'edge-1' with ID: sn-9 (Unbound)\n"
       "\nNext: assign networks to the node, then run:\n"
       "  zorv-manager-cli service-node associate --id sn-9\n"},
      {"ports are sent as their low 32 bits",
       {"service-node", "create", "--name", "e", "--address", "h", "--udp-port-start", "4294967297",
        "--udp-port-end", "0xffffffff"},
       replyWith("ServiceNodeCreate", created),
       "ServiceNodeCreate",
       requestText<pb::ServiceNode::CreateReq>,
       R"(service_node_name: "e" public_ip: "h" udp_port_range_start: 1 udp_port_range_end: -1)",
       "Created service node 'e' with ID: sn-9 (Unbound)\n"
       "\nNext: assign networks to the node, then run:\n"
       "  zorv-manager-cli service-node associate --id sn-9\n"},
      {"create failure",
       {"service-node", "create", "-n", "e", "-a", "h", "--udp-port-start", "1", "--udp-port-end",
        "2"},
       failWith("ServiceNodeCreate"),
       "ServiceNodeCreate",
       requestText<pb::ServiceNode::CreateReq>,
       R"(service_node_name: "e" public_ip: "h" udp_port_range_start: 1 udp_port_range_end: 2)",
       failedWith("service node creation failed: "),
       1},
      {"create without its ports",
       {"service-node", "create", "-n", "e"},
       nullptr,
       "ServiceNodeCreate",
       nullptr,
       std::nullopt,
       "required flag(s) \"address\", \"udp-port-end\", \"udp-port-start\" not set\n",
       1},
      {"delete",
       {"service-node", "delete", "--id", "sn-1", "--space-id", "sp-1"},
       nullptr,
       "ServiceNodeDelete",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1" space_id: "sp-1")",
       "Successfully deleted service node 'sn-1'\n"},
      {"delete failure",
       {"service-node", "delete", "--id", "sn-1"},
       failWith("ServiceNodeDelete"),
       "ServiceNodeDelete",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1")",
       failedWith("service node deletion failed: "),
       1},
      {"toggle on",
       {"service-node", "toggle", "--id", "sn-1", "--status", "on", "--space-id", "sp-1"},
       nullptr,
       "ServiceNodeSetOnline",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1" space_id: "sp-1")",
       "Successfully set service node to 'on' for node ID 'sn-1'\n"},
      {"toggle off",
       {"service-node", "toggle", "--id", "sn-1", "-s", "off"},
       nullptr,
       "ServiceNodeSetOffline",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1")",
       "Successfully set service node to 'off' for node ID 'sn-1'\n"},
      {"toggle takes only the exact words",
       {"service-node", "toggle", "--id", "sn-1", "-s", "ON"},
       nullptr,
       "ServiceNodeSetOnline",
       nullptr,
       std::nullopt,
       "invalid status 'ON', must be 'on' or 'off'\n",
       1},
      {"toggle failure",
       {"service-node", "toggle", "--id", "sn-1", "-s", "off"},
       failWith("ServiceNodeSetOffline"),
       "ServiceNodeSetOffline",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1")",
       failedWith("failed to set service node off: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Pins both directions of the list command: how filter words become request fields, and how a
// reply becomes a table. The layout is compared character by character, so a change of column
// order, padding or placeholder text breaks the rows below.
TEST(ServiceNodeTest, ListFiltersAndLayout) {
  pb::ServiceNode::List page;
  // The total counts more nodes than the three in this reply. It drives the page count in the last
  // line: 41 nodes at 20 a page round up to 3 pages.
  page.set_total(41);
  page.set_page(1);
  page.set_page_size(20);
  pb::ServiceNode::Info* edge = page.add_service_nodes();
  edge->set_service_node_id("sn-1");
  // State 5 is shown as "running" in the table, and the same word given to --node-state is sent as
  // 5. The filter row also fixes "abnormal" as 6 and "stopped" as 3.
  edge->set_state(5);
  edge->set_online(true);
  edge->set_bind(true);
  pb::ServiceNode::Info::Config* config = edge->mutable_config();
  // The name mixes narrow and wide characters to pin how columns are measured. It fills 5 + 2 * 2
  // = 9 terminal cells but takes 11 bytes in UTF-8, and the expected column is 9 cells plus a gap
  // of two. Padding by bytes would push the later columns out of line.
  config->set_service_node_name("edge-东京");
  config->set_public_ip("203.0.113.7");
  config->set_udp_port_range_start(20000);
  config->set_udp_port_range_end(21000);
  config->set_tcp_port_range_start(20000);
  config->set_tcp_port_range_end(20099);
  config->set_egress_network_id("net-egress");
  // A node with nothing but a state number: the ID and the columns fed by its configuration fall
  // back to N/A, and a number without a word is shown as unknown(9). The unset flags read as
  // Offline and Unbound.
  page.add_service_nodes()->set_state(9);
  // The state stays unset, which is 0 and shows as "inactive". Having a configuration does not
  // change the fallback for the egress network: an empty one is still N/A.
  pb::ServiceNode::Info* lab = page.add_service_nodes();
  lab->set_service_node_id("sn-3");
  lab->mutable_config()->set_service_node_name("lab");
  lab->mutable_config()->set_public_ip("198.51.100.2");
  // With no UDP range set, the port column holds the TCP part alone, without the " / " separator.
  // A range of one port is still written with both ends, as 443-443.
  lab->mutable_config()->set_tcp_port_range_start(443);
  lab->mutable_config()->set_tcp_port_range_end(443);

  // What is printed when the reply holds no nodes: the headings still appear, and each column is
  // as wide as its heading. The dashes follow the heading's length, not the column's; in the
  // filled table NAME still has four dashes over a column nine cells wide.
  const std::string emptyTable =
      "ID  NAME  ADDRESS  PORT RANGE  NODE STATE  ONLINE STATE  BIND STATE  EGRESS NETWORK\n"
      "--  ----  -------  ----------  ----------  ------------  ----------  --------------\n";
  // In the filter row, a page and a page size of 0 are sent as 1 and 20. State words may be split
  // by commas or by repeating the flag, and keep their order: "running,abnormal" then "stopped"
  // gives 5, 6, 3. The online words travel as the strings "true" and "false". The footer shows the
  // reply's page and size, hence 0 and 0 for an empty reply.
  const CommandCase cases[] = {
      {"three nodes",
       {"service-node", "list"},
       replyWith("ServiceNodeList", page),
       "ServiceNodeList",
       requestText<pb::ServiceNode::ListReq>,
       "page: 1 page_size: 20",
       "\nTotal Service Nodes: 41\n\n"
       "ID    NAME       ADDRESS       PORT RANGE                         NODE STATE  ONLINE STATE "
       " "
       "BIND STATE  EGRESS NETWORK\n"
       "--    ----       -------       ----------                         ----------  ------------ "
       " "
       "----------  --------------\n"
       "sn-1  edge-东京  203.0.113.7   udp 20000-21000 / tcp 20000-20099  running     Online       "
       " "
       "Bound       net-egress    \n"
       "N/A   N/A        N/A           N/A                                unknown(9)  Offline      "
       " "
       "Unbound     N/A           \n"
       "sn-3  lab        198.51.100.2  tcp 443-443                        inactive    Offline      "
       " "
       "Unbound     N/A           \n"
       "\nPage 1 of 3 (Page Size: 20)\n"},
      {"every filter, pages corrected",
       {"service-node", "list", "--page", "0", "--page-size", "0", "--name", "x", "--node-state",
        "running,abnormal", "--node-state", "stopped", "--online-state", "online,offline",
        "--space-id", "sp-1"},
       nullptr,
       "ServiceNodeList",
       requestText<pb::ServiceNode::ListReq>,
       R"(page: 1 page_size: 20 keyword: "x" filter_state: 5 filter_state: 6 filter_state: 3 )"
       R"(filter_online: "true" filter_online: "false" space_id: "sp-1")",
       "\nTotal Service Nodes: 0\n\n" + emptyTable + "\nPage 0 of 0 (Page Size: 0)\n"},
      {"a page size beyond 32 bits is sent whole",
       {"service-node", "list", "--page", "2", "--page-size", "4294967296"},
       [] {
         // The lambda is called on the spot, so the row holds the script it returns and not the
         // lambda itself.
         pb::ServiceNode::List l;
         l.set_total(41);
         l.set_page(2);
         // The reply's size differs from the one asked for, which tells the two apart in the
         // footer. "Page Size: 20" is the reply's, but 41 nodes at 20 a page would make 3 pages;
         // the expected count of 1 fits the requested size of 4294967296 instead.
         l.set_page_size(20);
         return replyWith("ServiceNodeList", l);
       }(),
       "ServiceNodeList",
       requestText<pb::ServiceNode::ListReq>,
       "page: 2 page_size: 4294967296",
       "\nTotal Service Nodes: 41\n\n" + emptyTable + "\nPage 2 of 1 (Page Size: 20)\n"},
      {"state words are exact",
       {"service-node", "list", "--node-state", "running,Running"},
       nullptr,
       "ServiceNodeList",
       nullptr,
       std::nullopt,
       "invalid node state filter: Running\n",
       1},
      {"online words are exact",
       {"service-node", "list", "--online-state", "inactive"},
       nullptr,
       "ServiceNodeList",
       nullptr,
       std::nullopt,
       "invalid node online filter: inactive\n",
       1},
      {"a reply cut short inside its last node prints nothing",
       {"service-node", "list"},
       [&page](FakeManager& m) {
         // Taking four bytes off the end leaves the last node shorter than the length written in
         // front of it, so the message cannot be parsed. The client then has no reply at all, and
         // the command must fail without printing a partial table.
         const std::string bytes = page.SerializeAsString();
         ScriptedReply cut;
         cut.frames = {bytes.substr(0, bytes.size() - 4)};
         m.Script("ServiceNodeList", cut);
       },
       "ServiceNodeList",
       requestText<pb::ServiceNode::ListReq>,
       "page: 1 page_size: 20",
       "failed to get service node list: No message returned for unary request\n",
       1},
      {"failure",
       {"service-node", "list"},
       failWith("ServiceNodeList"),
       "ServiceNodeList",
       requestText<pb::ServiceNode::ListReq>,
       "page: 1 page_size: 20",
       failedWith("failed to get service node list: "),
       1},
  };
  // The loop has to stay in this scope: the row with the shortened reply captures page by
  // reference and serializes it when its script runs.
  for (const CommandCase& c : cases) runCase(c);
}

// Scripts the reply to the read that an update may make first. It sets the values the update can
// fall back on, which are the address, the egress network and the TCP range. The UDP range is left
// out because its flags are required and the stored one is not needed.
std::function<void(FakeManager&)> storedNode() {
  pb::ServiceNode::Info node;
  node.set_service_node_id("X");
  pb::ServiceNode::Info::Config* c = node.mutable_config();
  c->set_public_ip("203.0.113.7");
  c->set_egress_network_id("net-e");
  c->set_tcp_port_range_start(20000);
  c->set_tcp_port_range_end(20099);
  return replyWith("ServiceNodeGetInfo", node);
}

// An update sends a full configuration, so whatever the flags leave open has to be read from the
// manager first. The rows pin when that read happens and which value wins. A flag given as empty
// counts as given for the egress network, but not for the address: an empty address is still
// filled from the stored node.
TEST(ServiceNodeTest, UpdateReadsOnlyWhatItLacks) {
  // Printed when the request that went out carries no egress network, whether the flag cleared it
  // or the stored node had none.
  const std::string uplink =
      "Successfully updated service node named 'n'\n"
      "Its proxied LANs egress through the node's own uplink.\n";
  // The network named here is the one actually sent. In the rows that expect this text it comes
  // from storedNode(), as no flag gives it.
  const std::string throughNetE =
      "Successfully updated service node named 'n'\n"
      "Its proxied LANs on network 'net-e' now egress to the internet through it.\n";
  // The ID, the name and the UDP range, which is the least these rows need to get past the check
  // for required flags. The address is missing, so a row that runs base alone makes the command
  // read the node.
  const std::vector<std::string> base = {
      "service-node",     "update", "--id",           "X", "-n", "n",
      "--udp-port-start", "1",      "--udp-port-end", "2"};
  // Works on a copy, so base stays the same for the next row. The extra words go at the end, which
  // the check on the last argument further down relies on.
  auto with = [&base](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // CommandCase has room for one method and its request, while an update may make two calls. This
  // type therefore states the expected read and the expected update separately.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // May be null; the manager then gets no script. The row for a node without configuration uses
    // this, and its request carries just the flags' values.
    std::function<void(FakeManager&)> script;
    // True means exactly one ServiceNodeGetInfo call, false means none. It is also true where that
    // read fails, since the call was still made.
    bool reads;
    // The request in text form, or std::nullopt where no update may go out, as after a failed
    // read. When the update itself fails the request is still expected, because it was sent before
    // the error came back.
    std::optional<std::string> wantUpdate;
    std::string wantOut;
    int wantExit = 0;
  };
  // The two TCP flags act as a pair: giving either one drops the stored range. With
  // --tcp-port-start 5 and a stored 20000-20099, the request holds start 5 and no end, since a 0
  // is not shown in the text. Giving both as 0 clears the range, and with the address and the
  // egress flag also present nothing is read.
  const Case cases[] = {
      {"keeps the stored address, egress network and TCP range", with({"--space-id", "sp-1"}),
       storedNode(), true,
       R"(service_node_id: "X" space_id: "sp-1" service_node_name: "n" public_ip: "203.0.113.7" )"
       R"(egress_network_id: "net-e" udp_port_range_start: 1 udp_port_range_end: 2 )"
       R"(tcp_port_range_start: 20000 tcp_port_range_end: 20099)",
       throughNetE},
      {"everything given: no read",
       with({"-a", "A", "--egress-network-id", "", "--tcp-port-start", "0", "--tcp-port-end", "0"}),
       storedNode(), false,
       R"(service_node_id: "X" service_node_name: "n" public_ip: "A" )"
       R"(udp_port_range_start: 1 udp_port_range_end: 2)",
       uplink},
      {"one TCP flag sends the other as 0", with({"--tcp-port-start", "5"}), storedNode(), true,
       R"(service_node_id: "X" service_node_name: "n" public_ip: "203.0.113.7" )"
       R"(egress_network_id: "net-e" udp_port_range_start: 1 udp_port_range_end: 2 )"
       R"(tcp_port_range_start: 5)",
       throughNetE},
      {"an empty address is read even when the rest is given",
       with({"--address", "", "--egress-network-id", "net-2", "--tcp-port-end", "9"}), storedNode(),
       true,
       R"(service_node_id: "X" service_node_name: "n" public_ip: "203.0.113.7" )"
       R"(egress_network_id: "net-2" udp_port_range_start: 1 udp_port_range_end: 2 )"
       R"(tcp_port_range_end: 9)",
       "Successfully updated service node named 'n'\n"
       "Its proxied LANs on network 'net-2' now egress to the internet through it.\n"},
      {"a node without configuration keeps the flags' values", base, nullptr, true,
       R"(service_node_id: "X" service_node_name: "n" )"
       R"(udp_port_range_start: 1 udp_port_range_end: 2)",
       uplink},
      {"the read fails", base, failWith("ServiceNodeGetInfo"), true, std::nullopt,
       failedWith("service node update failed: could not read the current configuration: "), 1},
      {"the update fails", base, failWith("ServiceNodeUpdate"), true,
       R"(service_node_id: "X" service_node_name: "n" )"
       R"(udp_port_range_start: 1 udp_port_range_end: 2)",
       failedWith("service node update failed: "), 1},
      {"without the UDP range",
       {"service-node", "update", "--id", "X", "-n", "n"},
       nullptr,
       false,
       std::nullopt,
       "required flag(s) \"udp-port-end\", \"udp-port-start\" not set\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the call counts below belong to one row.
    Session s;
    // Calling an empty std::function throws, so rows without a script have to be skipped here.
    if (c.script) c.script(s.manager);
    const ProcessResult r = s.run(c.args);
    EXPECT_EQ(r.out, c.wantOut);
    // Messages of failed commands are expected on standard output as well, so the error stream
    // stays empty in every row.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, c.wantExit);
    const auto reads = s.requests<pb::ServiceNode::Id>("ServiceNodeGetInfo");
    if (c.reads) {
      // An ASSERT, because reads[0] on an empty vector would be undefined behaviour. It leaves the
      // whole test at once, so the rows after a failing one are not run.
      ASSERT_EQ(reads.size(), 1u);
      // The wanted ID is built as a message and turned into text by the same helper as the
      // received one, so both sides share one format.
      EXPECT_EQ(textOf(reads[0]), textOf([&] {
                  pb::ServiceNode::Id id;
                  id.set_service_node_id("X");
                  // The row with --space-id has "sp-1" as its last word, and the read must then
                  // carry the space as well as the update. A new row that gives a space must also
                  // put it last, or this comparison fails.
                  if (c.args.back() == "sp-1") id.set_space_id("sp-1");
                  return id;
                }()));
    } else {
      EXPECT_TRUE(reads.empty());
    }
    const auto updates = s.requests<pb::ServiceNode::UpdateReq>("ServiceNodeUpdate");
    // Leaves the row here, because wantUpdate is dereferenced below and holds no value in these
    // cases.
    if (!c.wantUpdate) {
      EXPECT_TRUE(updates.empty());
      continue;
    }
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(textOf(updates[0]), *c.wantUpdate);
  }
}

// Two networks for the info command: "office" fills every section of the output, while "lab" has
// just a name. The second shows up under the joined networks with port 0 and no display names, and
// is absent from the exit and site sections.
pb::ServiceNode::NetworkList joinedNetworks() {
  pb::ServiceNode::NetworkList list;
  pb::ServiceNode::NetworkList::Info* office = list.add_networks();
  office->set_network_name("office");
  // The display names set next go in as zh, then en, but are expected as "en=Tokyo,zh=东京". A
  // protobuf map has no fixed order, so the command's output must be sorted by language to be
  // stable.
  office->set_ports(3);
  (*office->mutable_display_names())["zh"] = "东京";
  (*office->mutable_display_names())["en"] = "Tokyo";
  // Exit ranges and exit domains end up in one comma-separated list, with the ranges first.
  office->add_exit_cidrs("0.0.0.0/0");
  office->add_exit_domains("example.com");
  // The slot is left at 0 here, which is printed as "both slots"; the second mapping sets 2 and is
  // printed as "slot 2".
  auto* both = office->add_site_mappings();
  both->set_real_prefix("192.168.1.0/24");
  both->set_vn_prefix("10.200.1.0/24");
  auto* second = office->add_site_mappings();
  second->set_real_prefix("192.168.2.0/24");
  second->set_vn_prefix("10.200.2.0/24");
  second->set_slot(2);
  auto* printer = office->add_site_hosts();
  printer->set_name("printer");
  printer->set_address("192.168.1.37");
  // Lies in the first mapping: the real prefix is swapped for the exposed one and the host part,
  // 37, is kept.
  printer->set_vn_address("10.200.1.37");
  // This host's address is in neither real prefix, so it has no exposed address. The empty field
  // turns into the "unreachable" text in place of an address.
  auto* nas = office->add_site_hosts();
  nas->set_name("nas");
  nas->set_address("172.16.0.5");
  list.add_networks()->set_network_name("lab");
  return list;
}

// The info command makes two calls: it gets the node, then lists its networks. The rows watch the
// second call. If the first fails, no listing is expected and the exit code is 1; if the listing
// fails, the node is still printed and the command succeeds.
TEST(ServiceNodeTest, Info) {
  pb::ServiceNode::Info full;
  full.set_service_node_id("sn-1");
  full.set_state(5);
  full.set_online(true);
  full.set_bind(true);
  pb::ServiceNode::Info::Config* c = full.mutable_config();
  c->set_service_node_name("edge-东京");
  c->set_public_ip("203.0.113.7");
  c->set_hostname("edge-host");
  c->set_cores(4);
  // The field takes fractions. 8 * 1024^3 is 8589934592, so this value prints as 8.00 GB, and the
  // disk size of 1024^4 prints as 1.00 TB.
  c->set_total_memory(8589934592.9);
  c->set_total_disk(1099511627776);
  c->set_udp_port_range_start(20000);
  c->set_udp_port_range_end(21000);
  c->set_tcp_port_range_start(20000);
  c->set_tcp_port_range_end(20099);
  // The load figure has no line in the expected output. The System Status section shows the host
  // name, address, cores and sizes, and those come from the configuration.
  full.add_system_status()->set_cpu(0.5);
  pb::ServiceNode::Info plain;
  plain.set_service_node_id("sn-2");
  plain.mutable_config()->set_service_node_name("lab");
  // Just under 1 KB: the fraction is cut off, giving 1023 B, where rounding would have reached
  // 1024 and the next unit. This node also has no port ranges, which print differently: "0 - 0"
  // for UDP and "(none)" for TCP.
  plain.mutable_config()->set_total_memory(1023.99);
  plain.add_system_status();
  pb::ServiceNode::Info bare;
  // Has no configuration, so the Configuration section is left out and System Status is a bare
  // heading. State 9 has no word and leaves the State line blank here, unlike the list, which
  // shows unknown(9).
  bare.set_service_node_id("sn-3");
  bare.set_state(9);
  bare.add_system_status();

  // Both sections are printed even when there is nothing to put in them. The same text is expected
  // for a node without networks and for one whose networks could not be listed.
  const std::string noSections =
      "=== Exit Scope ===\n\n  (egresses nothing directly)\n\n"
      "=== Site Plane ===\n\n  (fronts no site on any network)\n\n";
  const CommandCase cases[] = {
      {"every section",
       {"service-node", "info", "--id", "sn-1", "--space-id", "sp-1"},
       [full](FakeManager& m) {
         m.Reply("ServiceNodeGetInfo", full);
         m.Reply("ListNetworkUnderServiceNode", joinedNetworks());
       },
       "ListNetworkUnderServiceNode",
       requestText<pb::ServiceNode::ListNetworkReq>,
       R"(service_node_id: "sn-1" space_id: "sp-1")",
       "\n=== Service Node Information ===\n\n"
       "ID:               sn-1\n"
       "State:            Running\n"
       "Online State:     Online\n"
       "Bind State:       Bound\n\n"
       "=== Configuration ===\n\n"
       "Service Name:    edge-东京\n"
       "UDP Port Range:  20000 - 21000\n"
       "TCP Port Range:  20000 - 20099\n"
       "Joined Networks:\n"
       "  - office (Port: 3) [Display: en=Tokyo,zh=东京]\n"
       "  - lab (Port: 0)\n\n"
       "=== Exit Scope ===\n\n"
       "  office -> 0.0.0.0/0,example.com\n\n"
       "=== Site Plane ===\n\n"
       "  office: 192.168.1.0/24 is reached at 10.200.1.0/24 (both slots)\n"
       "  office: 192.168.2.0/24 is reached at 10.200.2.0/24 (slot 2)\n"
       "  office:   printer (192.168.1.37) answers 10.200.1.37\n"
       "  office:   nas (172.16.0.5) answers (unreachable: its address is outside every exposed "
       "prefix)\n\n"
       "=== System Status ===\n\n"
       "Hostname:        edge-host\n"
       "IP:              203.0.113.7\n"
       "CPU Cores:       4\n"
       "Total Memory:    8.00 GB\n"
       "Total Disk:      1.00 TB\n\n"},
      {"no TCP range, no network",
       {"service-node", "info", "--id", "sn-2"},
       replyWith("ServiceNodeGetInfo", plain),
       "ListNetworkUnderServiceNode",
       requestText<pb::ServiceNode::ListNetworkReq>,
       R"(service_node_id: "sn-2")",
       "\n=== Service Node Information ===\n\n"
       "ID:               sn-2\n"
       "State:            Inactive\n"
       "Online State:     Offline\n"
       "Bind State:       Unbound\n\n"
       "=== Configuration ===\n\n"
       "Service Name:    lab\n"
       "UDP Port Range:  0 - 0\n"
       "TCP Port Range:  (none)\n"
       "Joined Networks:\n"
       "  (no network joined)\n\n" +
           noSections +
           "=== System Status ===\n\n"
           "Hostname:        \n"
           "IP:              \n"
           "CPU Cores:       0\n"
           "Total Memory:    1023 B\n"
           "Total Disk:      0 B\n\n"},
      {"no configuration, and the networks cannot be listed",
       {"service-node", "info", "--id", "sn-3"},
       [bare](FakeManager& m) {
         m.Reply("ServiceNodeGetInfo", bare);
         // failWith returns a script, which is applied to the manager right away. That lets one
         // row give the first method a reply and the second an error.
         failWith("ListNetworkUnderServiceNode")(m);
       },
       "ListNetworkUnderServiceNode",
       requestText<pb::ServiceNode::ListNetworkReq>,
       R"(service_node_id: "sn-3")",
       "\n=== Service Node Information ===\n\n"
       "ID:               sn-3\n"
       "State:            \n"
       "Online State:     Offline\n"
       "Bind State:       Unbound\n\n" +
           noSections + "=== System Status ===\n\n\n"},
      {"failure",
       {"service-node", "info", "--id", "sn-1"},
       failWith("ServiceNodeGetInfo"),
       "ListNetworkUnderServiceNode",
       nullptr,
       std::nullopt,
       failedWith("failed to get service node info: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Builds the reply for associate. The two values that change what is printed are parameters; with
// an empty expiry the "Expires At" line is left out altogether.
pb::ServiceNode::DeployToken deployToken(std::string token, std::string expires) {
  pb::ServiceNode::DeployToken t;
  t.set_service_node_id("sn-1");
  t.set_token(std::move(token));
  t.set_token_id("tid-1");
  t.set_expires_at(std::move(expires));
  return t;
}

// The token is printed twice: as it is on its own line, and percent-encoded in the one-liner.
// There it sits in a URL inside double quotes, where a quote, a dollar sign or a backtick would be
// taken by the shell, and & or + would change the query. A blank becomes %20, and 東 becomes its
// three UTF-8 bytes, %E6%9D%B1. Letters, digits and - _ . ~ stay as they are.
TEST(ServiceNodeTest, Associate) {
  const std::string heading =
      "\nDeploy one-liner (run on the node host; the token is single-use):\n";
  // All slashes at the end of the base URL are dropped, not just one. A URL of a single slash is
  // empty after that and gives the same placeholder as leaving the flag out, so the user sees that
  // the address still has to be filled in.
  const CommandCase cases[] = {
      {"trailing slashes of the base URL are dropped",
       {"service-node", "associate", "--id", "sn-1", "--public-url", "https://m.example.com//",
        "--space-id", "sp-1"},
       replyWith("ServiceNodeAssociate", deployToken("tok-123_ABC.~", "2026-12-15T10:00:00Z")),
       "ServiceNodeAssociate",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1" space_id: "sp-1")",
       "Token:      tok-123_ABC.~\n"
       "Token ID:   tid-1\n"
       "Expires At: 2026-12-15T10:00:00Z\n" +
           heading +
           "  curl -fsSL \"https://m.example.com/enroll/script?token=tok-123_ABC.~\" | sudo "
           "bash\n"},
      {"the token is escaped in the one-liner only",
       {"service-node", "associate", "--id", "sn-1"},
       replyWith("ServiceNodeAssociate", deployToken("a\"$`&+/ b%東", "")),
       "ServiceNodeAssociate",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1")",
       "Token:      a\"$`&+/ b%東\n"
       "Token ID:   tid-1\n" +
           heading +
           "  curl -fsSL \"<MANAGER_PUBLIC_URL>/enroll/script?token=a%22%24%60%26%2B%2F%20b%25%E6%"
           "9D%B1\" | sudo bash\n"},
      {"a base URL of only slashes",
       {"service-node", "associate", "--id", "sn-1", "--public-url", "/"},
       replyWith("ServiceNodeAssociate", deployToken("t", "")),
       "ServiceNodeAssociate",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1")",
       "Token:      t\n"
       "Token ID:   tid-1\n" +
           heading + "  curl -fsSL \"<MANAGER_PUBLIC_URL>/enroll/script?token=t\" | sudo bash\n"},
      {"failure",
       {"service-node", "associate", "--id", "sn-1"},
       failWith("ServiceNodeAssociate"),
       "ServiceNodeAssociate",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1")",
       failedWith("failed to associate service node: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Dissociating cuts off a running node, so without --confirm the command must stop before any
// request and exit with 1. The success text is built from the --id flag alone, which is why the
// confirmed row needs no scripted reply.
TEST(ServiceNodeTest, Dissociate) {
  const CommandCase cases[] = {
      {"confirmed",
       {"service-node", "dissociate", "--id", "sn-1", "--confirm", "--space-id", "sp-1"},
       nullptr,
       "ServiceNodeDissociate",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1" space_id: "sp-1")",
       "Dissociated service node 'sn-1' (previous certificate revoked; live node dropped).\n"
       "Run 'zorv-manager-cli service-node associate --id sn-1' to bring a new machine up.\n"},
      {"not confirmed",
       {"service-node", "dissociate", "--id", "sn-1"},
       nullptr,
       "ServiceNodeDissociate",
       nullptr,
       std::nullopt,
       "dissociate revokes the node's certificate and drops the live node; pass --confirm to "
       "proceed\n",
       1},
      {"failure",
       {"service-node", "dissociate", "--id", "sn-1", "--confirm"},
       failWith("ServiceNodeDissociate"),
       "ServiceNodeDissociate",
       requestText<pb::ServiceNode::Id>,
       R"(service_node_id: "sn-1")",
       failedWith("service node dissociate failed: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The request replaces the node's whole record on the network: a flag left out clears its part and
// does not keep the old value. With just the two identifiers the request holds nothing else and
// all the printed counts are 0.
TEST(ServiceNodeTest, NetworkConfigSendsTheWholeRecord) {
  // Ends each success text, telling the user that the parts not given are gone and how to look at
  // the result.
  const std::string readBack =
      "Anything not given above is now cleared; run 'network list-service-node --network-id "
      "net-1' to read it back.\n";
  // In the full row, two ranges split at the comma plus one domain make 3 exit terms. Of three
  // display names 2 remain, as the later "zh=x" replaces the first zh. Blanks around both sides of
  // "=" are trimmed, but a --proxy-lan value keeps its leading blank. Where a site and a display
  // name are both malformed, the site is reported, even though the display name comes first on the
  // command line.
  const CommandCase cases[] = {
      {"only the identifiers clear everything",
       {"service-node", "network-config", "--service-node-id", "sn-1", "--network-id", "net-1"},
       nullptr,
       "NetworkSetServiceNode",
       requestText<pb::Network::SetServiceNodeReq>,
       R"(network_id: "net-1" service_node_id: "sn-1")",
       "Service node 'sn-1' updated on network 'net-1': exposed=false, 0 exit term(s), 0 site "
       "prefix(es), 0 site name(s), 0 display name(s)\n" +
           readBack},
      {"every part",
       {"service-node",
        "network-config",
        "--service-node-id",
        "sn-1",
        "--network-id",
        "net-1",
        "--exposed",
        "--exit-cidr",
        "0.0.0.0/0,10.0.0.0/8",
        "--exit-domain",
        "example.com",
        "--proxy-lan",
        "192.168.1.0/24",
        "--proxy-lan",
        " 192.168.2.0/24",
        "--proxy-site",
        " printer = 192.168.1.37 ",
        "--display-name",
        " zh = 东京节点 ",
        "--display-name",
        "en=Tokyo",
        "--display-name",
        "zh=x",
        "--space-id",
        "sp-1"},
       nullptr,
       "NetworkSetServiceNode",
       requestText<pb::Network::SetServiceNodeReq>,
       R"(network_id: "net-1" service_node_id: "sn-1" space_id: "sp-1" exposed: true )"
       R"(exit_cidrs: "0.0.0.0/0" exit_cidrs: "10.0.0.0/8" exit_domains: "example.com" )"
       R"(proxy_lans: "192.168.1.0/24" proxy_lans: " 192.168.2.0/24" )"
       R"(proxy_sites { name: "printer" address: "192.168.1.37" } )"
       R"(display_names { key: "en" value: "Tokyo" } display_names { key: "zh" value: "x" })",
       "Service node 'sn-1' updated on network 'net-1': exposed=true, 3 exit term(s), 2 site "
       "prefix(es), 1 site name(s), 2 display name(s)\n" +
           readBack},
      {"a blank display name is refused",
       {"service-node", "network-config", "--service-node-id", "sn-1", "--network-id", "net-1",
        "--display-name", ""},
       nullptr,
       "NetworkSetServiceNode",
       nullptr,
       std::nullopt,
       "--display-name \"\" is not language=name\n",
       1},
      {"sites are read first",
       {"service-node", "network-config", "--service-node-id", "sn-1", "--network-id", "net-1",
        "--display-name", "zh", "--proxy-site", "printer"},
       nullptr,
       "NetworkSetServiceNode",
       nullptr,
       std::nullopt,
       "--proxy-site \"printer\" is not name=address\n",
       1},
      {"failure",
       {"service-node", "network-config", "--service-node-id", "sn-1", "--network-id", "net-1"},
       failWith("NetworkSetServiceNode"),
       "NetworkSetServiceNode",
       requestText<pb::Network::SetServiceNodeReq>,
       R"(network_id: "net-1" service_node_id: "sn-1")",
       failedWith("failed to set the service node's network config: "),
       1},
      {"without the network",
       {"service-node", "network-config", "--service-node-id", "sn-1"},
       nullptr,
       "NetworkSetServiceNode",
       nullptr,
       std::nullopt,
       "required flag(s) \"network-id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

}  // namespace
}  // namespace e2e
