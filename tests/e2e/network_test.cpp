// The network commands: create, delete, update, info, list, and the service nodes of a network
// (list-service-node, add, remove).

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// Protobuf text of the two fields that create sends when neither --encryption nor --tunnel-type is
// given. It is appended to the expected request of such rows, so it has to follow the fields that
// come before encryption in the request text.
constexpr const char* kDefaults = R"(encryption: "chacha20-poly1305" tunnel_type: "wireguard")";

// List flags add up in command-line order, whatever alias is used, and split at commas without
// trimming: "a,b", "c" and "d" give four prefixes, while the second proxy domain keeps its leading
// space. A name server splits at the first =, so "a=b=c" gives domain "a" and ip "b=c", and "="
// gives a record with both parts empty. Display names form a map: of zh=x and zh=y the later wins,
// and " en = Office" keeps its spaces on both sides.
TEST(NetworkTest, Create) {
  // A row gives the arguments, a script for the fake manager or nullptr, the method, the request
  // expected as protobuf text and the output; a failing row ends with exit code 1. Where the
  // arguments are refused before a request is sent, nullptr and std::nullopt take the place of the
  // request. In the expected text Chinese characters are octal UTF-8 bytes, three per character
  // (\345\212\236 is the first of 办公网), whereas the output carries them as they are.
  const CommandCase cases[] = {
      {"legacy flag name for the routed prefixes",
       {"network", "create", "--name", "n", "--routed-network", "10.0.0.0/8"},
       nullptr,
       "NetworkCreate",
       requestText<pb::Network::CreateReq>,
       std::string(R"(network_name: "n" proxy_cidrs: "10.0.0.0/8" )") + kDefaults,
       "Successfully created new network named 'n'\n"},
      {"every flag",
       {"network",
        "create",
        "--name",
        "办公网",
        "-r",
        "a,b",
        "-r",
        "c",
        "--routed-networks",
        "d",
        "--proxy-domain",
        "*.corp.example.com, lab.example.com",
        "--name-servers",
        "a=b=c",
        "--name-servers",
        "=",
        "--display-name",
        "  ",
        "--display-name",
        "zh=x",
        "--display-name",
        "zh=y",
        "--display-name",
        " en = Office",
        "--space-id",
        "sp-1",
        "--tunnel-type",
        "ssh",
        "--encryption",
        "aes-256-gcm",
        "--enable-auto-select"},
       nullptr,
       "NetworkCreate",
       requestText<pb::Network::CreateReq>,
       R"(network_name: "\345\212\236\345\205\254\347\275\221" space_id: "sp-1" )"
       R"(proxy_cidrs: "a" proxy_cidrs: "b" proxy_cidrs: "c" proxy_cidrs: "d" )"
       R"(proxy_domains: "*.corp.example.com" proxy_domains: " lab.example.com" )"
       R"(dns { domain: "a" ip: "b=c" } dns { } encryption: "aes-256-gcm" tunnel_type: "ssh" )"
       R"(display_names { key: " en " value: " Office" } display_names { key: "zh" value: "y" } )"
       R"(enable_auto_select: true)",
       "Successfully created new network named '办公网'\n"},
      {"a record without =",
       {"network", "create", "--name", "n", "--name-servers", "nas", "--display-name", "zh"},
       nullptr,
       "NetworkCreate",
       nullptr,
       std::nullopt,
       "invalid --name-servers entry \"nas\": expected domain=ip\n",
       1},
      {"an empty record",
       {"network", "create", "--name", "n", "--name-servers", ""},
       nullptr,
       "NetworkCreate",
       nullptr,
       std::nullopt,
       "invalid --name-servers entry \"\": expected domain=ip\n",
       1},
      {"a display name without =",
       {"network", "create", "--name", "n", "--name-servers", "nas=1.2.3.4", "--display-name",
        "办公网\t"},
       nullptr,
       "NetworkCreate",
       nullptr,
       std::nullopt,
       "invalid --display-name entry \"办公网\\t\": expected language=name\n",
       1},
      {"failure",
       {"network", "create", "--name", "n"},
       failWith("NetworkCreate"),
       "NetworkCreate",
       requestText<pb::Network::CreateReq>,
       std::string(R"(network_name: "n" )") + kDefaults,
       failedWith("network creation failed: "),
       1},
      {"without a name",
       {"network", "create", "-r", "10.0.0.0/8"},
       nullptr,
       "NetworkCreate",
       nullptr,
       std::nullopt,
       "required flag(s) \"name\" not set\n",
       1},
  };
  // A blank --display-name, such as two spaces, is skipped, but an empty --name-servers entry is
  // refused because it has no = to split at. The error message quotes the entry with its tab
  // escaped, so the tab after the display name appears as a backslash and a t, while the Chinese
  // text before it stays readable.
  for (const CommandCase& c : cases) runCase(c);
}

