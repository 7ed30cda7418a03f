// Wire-level checks of the service schema. The expected bytes are worked out by hand from the
// field numbers and types the manager expects, so a renumbered field, a wrong scalar type or a
// lost nesting level shows up here as a byte difference rather than as a silent mismatch with
// the server.
//
// Tag arithmetic used in the comments: tag = (field number << 3) | wire type, written as a
// varint; wire types are 0 varint, 1 fixed 64-bit, 2 length-delimited. Negative int32 and int64
// values are sign-extended to 64 bits and always take ten varint bytes.

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manager/web-manager/api.grpc.pb.h"
#include "manager/web-manager/message.pb.h"

namespace {

namespace wm = manager::v25::web_manager;

// Raw bytes from a list of octets.
std::string wire(std::initializer_list<int> octets) {
  std::string out;
  for (int b : octets) out.push_back(static_cast<char>(b));
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Ten-byte varint of -1 as int32 or int64.
const std::string kMinusOne = wire({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});

struct EncodeCase {
  const char* name;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  std::string expected;
};

template <typename T>
std::function<std::unique_ptr<google::protobuf::Message>()> build(std::function<void(T&)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(*m);
    return m;
  };
}

const std::vector<EncodeCase>& encodeCases() {
  static const std::vector<EncodeCase> cases = {
      {"login request nests the device record and the credential enum",
       build<wm::Auth_FlowInitReq>([](auto& m) {
         auto* dev = m.mutable_device_info();
         dev->set_category(7);
         dev->set_type(4);
         dev->set_os("linux");
         m.set_method(wm::Auth::CREDENTIAL_USERNAME_PASSWORD);
         m.set_username("ab");
       }),
       // 1 device_info LEN: 0A 0B { 2 category: 10 07, 3 type: 18 04, 4 os: 22 05 "linux" }
       // 2 method varint: 10 01; 3 username LEN: 1A 02 "ab"
       wire({0x0A, 0x0B, 0x10, 0x07, 0x18, 0x04, 0x22, 0x05}) + "linux" +
           wire({0x10, 0x01, 0x1A, 0x02}) + "ab"},

      {"challenge request carries the MFA method as a plain varint",
       build<wm::Auth_FlowChallengeReq>([](auto& m) {
         m.set_flow_token("f");
         m.set_mfa_method(wm::Auth::MFA_METHOD_SMS);
       }),
       // 1 flow_token: 0A 01 "f"; 2 mfa_method varint: (2<<3)|0 = 0x10, value 3
       wire({0x0A, 0x01}) + "f" + wire({0x10, 0x03})},

      {"fields above 15 take two-byte tags; a negative int64 takes ten bytes",
       build<wm::User_Info>([](auto& m) {
         m.set_account_id("u");
         m.set_is_super_admin(true);
         m.set_connected_count(3);
         m.set_traffic_used(-1);
       }),
       // 3 account_id: 1A 01 "u"
       // 18 is_super_admin: 18<<3 = 144 = 0x90 -> varint 90 01, value 01
       // 26 connected_count: 26<<3 = 208 = 0xD0 -> D0 01, value 03
       // 27 traffic_used: 27<<3 = 216 = 0xD8 -> D8 01, value -1 as ten bytes
       wire({0x1A, 0x01}) + "u" + wire({0x90, 0x01, 0x01, 0xD0, 0x01, 0x03, 0xD8, 0x01}) +
           kMinusOne},

      {"a negative int32 is sign-extended to ten bytes", build<wm::Access>([](auto& m) {
         m.set_repeat(true);
         m.set_time_num(-1);
         m.set_traffic_unit(4);
       }),
       // 2 repeat: 10 01; 3 time_num: 18 + ten bytes; 6 traffic_unit: (6<<3) = 0x30, 04
       wire({0x10, 0x01, 0x18}) + kMinusOne + wire({0x30, 0x04})},

      {"64-bit paging: the same small page number as 32-bit paging",
       build<wm::User_ListReq>([](auto& m) {
         m.set_page(3);
         m.set_page_size(300);
         m.add_filter_admin("superAdmin");
       }),
       // 1 page: 08 03; 2 page_size: 300 = 0b10_0101100 -> AC 02, tag 10
       // 4 filter_admin LEN: 22 0A "superAdmin"
       wire({0x08, 0x03, 0x10, 0xAC, 0x02, 0x22, 0x0A}) + "superAdmin"},

      {"32-bit paging of the space listing", build<wm::Space_ListReq>([](auto& m) {
         m.set_page(3);
         m.set_page_size(300);
       }),
       wire({0x08, 0x03, 0x10, 0xAC, 0x02})},

      {"a device limit beyond 32 bits survives as int64",
       build<wm::User_UpdateDeviceLimitReq>([](auto& m) {
         m.set_account_id("a");
         m.set_device_limit(5000000000);
       }),
       // 1 account_id: 0A 01 "a"; 2 device_limit: 10 then 5000000000 = 0x12A05F200 in
       // 7-bit groups from the low end: 0x00, 0x64, 0x17, 0x50, 0x12 -> 80 E4 97 D0 12
       wire({0x0A, 0x01}) + "a" + wire({0x10, 0x80, 0xE4, 0x97, 0xD0, 0x12})},

      {"repeated integers are packed; repeated strings are not",
       build<wm::ServiceNode_ListReq>([](auto& m) {
         m.set_page(1);
         m.add_filter_state(5);
         m.add_filter_state(0);
         m.add_filter_state(300);
         m.add_filter_online("true");
         m.set_space_id("s");
       }),
       // 1 page: 08 01
       // 4 filter_state packed: (4<<3)|2 = 0x22, length 4: 05 00 AC 02
       // 5 filter_online: 2A 04 "true"; 6 space_id: 32 01 "s"
       wire({0x08, 0x01, 0x22, 0x04, 0x05, 0x00, 0xAC, 0x02, 0x2A, 0x04}) + "true" +
           wire({0x32, 0x01}) + "s"},

      {"feedback filters pack their int32 codes", build<wm::Feedback_ListReq>([](auto& m) {
         m.add_type(1);
         m.add_type(3);
         m.add_status(2);
       }),
       // 5 type packed: 2A 02 01 03; 6 status packed: 32 01 02
       wire({0x2A, 0x02, 0x01, 0x03, 0x32, 0x01, 0x02})},

      {"display names travel as map entries with key 1 and value 2",
       build<wm::Network_CreateReq>([](auto& m) {
         m.set_network_name("n");
         (*m.mutable_display_names())["en"] = "Net";
         m.set_enable_auto_select(true);
       }),
       // 1 network_name: 0A 01 "n"
       // 8 display_names entry: 0x42, length 9 { 1 key: 0A 02 "en", 2 value: 12 03 "Net" }
       // 9 enable_auto_select: 48 01
       wire({0x0A, 0x01}) + "n" + wire({0x42, 0x09, 0x0A, 0x02}) + "en" + wire({0x12, 0x03}) +
           "Net" + wire({0x48, 0x01})},

      {"network record: encryption is 7 and tunnel type is 8", build<wm::Network_Info>([](auto& m) {
         m.set_encryption("aes");
         m.set_tunnel_type("wg");
       }),
       // 7 encryption: 3A 03 "aes"; 8 tunnel_type: 42 02 "wg"
       wire({0x3A, 0x03}) + "aes" + wire({0x42, 0x02}) + "wg"},

      {"a node's network record numbers them the other way round",
       build<wm::ServiceNode_NetworkList_Info>([](auto& m) {
         m.set_encryption("aes");
         m.set_tunnel_type("wg");
       }),
       // 7 tunnel_type: 3A 02 "wg"; 8 encryption: 42 03 "aes"
       wire({0x3A, 0x02}) + "wg" + wire({0x42, 0x03}) + "aes"},

      {"node creation skips numbers 4 and 5", build<wm::ServiceNode_CreateReq>([](auto& m) {
         m.set_public_ip("h");
         m.set_udp_port_range_start(51820);
         m.set_tcp_port_range_end(443);
       }),
       // 3 public_ip: 1A 01 "h"
       // 6 udp_port_range_start: 0x30, 51820 = 3*16384 + 20*128 + 108 -> EC 94 03
       // 9 tcp_port_range_end: 0x48, 443 = 3*128 + 59 -> BB 03
       wire({0x1A, 0x01}) + "h" + wire({0x30, 0xEC, 0x94, 0x03, 0x48, 0xBB, 0x03})},

      {"node update skips numbers 5 and 6", build<wm::ServiceNode_UpdateReq>([](auto& m) {
         m.set_public_ip("h");
         m.set_egress_network_id("e");
         m.set_udp_port_range_start(1);
       }),
       // 4 public_ip: 22 01 "h"; 7 egress_network_id: 3A 01 "e"; 8 udp start: 40 01
       wire({0x22, 0x01}) + "h" + wire({0x3A, 0x01}) + "e" + wire({0x40, 0x01})},

      {"membership record lists the network first",
       build<wm::Network_SetServiceNodeReq>([](auto& m) {
         m.set_network_id("N");
         m.set_service_node_id("S");
         m.add_proxy_lans("L");
         auto* site = m.add_proxy_sites();
         site->set_name("p");
         site->set_address("a");
       }),
       // 1 network_id: 0A 01 "N"; 2 service_node_id: 12 01 "S"; 7 proxy_lans: 3A 01 "L"
       // 8 proxy_sites: 42 06 { 1 name: 0A 01 "p", 2 address: 12 01 "a" }
       wire({0x0A, 0x01}) + "N" + wire({0x12, 0x01}) + "S" + wire({0x3A, 0x01}) + "L" +
           wire({0x42, 0x06, 0x0A, 0x01}) + "p" + wire({0x12, 0x01}) + "a"},

      {"joining a network lists the node first", build<wm::ServiceNode_AddNetworkReq>([](auto& m) {
         m.set_service_node_id("S");
         m.set_network_id("N");
       }),
       // 1 service_node_id: 0A 01 "S"; 2 network_id: 12 01 "N"
       wire({0x0A, 0x01}) + "S" + wire({0x12, 0x01}) + "N"},

      {"an access ceiling left at its defaults is still sent",
       build<wm::Space_CreateUserGroupReq>([](auto& m) {
         m.set_space_id("s");
         m.mutable_access();
       }),
       // 1 space_id: 0A 01 "s"; 3 access: 1A 00 (present, empty)
       wire({0x0A, 0x01}) + "s" + wire({0x1A, 0x00})},

      {"a request of defaults is an empty body", build<wm::Auth_Tokens>([](auto& m) {
         m.set_access_token("");
         m.set_refresh_token("");
       }),
       std::string()},

      {"download frame carrying a chunk", build<wm::File>([](auto& m) { m.set_chunk("hi"); }),
       // 2 chunk: 12 02 "hi"
       wire({0x12, 0x02}) + "hi"},

      {"download frame: setting the chunk replaces the metadata", build<wm::File>([](auto& m) {
         m.mutable_metadata()->set_file_name("a");
         m.set_chunk("");
       }),
       // only 2 chunk remains, empty but set: 12 00
       wire({0x12, 0x00})},

      {"audit listing pages with int64 and ranges with int32",
       build<wm::Audit_ListReq>([](auto& m) {
         m.set_page(2);
         m.set_page_size(20);
         m.add_risk_level("high");
         m.set_range_type(1);
         m.set_end("e");
       }),
       // 1 page: 08 02; 2 page_size: 10 14; 7 risk_level: 3A 04 "high"; 8 range_type: 40 01
       // 10 end: (10<<3)|2 = 0x52, 01 "e"
       wire({0x08, 0x02, 0x10, 0x14, 0x3A, 0x04}) + "high" + wire({0x40, 0x01, 0x52, 0x01}) + "e"},
  };
  return cases;
}

TEST(ProtoWireTest, RequestsEncodeToTheExpectedBytes) {
  for (const auto& c : encodeCases()) {
    SCOPED_TRACE(c.name);
    std::string got;
    ASSERT_TRUE(c.build()->SerializeToString(&got));
    EXPECT_EQ(hex(got), hex(c.expected));
  }
}

struct DecodeCase {
  const char* name;
  std::function<void()> run;
};

// A case that parses `bytes` as a T and hands the result to `check`.
template <typename T>
DecodeCase decode(const char* name, std::string bytes, std::function<void(const T&)> check) {
  return {name, [bytes, check] {
            T m;
            ASSERT_TRUE(m.ParseFromString(bytes)) << hex(bytes);
            check(m);
          }};
}

const std::vector<DecodeCase>& decodeCases() {
  static const std::vector<DecodeCase> cases = {
      decode<wm::ServiceNode_NetworkList>(
          "a node's network: tunnel type at 7, encryption at 8, maps and site records",
          // 1 networks: 0A 2D {
          //   1 network_id: 0A 01 "n"; 7 tunnel_type: 3A 02 "wg"; 8 encryption: 42 03 "aes"
          //   9 ports: 48 05
          //   13 display_names: 6A 08 { 0A 02 "zh", 12 02 "zz" }, 6A 08 { 0A 02 "en", 12 02 "ee" }
          //   14 site_mappings: 72 04 { 3 slot: 18 02 ; 1 real_prefix: 0A 00 }
          //   15 site_hosts: 7A 03 { 3 vn_address: 1A 01 "v" } }
          // inner length: 3 + 4 + 5 + 2 + 10 + 10 + 6 + 5 = 45 = 0x2D
          wire({0x0A, 0x2D, 0x0A, 0x01}) + "n" + wire({0x3A, 0x02}) + "wg" + wire({0x42, 0x03}) +
              "aes" + wire({0x48, 0x05, 0x6A, 0x08, 0x0A, 0x02}) + "zh" + wire({0x12, 0x02}) +
              "zz" + wire({0x6A, 0x08, 0x0A, 0x02}) + "en" + wire({0x12, 0x02}) + "ee" +
              wire({0x72, 0x04, 0x18, 0x02, 0x0A, 0x00, 0x7A, 0x03, 0x1A, 0x01}) + "v",
          [](const wm::ServiceNode_NetworkList& m) {
            ASSERT_EQ(m.networks_size(), 1);
            const auto& n = m.networks(0);
            EXPECT_EQ(n.network_id(), "n");
            EXPECT_EQ(n.tunnel_type(), "wg");
            EXPECT_EQ(n.encryption(), "aes");
            EXPECT_EQ(n.ports(), 5);
            ASSERT_EQ(n.display_names_size(), 2);
            EXPECT_EQ(n.display_names().at("zh"), "zz");
            EXPECT_EQ(n.display_names().at("en"), "ee");
            ASSERT_EQ(n.site_mappings_size(), 1);
            EXPECT_EQ(n.site_mappings(0).slot(), 2);
            ASSERT_EQ(n.site_hosts_size(), 1);
            EXPECT_EQ(n.site_hosts(0).vn_address(), "v");
          }),

      decode<wm::Auth_FlowResult>(
          "flow result: nested tokens, factor records, setup methods packed and unpacked",
          // 1 state: 08 02
          // 2 token: 12 03 { 1 access_token: 0A 01 "A" }
          // 4 available_mfa_methods: 22 05 { 1 method: 08 01, 2 masked_target: 12 01 "x" }
          // 4 again, an MFA method outside the table: 22 02 { 08 07 }
          // 5 available_setup_methods packed: 2A 02 01 03, then one unpacked element: 28 02
          wire({0x08, 0x02, 0x12, 0x03, 0x0A, 0x01}) + "A" +
              wire({0x22, 0x05, 0x08, 0x01, 0x12, 0x01}) + "x" +
              wire({0x22, 0x02, 0x08, 0x07, 0x2A, 0x02, 0x01, 0x03, 0x28, 0x02}),
          [](const wm::Auth_FlowResult& m) {
            EXPECT_EQ(m.state(), wm::Auth::LOGIN_FLOW_MFA_VERIFY);
            ASSERT_TRUE(m.has_token());
            EXPECT_EQ(m.token().access_token(), "A");
            EXPECT_EQ(m.token().refresh_token(), "");
            ASSERT_EQ(m.available_mfa_methods_size(), 2);
            EXPECT_EQ(m.available_mfa_methods(0).method(), wm::Auth::MFA_METHOD_TOTP);
            EXPECT_EQ(m.available_mfa_methods(0).masked_target(), "x");
            EXPECT_EQ(static_cast<int>(m.available_mfa_methods(1).method()), 7);
            ASSERT_EQ(m.available_setup_methods_size(), 3);
            EXPECT_EQ(m.available_setup_methods(0), wm::Auth::MFA_METHOD_TOTP);
            EXPECT_EQ(m.available_setup_methods(1), wm::Auth::MFA_METHOD_SMS);
            EXPECT_EQ(m.available_setup_methods(2), wm::Auth::MFA_METHOD_EMAIL);
          }),

      decode<wm::User_Info>(
          "account: two-byte tags, absent bindings, a field from a newer manager skipped",
          // 3 account_id: 1A 01 "u"
          // 7 phone: 3A 02 { 2 number: 12 00 }
          // 16 device_limit: 16<<3 = 128 -> 80 01, value 05
          // 99 unknown varint: 99<<3 = 792 = 6*128 + 24 -> 98 06, value 01
          // 27 traffic_used: D8 01, -1 as ten bytes
          wire({0x1A, 0x01}) + "u" + wire({0x3A, 0x02, 0x12, 0x00, 0x80, 0x01, 0x05}) +
              wire({0x98, 0x06, 0x01, 0xD8, 0x01}) + kMinusOne,
          [](const wm::User_Info& m) {
            EXPECT_EQ(m.account_id(), "u");
            EXPECT_TRUE(m.has_phone());
            EXPECT_EQ(m.phone().number(), "");
            EXPECT_FALSE(m.has_wechat());
            EXPECT_FALSE(m.has_apple());
            EXPECT_FALSE(m.has_google());
            EXPECT_EQ(m.device_limit(), 5);
            EXPECT_EQ(m.traffic_used(), -1);
          }),

      decode<wm::Device_List>(
          "device record: doubles are little-endian fixed 64-bit",
          // 1 device_infos: 0A 14 {
          //   1 id: 0A 01 "d"
          //   12 sent: (12<<3)|1 = 0x61, 1.5 = 0x3FF8000000000000 -> 00 00 00 00 00 00 F8 3F
          //   13 received: 0x69, 2048 = 0x40A0000000000000 -> 00 00 00 00 00 00 A0 40 }
          // inner length: 3 + 9 + 9 = 21 = 0x15
          wire({0x0A, 0x15, 0x0A, 0x01}) + "d" +
              wire({0x61, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x69, 0, 0, 0, 0, 0, 0, 0xA0, 0x40}),
          [](const wm::Device_List& m) {
            ASSERT_EQ(m.device_infos_size(), 1);
            EXPECT_EQ(m.device_infos(0).id(), "d");
            EXPECT_EQ(m.device_infos(0).sent(), 1.5);
            EXPECT_EQ(m.device_infos(0).received(), 2048.0);
          }),

      decode<wm::ServiceNode_Info>(
          "node record: configuration numbers after the gap at 7 and 8",
          // 5 bind: 28 01
          // 7 config: 3A 0A { 4 cores: 20 04, 9 egress_network_id: 4A 01 "e",
          //                   10 udp start: 50 01, 13 tcp end: 68 BB 03 (443 = 3*128 + 59) }
          // inner length: 2 + 3 + 2 + 3 = 10 = 0x0A
          wire({0x28, 0x01, 0x3A, 0x0A, 0x20, 0x04, 0x4A, 0x01}) + "e" +
              wire({0x50, 0x01, 0x68, 0xBB, 0x03}),
          [](const wm::ServiceNode_Info& m) {
            EXPECT_TRUE(m.bind());
            ASSERT_TRUE(m.has_config());
            EXPECT_EQ(m.config().cores(), 4);
            EXPECT_EQ(m.config().egress_network_id(), "e");
            EXPECT_EQ(m.config().udp_port_range_start(), 1);
            EXPECT_EQ(m.config().tcp_port_range_end(), 443);
            EXPECT_EQ(m.system_status_size(), 0);
          }),

      decode<wm::Audit_Summary>("audit summary: counting maps and alarm users",
                                // 4 high_num: 20 02
                                // 5 event_types: 2A 07 { 0A 03 "log", 10 09 }
                                // 9 alarm_users: 4A 05 { 1 account_id: 0A 01 "a", 3 num: 18 03 }
                                wire({0x20, 0x02, 0x2A, 0x07, 0x0A, 0x03}) + "log" +
                                    wire({0x10, 0x09, 0x4A, 0x05, 0x0A, 0x01}) + "a" +
                                    wire({0x18, 0x03}),
                                [](const wm::Audit_Summary& m) {
                                  EXPECT_EQ(m.high_num(), 2);
                                  ASSERT_EQ(m.event_types_size(), 1);
                                  EXPECT_EQ(m.event_types().at("log"), 9);
                                  EXPECT_EQ(m.alarm_types_size(), 0);
                                  ASSERT_EQ(m.alarm_users_size(), 1);
                                  EXPECT_EQ(m.alarm_users(0).account_id(), "a");
                                  EXPECT_EQ(m.alarm_users(0).num(), 3);
                                }),

      decode<wm::File>("download frame carrying metadata",
                       // 1 metadata: 0A 08 { 1 file_name: 0A 01 "f", 2 md5: 12 03 "ABC" }
                       wire({0x0A, 0x08, 0x0A, 0x01}) + "f" + wire({0x12, 0x03}) + "ABC",
                       [](const wm::File& m) {
                         ASSERT_EQ(m.data_case(), wm::File::kMetadata);
                         EXPECT_EQ(m.metadata().file_name(), "f");
                         EXPECT_EQ(m.metadata().md5(), "ABC");
                       }),

      decode<wm::File>("download frame with neither member", std::string(),
                       [](const wm::File& m) { EXPECT_EQ(m.data_case(), wm::File::DATA_NOT_SET); }),

      decode<wm::Feedback>("feedback: replies are feedback records with their own files and device",
                           // 1 id: 0A 01 "1"; 11 status: 58 03
                           // 10 replies: 52 0F { 7 content: 3A 01 "r", 12 from_admin: 60 01,
                           //                     9 files: 4A 03 { 1 id: 0A 01 "F" },
                           //                     5 device: 2A 03 { 4 os: 22 01 "x" } }
                           // inner length: 3 + 2 + 5 + 5 = 15 = 0x0F
                           wire({0x0A, 0x01}) + "1" + wire({0x58, 0x03, 0x52, 0x0F, 0x3A, 0x01}) +
                               "r" + wire({0x60, 0x01, 0x4A, 0x03, 0x0A, 0x01}) + "F" +
                               wire({0x2A, 0x03, 0x22, 0x01}) + "x",
                           [](const wm::Feedback& m) {
                             EXPECT_EQ(m.id(), "1");
                             EXPECT_EQ(m.status(), 3);
                             ASSERT_EQ(m.replies_size(), 1);
                             const auto& r = m.replies(0);
                             EXPECT_EQ(r.content(), "r");
                             EXPECT_TRUE(r.from_admin());
                             ASSERT_EQ(r.files_size(), 1);
                             EXPECT_EQ(r.files(0).id(), "F");
                             ASSERT_TRUE(r.has_device());
                             EXPECT_EQ(r.device().os(), "x");
                           }),

      decode<wm::WebManager_GlobalConfig>(
          "configuration: version record and file settings",
          // 1 version: 0A 08 { 1 major: 08 19, 2 minor: 10 0A, 3 number: 18 01, 4 suffix: 20 02 }
          // 10 max_file_size: 50 80 08 (1024 = 8*128); 11 extensions: 5A 03 "png"
          wire({0x0A, 0x08, 0x08, 0x19, 0x10, 0x0A, 0x18, 0x01, 0x20, 0x02}) +
              wire({0x50, 0x80, 0x08, 0x5A, 0x03}) + "png",
          [](const wm::WebManager_GlobalConfig& m) {
            ASSERT_TRUE(m.has_version());
            EXPECT_EQ(m.version().major(), 25);
            EXPECT_EQ(m.version().minor(), 10);
            EXPECT_EQ(m.version().number(), 1);
            EXPECT_EQ(m.version().suffix(), 2);
            EXPECT_EQ(m.max_file_size(), 1024);
            ASSERT_EQ(m.supported_file_extensions_size(), 1);
            EXPECT_EQ(m.supported_file_extensions(0), "png");
          }),

      decode<wm::WebManager_GlobalConfig>("configuration without a version record",
                                          wire({0x10, 0x01}),
                                          [](const wm::WebManager_GlobalConfig& m) {
                                            EXPECT_FALSE(m.has_version());
                                            EXPECT_TRUE(m.rename());
                                          }),
  };
  return cases;
}

TEST(ProtoWireTest, RepliesDecodeIntoTheExpectedFields) {
  for (const auto& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// An in-process server that answers every method generically: it records the path and the raw
// request of each call and replies with scripted frames, so the generated client's own framing
// is what is checked.
class RecordingService : public grpc::CallbackGenericService {
 public:
  std::vector<std::string> replies;  // frames to send back, in order
  std::string method;                // path of the last call
  std::string request;               // raw body of the last call

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(this, ctx->method());
  }

 private:
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(RecordingService* owner, std::string method)
        : owner_(owner), method_(std::move(method)) {
      StartRead(&in_);
    }
    void OnReadDone(bool ok) override {
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
        return;
      }
      std::vector<grpc::Slice> slices;
      (void)in_.Dump(&slices);
      std::string body;
      for (const auto& s : slices) body.append(reinterpret_cast<const char*>(s.begin()), s.size());
      {
        std::lock_guard<std::mutex> lock(owner_->mu_);
        owner_->method = method_;
        owner_->request = body;
      }
      writeNext();
    }
    void OnWriteDone(bool ok) override {
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::CANCELLED, "write failed"));
        return;
      }
      writeNext();
    }
    void OnDone() override { delete this; }

   private:
    void writeNext() {
      if (next_ == owner_->replies.size()) {
        Finish(grpc::Status::OK);
        return;
      }
      grpc::Slice slice(owner_->replies[next_++]);
      out_ = grpc::ByteBuffer(&slice, 1);
      StartWrite(&out_);
    }

    RecordingService* owner_;
    std::string method_;
    grpc::ByteBuffer in_, out_;
    size_t next_ = 0;
  };

  std::mutex mu_;
};

