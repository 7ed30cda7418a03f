#pragma once

// The long listing pages the list benchmarks send, encoded: accounts, networks, service nodes,
// devices and audit events as a manager describes them.

#include <algorithm>
#include <cstdint>
#include <string>

#include "manager/web-manager/message.pb.h"

namespace bench {

namespace pb = ::manager::v25::web_manager;

// A page of `rows` accounts as a manager describes them: identity, contact details, the three
// third-party bindings, one passkey, counters; every tenth named in CJK script.
inline std::string userPage(int64_t rows) {
  pb::User::List list;
  list.set_total(static_cast<int32_t>(rows));
  list.set_page(1);
  list.set_page_size(static_cast<int32_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    pb::User::Info* u = list.add_users();
    const std::string k = std::to_string(i);
    u->set_created_at(1700000000 + static_cast<int32_t>(i));
    u->set_updated_at(1710000000 + static_cast<int32_t>(i));
    u->set_account_id("3b9f6c1e-8a2d-4f7b-9c0e-" + std::string(12 - k.size(), '0') + k);
    u->set_username(i % 10 == 0 ? "用户-" + k : "user-" + k);
    u->set_display_name(i % 10 == 0 ? "张伟 " + k : "User " + k);
    u->set_has_password(true);
    if (i % 2 == 0) {
      u->mutable_phone()->set_country_code("+1");
      u->mutable_phone()->set_number("555" + std::string(7 - std::min<size_t>(7, k.size()), '0') +
                                     k);
    }
    u->set_email("user" + k + "@example.org");
    u->set_totp(i % 3 == 0);
    u->mutable_wechat()->set_bound(i % 4 == 0);
    if (i % 4 == 0) u->mutable_wechat()->set_nickname("wx-" + k);
    u->mutable_apple()->set_bound(i % 5 == 0);
    if (i % 5 == 0) u->mutable_apple()->set_email("user" + k + "@privaterelay.example.com");
    u->mutable_google()->set_bound(i % 6 == 0);
    if (i % 6 == 0) u->mutable_google()->set_email("user" + k + "@mail.example.com");
    pb::User::Info::Passkey* key = u->add_passkeys();
    key->set_passkey_id("pk-" + k);
    key->set_device_id("dev-" + k);
    u->set_mfa_enabled(i % 3 == 0);
    u->set_device_num(static_cast<int32_t>(i % 5));
    u->set_device_limit(5);
    u->set_connected(i % 2 == 1);
    u->set_can_update_name(true);
    u->set_can_update_mfa(true);
    u->set_can_update_password(true);
    u->set_can_delete(true);
    u->set_connected_count(static_cast<int32_t>(i % 3));
    u->set_traffic_used(static_cast<int64_t>(i) * 1048576);
  }
  return list.SerializeAsString();
}

// A page of `rows` networks, each with one routed prefix and one DNS record (so one line each),
// every tenth named in CJK script.
inline std::string networkPage(int64_t rows) {
  pb::Network::List list;
  list.set_total(static_cast<int32_t>(rows));
  list.set_page(1);
  list.set_page_size(static_cast<int32_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    pb::Network::Info* n = list.add_networks();
    const std::string k = std::to_string(i);
    n->set_network_id("5f0c2a9e-7b1d-4c3e-9a8f-" + std::string(12 - k.size(), '0') + k);
    n->set_network_name(i % 10 == 0 ? "办公网-" + k : "office-" + k);
    n->add_proxy_cidrs("10." + std::to_string(i % 256) + ".0.0/16");
    pb::Network::Dns* dns = n->add_dns();
    dns->set_domain("nas" + k + ".lan");
    dns->set_ip("192.168.1." + std::to_string(i % 254 + 1));
    n->set_encryption("chacha20-poly1305");
    n->set_tunnel_type("wireguard");
    n->set_available_service_nodes(static_cast<int32_t>(i % 4));
    n->set_total_service_nodes(4);
  }
  return list.SerializeAsString();
}

// A page of `rows` configured service nodes, every tenth named in CJK script.
inline std::string serviceNodePage(int64_t rows) {
  pb::ServiceNode::List list;
  list.set_total(static_cast<int32_t>(rows));
  list.set_page(1);
  list.set_page_size(static_cast<int32_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    pb::ServiceNode::Info* n = list.add_service_nodes();
    const std::string k = std::to_string(i);
    n->set_service_node_id("9d3e1b7a-2c4f-4e8d-b6a5-" + std::string(12 - k.size(), '0') + k);
    n->set_state(static_cast<int32_t>(i % 7));
    n->set_online(i % 2 == 0);
    n->set_bind(i % 3 != 0);
    pb::ServiceNode::Info::Config* c = n->mutable_config();
    c->set_service_node_name(i % 10 == 0 ? "东京节点-" + k : "edge-" + k);
    c->set_public_ip("203.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    c->set_hostname("edge-host-" + k);
    c->set_cores(8);
    c->set_total_disk(512e9);
    c->set_total_memory(16e9);
    if (i % 5 == 0) c->set_egress_network_id("net-egress-" + k);
    c->set_udp_port_range_start(20000);
    c->set_udp_port_range_end(21000);
    if (i % 2 == 0) {
      c->set_tcp_port_range_start(20000);
      c->set_tcp_port_range_end(20099);
    }
  }
  return list.SerializeAsString();
}

// The devices of one account as a manager lists them: `rows` of them, every tenth named in CJK
// script.
inline std::string devicePage(int64_t rows) {
  pb::Device::List list;
  for (int64_t i = 0; i < rows; ++i) {
    pb::Device::Info* d = list.add_device_infos();
    const std::string k = std::to_string(i);
    d->set_id("7c1e5a3b-6d2f-4b8a-8e9c-" + std::string(12 - k.size(), '0') + k);
    d->set_category(static_cast<int32_t>(i % 3 + 1));
    d->set_type(static_cast<int32_t>(i % 4 + 1));
    d->set_os(i % 2 == 0 ? "linux" : "windows");
    d->set_language(static_cast<int32_t>(i % 2));
    d->set_name(i % 10 == 0 ? "笔记本-" + k : "laptop-" + k);
    d->set_model("ThinkPad X1 Carbon Gen " + std::to_string(i % 12));
    d->set_serial_number("SN" + std::string(10 - std::min<size_t>(10, k.size()), '0') + k);
    d->set_version("25.1." + std::to_string(i % 100));
    d->set_connected(i % 2 == 0);
    d->set_sent(static_cast<double>(i) * 4096);
    d->set_received(static_cast<double>(i) * 8192);
  }
  return list.SerializeAsString();
}

// A page of `rows` audit events with a message and two fields each, every tenth named in CJK
// script.
inline std::string auditPage(int64_t rows) {
  pb::Audit::Event::List list;
  list.set_total(static_cast<int32_t>(rows));
  list.set_page(1);
  list.set_page_size(static_cast<int32_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    pb::Audit::Event* e = list.add_data();
    const std::string k = std::to_string(i);
    e->set_timestamp("2026-12-01T10:" + std::to_string(i % 60) + ":00Z");
    e->set_subject_id("3b9f6c1e-8a2d-4f7b-9c0e-" + std::string(12 - k.size(), '0') + k);
    e->set_display_name(i % 10 == 0 ? "张伟 " + k : "User " + k);
    e->set_device_id("dev-" + k);
    e->set_subject_type("user");
    e->set_event_type(i % 2 == 0 ? "login" : "network.update");
    e->set_risk_level(i % 3 == 0 ? "high" : "low");
    e->set_operation(static_cast<int32_t>(i % 4));
    e->set_result(i % 7 == 0 ? "failure" : "success");
    e->set_message("user-" + k + " changed the network office-" + k);
    (*e->mutable_fields())["network_id"] = "net-" + k;
    (*e->mutable_fields())["ip"] =
        "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
  }
  return list.SerializeAsString();
}

}  // namespace bench