// Delete succeeds although no stored network is scripted: unlike update, it does not depend on
// finding the ID in a list first.
TEST(NetworkTest, Delete) {
  // The second row leaves out --space-id, and space_id is then absent from the request text,
  // because protobuf text leaves out fields at their default. A missing --id is refused with no
  // request expected, and the manager's own refusal is shown behind the prefix "network delete
  // failed: ".
  const CommandCase cases[] = {
      {"delete",
       {"network", "delete", "--id", "net-1", "--space-id", "sp-1"},
       nullptr,
       "NetworkDelete",
       requestText<pb::Network::Id>,
       R"(network_id: "net-1" space_id: "sp-1")",
       "Successfully deleted network 'net-1'\n"},
      {"failure",
       {"network", "delete", "--id", "net-1"},
       failWith("NetworkDelete"),
       "NetworkDelete",
       requestText<pb::Network::Id>,
       R"(network_id: "net-1")",
       failedWith("network delete failed: "),
       1},
      {"without an ID",
       {"network", "delete"},
       nullptr,
       "NetworkDelete",
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// A stored network with something in every field the update keeps.
pb::Network::Info storedNetwork(const std::string& id) {
  // Returned by value, so a caller can change its copy, as networksStored does with the names,
  // without touching another one. The ID is a parameter so that two entries of a list can share
  // it.
  pb::Network::Info n;
  n.set_network_id(id);
  n.set_network_name("office");
  n.set_space_id("sp-1");
  n.add_proxy_cidrs("10.0.0.0/8");
  n.add_proxy_domains("*.corp.example.com");
  pb::Network::Dns* dns = n.add_dns();
  dns->set_domain("nas.lan");
  dns->set_ip("192.168.1.10");
  n.set_encryption("aes-256-gcm");
  n.set_tunnel_type("wireguard");
  (*n.mutable_display_names())["zh"] = "办公网";
  // Protobuf text leaves out a false bool, so the stored value has to be true for a lost field to
  // show up in the update request.
  n.set_enable_auto_select(true);
  return n;
}

// Three networks whose order matters to the lookup by ID. "X2" stands before "X", so a match on
// the beginning of the ID would pick the wrong one, and "X" occurs twice, so taking the last match
// would give "second". The expected answer is the first exact match, the network renamed "lab".
std::function<void(FakeManager&)> networksStored() {
  pb::Network::List list;
  *list.add_networks() = storedNetwork("X2");
  *list.add_networks() = storedNetwork("X");
  // Index 1 is the first of the two entries with ID "X". The name is what tells it from the other
  // "X" in an update request, since their remaining fields are equal.
  list.mutable_networks(1)->set_network_name("lab");
  *list.add_networks() = storedNetwork("X");
  list.mutable_networks(2)->set_network_name("second");
  // The list is scripted for NetworkList, the method that both update and info use to find a
  // network.
  return replyWith("NetworkList", list);
}

// Update takes the first network with the given ID from the list, lays the given flags over its
// fields and sends the result as a whole record. What counts is whether a flag was given, not
// whether it has a value: -r "" sends no prefixes, while leaving -r out sends the stored ones. A
// network that is not found, or an entry that cannot be split, stops the command before
// NetworkUpdate.
TEST(NetworkTest, UpdateKeepsWhatIsNotGiven) {
  // The stored fields that come between the name and tunnel_type in the request text. The tunnel
  // type is not part of this string because one row changes it, and the display names sit in a
  // string of their own because they follow it.
  const std::string kept =
      R"(proxy_cidrs: "10.0.0.0/8" proxy_domains: "*.corp.example.com" )"
      R"(dns { domain: "nas.lan" ip: "192.168.1.10" } encryption: "aes-256-gcm" )";
  const std::string keptNames =
      R"(display_names { key: "zh" value: "\345\212\236\345\205\254\347\275\221" } )";
  // space_id comes from the flag: the stored network has "sp-1", yet rows without --space-id send
  // none. A list flag replaces the stored list, so h=1 and g=2 push out nas.lan, and en=Office
  // pushes out the zh name. Proxy domains are trimmed and empty pieces dropped here, so " a , ,b"
  // gives "a" and "b", whereas create keeps the spaces. When a name server and a display name are
  // both bad, the name server is the one reported.
  const CommandCase cases[] = {
      {"only the tunnel type",
       {"network", "update", "--id", "X", "--tunnel-type", "ssh", "--space-id", "sp-1"},
       networksStored(),
       "NetworkUpdate",
       requestText<pb::Network::UpdateReq>,
       R"(network_id: "X" space_id: "sp-1" network_name: "lab" )" + kept +
           R"(tunnel_type: "ssh" )" + keptNames + "enable_auto_select: true",
       "Network updated successfully.\n"},
      {"every flag given empty clears",
       {"network", "update", "--id", "X", "-n", "", "-r", "", "--display-name", "",
        "--proxy-domain", "", "--encryption-algo", "", "--tunnel-type", "",
        "--enable-auto-select=false"},
       networksStored(),
       "NetworkUpdate",
       requestText<pb::Network::UpdateReq>,
       R"(network_id: "X" dns { domain: "nas.lan" ip: "192.168.1.10" })",
       "Network updated successfully.\n"},
      {"new values",
       {"network", "update", "--id", "X", "--name", "new", "--routed-networks", "a,b",
        "--name-servers", "h=1", "--name-servers", "g=2", "--display-name", "en=Office",
        "--proxy-domain", " a , ,b", "--encryption-algo", "chacha20-poly1305"},
       networksStored(),
       "NetworkUpdate",
       requestText<pb::Network::UpdateReq>,
       R"(network_id: "X" network_name: "new" proxy_cidrs: "a" proxy_cidrs: "b" )"
       R"(proxy_domains: "a" proxy_domains: "b" dns { domain: "h" ip: "1" } )"
       R"(dns { domain: "g" ip: "2" } encryption: "chacha20-poly1305" tunnel_type: "wireguard" )"
       R"(display_names { key: "en" value: "Office" } enable_auto_select: true)",
       "Network updated successfully.\n"},
      {"not on the first page",
       {"network", "update", "--id", "x", "--name", "n"},
       networksStored(),
       "NetworkUpdate",
       nullptr,
       std::nullopt,
       "network with ID 'x' not found\n",
       1},
      {"a bad record is found after the lookup",
       {"network", "update", "--id", "X", "--name-servers", "nas", "--display-name", "zh"},
       networksStored(),
       "NetworkUpdate",
       nullptr,
       std::nullopt,
       "invalid --name-servers entry \"nas\": expected domain=ip\n",
       1},
      {"a bad display name",
       {"network", "update", "--id", "X", "--display-name", "zh"},
       networksStored(),
       "NetworkUpdate",
       nullptr,
       std::nullopt,
       "invalid --display-name entry \"zh\": expected language=name\n",
       1},
      {"the lookup fails",
       {"network", "update", "--id", "X", "--name", "n"},
       failWith("NetworkList"),
       "NetworkUpdate",
       nullptr,
       std::nullopt,
       failedWith("failed to list networks for validation: "),
       1},
      {"the update fails",
       {"network", "update", "--id", "X", "--enable-auto-select"},
       [](FakeManager& m) {
         // Both scripts are needed. Without the stored list the lookup would get an empty answer,
         // and the command would stop with "not found" before it reached NetworkUpdate.
         networksStored()(m);
         failWith("NetworkUpdate")(m);
       },
       "NetworkUpdate",
       requestText<pb::Network::UpdateReq>,
       R"(network_id: "X" network_name: "lab" )" + kept + R"(tunnel_type: "wireguard" )" +
           keptNames + "enable_auto_select: true",
       failedWith("failed to update network: "),
       1},
      {"without an ID",
       {"network", "update", "--name", "n"},
       nullptr,
       "NetworkList",
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  // The row without --id names NetworkList rather than NetworkUpdate, so it covers the earlier of
  // the two calls: the missing flag has to be refused before the lookup too. The row for "x" finds
  // nothing although "X" is stored, since IDs are compared with their case.
  for (const CommandCase& c : cases) runCase(c);
}

// Both commands find their network by reading one page of 1000 and searching it themselves, and
// --space-id is passed on in that request. The update here gives no field to change and still
// succeeds.
TEST(NetworkTest, UpdateAndInfoReadTheFirstThousand) {
  for (const auto& args :
       {std::vector<std::string>{"network", "update", "--id", "X", "--space-id", "sp-9"},
        std::vector<std::string>{"network", "info", "-n", "lab", "--space-id", "sp-9"}}) {
    // A new session for each command, so the lookup counted below belongs to that command alone.
    Session s;
    networksStored()(s.manager);
    const ProcessResult r = s.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const auto lookups = s.requests<pb::Network::ListReq>("NetworkList");
    // Exactly one lookup means that no further page is asked for, so a network beyond the first
    // thousand counts as not found. ASSERT rather than EXPECT, because the next line reads
    // lookups[0].
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(textOf(lookups[0]), R"(page: 1 page_size: 1000 space_id: "sp-9")");
  }
}

// The reply holds two networks that share the name "N" and differ in how much is filled in, so one
// list serves the checks of both matching and layout.
TEST(NetworkTest, Info) {
  pb::Network::List full;
  pb::Network::Info* n = full.add_networks();
  *n = storedNetwork("net-1");
  n->set_network_name("N");
  n->add_proxy_cidrs("192.168.1.0/24");
  n->add_proxy_cidrs("10.0.0.0/8");
  n->add_proxy_domains("*.corp.example.com");
  n->add_proxy_domains("lab.example.com");
  pb::Network::Dns* dns = n->add_dns();
  dns->set_domain("nas.lan");
  dns->set_ip("192.168.1.10");
  (*n->mutable_display_names())["en"] = "Office";
  // Just the ID, name and tunnel type are set, so the remaining lines show what info prints for an
  // unset field.
  pb::Network::Info* bare = full.add_networks();
  bare->set_network_id("net-2");
  bare->set_network_name("N");
  bare->set_tunnel_type("ssh");

  // Display names are printed in key order, en before zh, although zh was set first. An
  // auto-select value of true reads "shown".
  const std::string fullText =
      "ID:              net-1\n"
      "Name:            N\n"
      "Display Names:   en=Office,zh=办公网\n"
      "Proxy Domains:   *.corp.example.com,lab.example.com\n"
      "Routed Networks: 10.0.0.0/8,192.168.1.0/24\n"
      "DNS Upstreams:   nas.lan=192.168.1.10,nas.lan=192.168.1.10\n"
      "Tunnel Type:     wireguard\n"
      "Encryption:      aes-256-gcm\n"
      "Auto Select:     shown\n";
  // Unset display names, domains, prefixes and DNS records print N/A, but an unset encryption
  // prints nothing after its label, so that line ends in the padding spaces.
  const std::string bareText =
      "ID:              net-2\n"
      "Name:            N\n"
      "Display Names:   N/A\n"
      "Proxy Domains:   N/A\n"
      "Routed Networks: N/A\n"
      "DNS Upstreams:   N/A\n"
      "Tunnel Type:     ssh\n"
      "Encryption:      \n"
      "Auto Select:     hidden\n";
  // Neither the ID nor the name is part of the request: the manager sends its list and the program
  // does the matching. One text therefore serves the rows that get as far as the lookup.
  const std::string lookup = R"(page: 1 page_size: 1000)";
  // With both --id net-2 and -n N, the list is searched for the first network that matches either,
  // so net-1, which comes first and matches by name, wins over the exact ID further down. An ID
  // made of spaces and a tab counts as not given, which leaves nothing to search for and is
  // refused before the lookup.
  const CommandCase cases[] = {
      {"by ID",
       {"network", "info", "--id", "net-2"},
       replyWith("NetworkList", full),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       lookup,
       bareText},
      {"by name: the first in server order",
       {"network", "info", "--name", "N"},
       replyWith("NetworkList", full),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       lookup,
       fullText},
      {"the first that matches either",
       {"network", "info", "--id", "net-2", "-n", "N"},
       replyWith("NetworkList", full),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       lookup,
       fullText},
      {"names compare exactly",
       {"network", "info", "--name", "n"},
       replyWith("NetworkList", full),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       lookup,
       "network not found\n",
       1},
      {"an ID of spaces and no name",
       {"network", "info", "--id", " \t "},
       nullptr,
       "NetworkList",
       nullptr,
       std::nullopt,
       "either --id or --name is required\n",
       1},
      {"failure",
       {"network", "info", "--id", "net-1"},
       failWith("NetworkList"),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       lookup,
       failedWith("failed to list networks: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// A network takes as many lines as the longer of its prefix and DNS lists; the single-valued
// columns are filled on its first line. n1 has three distinct prefixes and one record, so it takes
// three lines; n2 has no prefix and two records, so it takes two.
TEST(NetworkTest, ListGivesEveryPrefixAndRecordItsOwnLine) {
  pb::Network::List page;
  // The heading uses this total rather than the number of networks sent: 3 networks arrive, but 41
  // is printed, and at 20 a page that makes the 3 pages of the footer.
  page.set_total(41);
  page.set_page(1);
  page.set_page_size(20);
  pb::Network::Info* office = page.add_networks();
  office->set_network_id("n1");
  office->set_network_name("office");
  office->set_tunnel_type("wireguard");
  for (const char* cidr : {"10.0.0.0/8", "10.0.0.0/8", "192.168.1.0/24", "172.16.0.0/12"}) {
    office->add_proxy_cidrs(cidr);
  }
  pb::Network::Dns* dns = office->add_dns();
  dns->set_domain("nas.lan");
  dns->set_ip("192.168.1.10");
  office->set_available_service_nodes(2);
  office->set_total_service_nodes(3);
  office->set_encryption("chacha20-poly1305");
  // Column widths count display columns, not bytes or characters: the three characters take two
  // columns each, 6 in all, the same as "office", so the next column starts two spaces later in
  // both rows.
  pb::Network::Info* cjk = page.add_networks();
  cjk->set_network_id("n2");
  cjk->set_network_name("办公网");
  cjk->set_tunnel_type("ssh");
  for (const char* ip : {"1", "2"}) {
    pb::Network::Dns* record = cjk->add_dns();
    // Wrapped in std::string so that == compares the text; a bare pointer compared with a literal
    // would be compared by address. The records come out as a=1 and b=2.
    record->set_domain(std::string(ip) == "1" ? "a" : "b");
    record->set_ip(ip);
  }
  cjk->set_encryption("aes-256-gcm");
  pb::Network::Info* lab = page.add_networks();
  lab->set_network_id("n3");
  lab->set_network_name("lab");
  lab->set_tunnel_type("wireguard");
  // One prefix and no DNS record. The missing record shows N/A, while the missing prefix of n2
  // above leaves its cell blank.
  lab->add_proxy_cidrs("10.1.0.0/16");
  lab->set_available_service_nodes(1);
  lab->set_total_service_nodes(1);
  lab->set_encryption("chacha20-poly1305");

  // --name is sent as the request's keyword and the program does not filter again: none of the
  // three names contains "temp", yet they are printed. Cells are padded up to the last column,
  // which is why the continuation lines of n1 end in spaces; these are part of the expected text.
  const CommandCase c = {
      "three networks",
      {"network", "list", "--name", "temp", "--space-id", "sp-1"},
      replyWith("NetworkList", page),
      "NetworkList",
      requestText<pb::Network::ListReq>,
      R"(page: 1 page_size: 20 keyword: "temp" space_id: "sp-1")",
      "\nTotal Networks: 41\n\n"
      "ID  NAME    TUNNEL TYPE  ROUTED NETWORKS  SERVICE NODES  ENCRYPTION         DNS UPSTREAMS\n"
      "--  ----    -----------  ---------------  -------------  ----------         -------------\n"
      "n1  office  wireguard    10.0.0.0/8       2/3            chacha20-poly1305  "
      "nas.lan=192.168.1.10\n"
      "                         192.168.1.0/24                                     \n"
      "                         172.16.0.0/12                                      \n"
      "n2  办公网  ssh                           0/0            aes-256-gcm        a=1\n"
      "                                                                            b=2\n"
      "n3  lab     wireguard    10.1.0.0/16      1/1            chacha20-poly1305  N/A\n"
      "\nPage 1 of 3 (Page Size: 20)\n"};
  runCase(c);
}

// Page and page size are cut to 32 bits first and checked afterwards; a value below 1 then becomes
// page 1 or size 20. In the footer the page and page size come from the reply, while the number of
// pages is the total divided by the requested size, rounded up: 15 at 7 gives 3, although the
// reply says page 9 and size 8.
TEST(NetworkTest, ListPaging) {
  // Builds a reply with counts but no networks, so the rows that use it differ in the paging lines
  // and not in the table.
  auto answering = [](int32_t total, int32_t page, int32_t pageSize) {
    pb::Network::List list;
    list.set_total(total);
    list.set_page(page);
    list.set_page_size(pageSize);
    return replyWith("NetworkList", list);
  };
  // With no rows the columns are as wide as their headings.
  const std::string emptyTable =
      "ID  NAME  TUNNEL TYPE  ROUTED NETWORKS  SERVICE NODES  ENCRYPTION  DNS UPSTREAMS\n"
      "--  ----  -----------  ---------------  -------------  ----------  -------------\n";
  // Captures emptyTable by reference, which holds because both live until the end of the test.
  // Total and footer are passed as text, so the rows spell out the expected numbers instead of
  // computing them.
  auto output = [&emptyTable](const std::string& total, const std::string& footer) {
    return "\nTotal Networks: " + total + "\n\n" + emptyTable + "\n" + footer + "\n";
  };
  // 4294967296 is 2 to the 32nd, so its low half is 0 and the size falls back to 20; 0xffffffff
  // becomes -1 and does the same, while page 4294967298 becomes 2. With total and size both
  // 2147483647, rounding up by adding size - 1 would reach 4294967293, beyond a 32-bit int, and
  // the expected count is still 1. In the first row no reply is scripted, so the counts are zero
  // and the footer reads 0 of 0.
  const CommandCase cases[] = {
      {"nothing at all",
       {"network", "list"},
       nullptr,
       "NetworkList",
       requestText<pb::Network::ListReq>,
       "page: 1 page_size: 20",
       output("0", "Page 0 of 0 (Page Size: 0)")},
      {"pages below 1 are corrected",
       {"network", "list", "--page", "0", "--page-size", "-1"},
       answering(41, 1, 20),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       "page: 1 page_size: 20",
       output("41", "Page 1 of 3 (Page Size: 20)")},
      {"a page size whose low 32 bits are 0",
       {"network", "list", "--page-size", "4294967296"},
       answering(41, 1, 20),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       "page: 1 page_size: 20",
       output("41", "Page 1 of 3 (Page Size: 20)")},
      {"a page size whose low 32 bits are negative",
       {"network", "list", "--page-size", "0xffffffff", "--page", "4294967298"},
       answering(41, 2, 20),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       "page: 2 page_size: 20",
       output("41", "Page 2 of 3 (Page Size: 20)")},
      {"the largest total and page size",
       {"network", "list", "--page-size", "2147483647"},
       answering(2147483647, 1, 2147483647),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       "page: 1 page_size: 2147483647",
       output("2147483647", "Page 1 of 1 (Page Size: 2147483647)")},
      {"the page echoed by the server",
       {"network", "list", "--page", "3", "--page-size", "7"},
       answering(15, 9, 8),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       "page: 3 page_size: 7",
       output("15", "Page 9 of 3 (Page Size: 8)")},
      {"failure",
       {"network", "list"},
       failWith("NetworkList"),
       "NetworkList",
       requestText<pb::Network::ListReq>,
       "page: 1 page_size: 20",
       failedWith("failed to get network list: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The count in the heading is the number of nodes in the reply, as no total is set. In this
// command -n stands for --network-id, not for a name as in update and info.
TEST(NetworkTest, ListServiceNodes) {
  pb::Network::ServiceNodeList nodes;
  pb::Network::ServiceNodeList::Info* edge = nodes.add_service_nodes();
  edge->set_service_node_id("sn-1");
  edge->mutable_config()->set_service_node_name("edge-东京");
  edge->mutable_config()->set_public_ip("203.0.113.7");
  // State 5 is printed as "running"; a number the program has no name for, such as 9 on the second
  // node, is shown as unknown(9) rather than refused.
  edge->set_state(5);
  edge->set_online(true);
  edge->set_ports(3);
  edge->set_exposed(true);
  // Exit prefixes and exit domains share the column EXIT SCOPE, prefixes first; with neither, it
  // reads None.
  edge->add_exit_cidrs("0.0.0.0/0");
  edge->add_exit_domains("example.com");
  (*edge->mutable_display_names())["zh"] = "东京";
  (*edge->mutable_display_names())["en"] = "Tokyo";
  // config is not touched here, so the name and public IP read as empty and show N/A. The unset
  // bools and port count show Offline, No and 0.
  pb::Network::ServiceNodeList::Info* bare = nodes.add_service_nodes();
  bare->set_service_node_id("sn-2");
  bare->set_state(9);

  // Without nodes the table is left out and just the count is printed, unlike network list, which
  // keeps its headings. Display names come out in key order, en before zh.
  const CommandCase cases[] = {
      {"two nodes",
       {"network", "list-service-node", "-n", "net-1", "--keyword", "edge", "--space-id", "sp-1"},
       replyWith("ListServiceNodesUnderNetwork", nodes),
       "ListServiceNodesUnderNetwork",
       requestText<pb::Network::ListServiceNodeReq>,
       R"(network_id: "net-1" keyword: "edge" space_id: "sp-1")",
       "\nService Nodes in Network: 2\n\n"
       "ID    NAME       PUBLIC IP    STATE       ONLINE   PORTS  EXPOSED  EXIT SCOPE             "
       "DISPLAY NAMES\n"
       "--    ----       ---------    -----       ------   -----  -------  ----------             "
       "-------------\n"
       "sn-1  edge-东京  203.0.113.7  running     Online   3      Yes      0.0.0.0/0,example.com  "
       "en=Tokyo,zh=东京\n"
       "sn-2  N/A        N/A          unknown(9)  Offline  0      No       None                   "
       "N/A\n"},
      {"no node",
       {"network", "list-service-node", "--network-id", "net-1"},
       nullptr,
       "ListServiceNodesUnderNetwork",
       requestText<pb::Network::ListServiceNodeReq>,
       R"(network_id: "net-1")",
       "\nService Nodes in Network: 0\n\n"},
      {"failure",
       {"network", "list-service-node", "-n", "net-1"},
       failWith("ListServiceNodesUnderNetwork"),
       "ListServiceNodesUnderNetwork",
       requestText<pb::Network::ListServiceNodeReq>,
       R"(network_id: "net-1")",
       failedWith("failed to list service nodes under network: "),
       1},
      {"without the network",
       {"network", "list-service-node"},
       nullptr,
       "ListServiceNodesUnderNetwork",
       nullptr,
       std::nullopt,
       "required flag(s) \"network-id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Add sends exposed: true unless --no-expose is given. A false bool disappears from protobuf text,
// so the withheld row is recognised by the missing field and by the longer success message.
TEST(NetworkTest, AddAndRemove) {
  const CommandCase cases[] = {
      {"offered to clients by default",
       {"network", "add", "-n", "net-1", "-s", "sn-1"},
       nullptr,
       "ServiceNodeAddNetwork",
       requestText<pb::ServiceNode::AddNetworkReq>,
       R"(service_node_id: "sn-1" network_id: "net-1" exposed: true)",
       "Successfully added Service Node 'sn-1' to Network 'net-1'\n"},
      {"the whole record, withheld",
       {"network",
        "add",
        "--network-id",
        "net-1",
        "--service-node-id",
        "sn-1",
        "--no-expose",
        "--exit-cidr",
        "0.0.0.0/0,10.0.0.0/8",
        "--exit-cidr",
        " ::/0",
        "--exit-domain",
        "example.com",
        "--proxy-lan",
        "192.168.1.0/24",
        "--proxy-lan",
        "192.168.2.0/24",
        "--proxy-site",
        " printer = 192.168.1.37 ",
        "--proxy-site",
        "nas=192.168.2.10",
        "--display-name",
        "",
        "--display-name",
        "zh=东京节点",
        "--display-name",
        " en=Tokyo ",
        "--space-id",
        "sp-1"},
       nullptr,
       "ServiceNodeAddNetwork",
       requestText<pb::ServiceNode::AddNetworkReq>,
       R"(service_node_id: "sn-1" network_id: "net-1" space_id: "sp-1" )"
       R"(exit_cidrs: "0.0.0.0/0" exit_cidrs: "10.0.0.0/8" exit_cidrs: " ::/0" )"
       R"(exit_domains: "example.com" proxy_lans: "192.168.1.0/24" proxy_lans: "192.168.2.0/24" )"
       R"(proxy_sites { name: "printer" address: "192.168.1.37" } )"
       R"(proxy_sites { name: "nas" address: "192.168.2.10" } )"
       R"(display_names { key: " en" value: "Tokyo " } )"
       R"(display_names { key: "zh" value: "\344\270\234\344\272\254\350\212\202\347\202\271" })",
       "Successfully added Service Node 'sn-1' to Network 'net-1' (not offered to clients; use "
       "'service-node network-config --exposed' to offer it)\n"},
      {"display names are read first",
       {"network", "add", "-n", "net-1", "-s", "sn-1", "--proxy-site", "printer", "--display-name",
        "zh"},
       nullptr,
       "ServiceNodeAddNetwork",
       nullptr,
       std::nullopt,
       "invalid --display-name entry \"zh\": expected language=name\n",
       1},
      {"a site without an address",
       {"network", "add", "-n", "net-1", "-s", "sn-1", "--proxy-site", "printer"},
       nullptr,
       "ServiceNodeAddNetwork",
       nullptr,
       std::nullopt,
       "--proxy-site \"printer\" is not name=address\n",
       1},
      {"add failure",
       {"network", "add", "-n", "net-1", "-s", "sn-1"},
       failWith("ServiceNodeAddNetwork"),
       "ServiceNodeAddNetwork",
       requestText<pb::ServiceNode::AddNetworkReq>,
       R"(service_node_id: "sn-1" network_id: "net-1" exposed: true)",
       failedWith("network add service node failed: "),
       1},
      {"add without the node",
       {"network", "add", "-n", "net-1"},
       nullptr,
       "ServiceNodeAddNetwork",
       nullptr,
       std::nullopt,
       "required flag(s) \"service-node-id\" not set\n",
       1},
      {"remove",
       {"network", "remove", "-n", "net-1", "-s", "sn-1", "--space-id", "sp-1"},
       nullptr,
       "ServiceNodeDeleteNetwork",
       requestText<pb::ServiceNode::RemoveNetworkReq>,
       R"(service_node_id: "sn-1" network_id: "net-1" space_id: "sp-1")",
       "Successfully removed Service Node 'sn-1' from Network 'net-1'\n"},
      {"remove failure",
       {"network", "remove", "--network-id", "net-1", "--service-node-id", "sn-1"},
       failWith("ServiceNodeDeleteNetwork"),
       "ServiceNodeDeleteNetwork",
       requestText<pb::ServiceNode::RemoveNetworkReq>,
       R"(service_node_id: "sn-1" network_id: "net-1")",
       failedWith("network delete service node failed: "),
       1},
      {"remove without anything",
       {"network", "remove"},
       nullptr,
       "ServiceNodeDeleteNetwork",
       nullptr,
       std::nullopt,
       "required flag(s) \"network-id\", \"service-node-id\" not set\n",
       1},
  };
  // With a bad display name and a bad site together, the display name is reported, so changing the
  // order of reading would change the message. Missing required flags are reported together:
  // remove without arguments names both in one line.
  for (const CommandCase& c : cases) runCase(c);
}

}  // namespace
}  // namespace e2e