struct CallCase {
  const char* name;
  std::vector<std::string> replies;
  // Makes the call through the generated client and checks what came back.
  std::function<void(wm::ZorvManager::Stub&)> call;
  const char* path;
  std::string request;
};

const std::vector<CallCase>& callCases() {
  static const std::vector<CallCase> cases = {
      {"unary login call",
       // reply: 1 state: 08 04; 2 flow_token: 12 01 "t"
       {wire({0x08, 0x04, 0x12, 0x01}) + "t"},
       [](wm::ZorvManager::Stub& stub) {
         wm::Auth_FlowInitReq req;
         req.set_method(wm::Auth::CREDENTIAL_EMAIL_CODE);
         req.set_email("e");
         wm::Auth_FlowInitResult res;
         grpc::ClientContext ctx;
         ASSERT_TRUE(stub.AuthFlowInit(&ctx, req, &res).ok());
         EXPECT_EQ(res.state(), wm::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED);
         EXPECT_EQ(res.flow_token(), "t");
       },
       "/manager.v25.web_manager.ZorvManager/AuthFlowInit",
       // 2 method: 10 05; 5 email: 2A 01 "e"
       wire({0x10, 0x05, 0x2A, 0x01}) + "e"},

      {"unary network listing",
       {std::string()},
       [](wm::ZorvManager::Stub& stub) {
         wm::Network_ListReq req;
         req.set_page(1);
         req.set_page_size(1000);
         req.set_space_id("s");
         wm::Network_List res;
         grpc::ClientContext ctx;
         ASSERT_TRUE(stub.NetworkList(&ctx, req, &res).ok());
         EXPECT_EQ(res.networks_size(), 0);
       },
       "/manager.v25.web_manager.ZorvManager/NetworkList",
       // 1 page: 08 01; 2 page_size: 1000 = 7*128 + 104 -> 10 E8 07; 4 space_id: 22 01 "s"
       wire({0x08, 0x01, 0x10, 0xE8, 0x07, 0x22, 0x01}) + "s"},

      {"streamed download yields every frame",
       // frame 1: metadata 0A 03 { 0A 01 "f" }; frame 2: chunk 12 02 "hi"
       {wire({0x0A, 0x03, 0x0A, 0x01}) + "f", wire({0x12, 0x02}) + "hi"},
       [](wm::ZorvManager::Stub& stub) {
         wm::File_DownloadReq req;
         req.set_access_token("k");
         req.set_file_id("i");
         grpc::ClientContext ctx;
         auto reader = stub.DownloadFile(&ctx, req);
         std::vector<wm::File> frames;
         for (wm::File f; reader->Read(&f);) frames.push_back(f);
         ASSERT_TRUE(reader->Finish().ok());
         ASSERT_EQ(frames.size(), 2u);
         EXPECT_EQ(frames[0].metadata().file_name(), "f");
         EXPECT_EQ(frames[1].chunk(), "hi");
       },
       "/manager.v25.web_manager.ZorvManager/DownloadFile",
       // 1 access_token: 0A 01 "k"; 2 file_id: 12 01 "i"
       wire({0x0A, 0x01}) + "k" + wire({0x12, 0x01}) + "i"},

      {"a download stream that ends at once is empty, not an error",
       {},
       [](wm::ZorvManager::Stub& stub) {
         wm::File_DownloadReq req;
         req.set_file_id("i");
         grpc::ClientContext ctx;
         auto reader = stub.DownloadFile(&ctx, req);
         wm::File f;
         EXPECT_FALSE(reader->Read(&f));
         EXPECT_TRUE(reader->Finish().ok());
       },
       "/manager.v25.web_manager.ZorvManager/DownloadFile",
       wire({0x12, 0x01}) + "i"},
  };
  return cases;
}

TEST(ProtoWireTest, GeneratedClientSendsOnTheMethodPath) {
  RecordingService service;
  grpc::ServerBuilder builder;
  builder.RegisterCallbackGenericService(&service);
  auto server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  auto stub = wm::ZorvManager::NewStub(server->InProcessChannel(grpc::ChannelArguments()));
  for (const auto& c : callCases()) {
    SCOPED_TRACE(c.name);
    service.replies = c.replies;
    c.call(*stub);
    EXPECT_EQ(service.method, c.path);
    EXPECT_EQ(hex(service.request), hex(c.request));
  }
  server->Shutdown();
}

}  // namespace
