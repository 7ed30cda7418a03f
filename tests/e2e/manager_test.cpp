// The server-information commands: config, manager-info, list-encryption, statistics.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// Also sets fields that the `config` command does not print, such as the version, the network port
// and the default segment, so the expected output shows that they are left out.
pb::WebManager::GlobalConfig fullConfig() {
  pb::WebManager::GlobalConfig c;
  c.mutable_version()->set_major(2);
  c.set_rename(true);
  c.set_mfa_enabled(true);
  c.set_feedback(true);
  c.set_batch_create_user(50);
  c.set_network_port(7000);
  // The one switch that is false among true ones, so a command that printed a fixed value or mixed
  // it up with another store's switch would be noticed.
  c.set_subscription_apple_enabled(false);
  c.set_subscription_google_enabled(true);
  c.set_subscription_stripe_enabled(true);
  c.set_max_file_size(10485760);
  c.add_supported_file_extensions(".png");
  c.add_supported_file_extensions(".pdf");
  c.set_default_segment("10.0.0.0/8");
  return c;
}

// Answers the connection's probe, then gives `config` to the command.
std::function<void(FakeManager&)> configReply(pb::WebManager::GlobalConfig config) {
  // Captured by value, because the returned function is called after this one has ended.
  return [config](FakeManager& m) {
    // The probe and the command call the same method, so two answers are needed. In the reverse
    // order the probe would use up `config` and the command would print zero values.
    m.Reply(kProbeMethod, pb::WebManager::GlobalConfig());
    m.Reply(kProbeMethod, config);
  };
}

// Asking for the mutable version makes it present even when all four numbers are 0. That is what
// separates "v0.0.0" from a configuration without a version, shown as "unknown".
pb::WebManager::GlobalConfig withVersion(int major, int minor, int number, int suffix) {
  pb::WebManager::GlobalConfig c;
  pb::Version* v = c.mutable_version();
  v->set_major(major);
  v->set_minor(minor);
  v->set_number(number);
  v->set_suffix(suffix);
  return c;
}

// The expected request text for all commands here, which send a message without fields.
const std::string kEmpty = "";

TEST(ManagerTest, Config) {
  const CommandCase cases[] = {
      {"every field shown",
       {"config"},
       configReply(fullConfig()),
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       "\n=== Manager Configuration ===\n\n"
       "Rename Allowed:                  true\n"
       "Batch Create User:               50\n"
       "Subscription Apple Enabled:      false\n"
       "Subscription Google Enabled:     true\n"
       "Subscription Stripe Enabled:     true\n"
       "Max File Size:                   10485760\n"
       "Supported File Extensions:       .png, .pdf\n"
       "\n"},
      {"no extensions, zero values",
       {"config"},
       configReply(pb::WebManager::GlobalConfig()),
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       "\n=== Manager Configuration ===\n\n"
       "Rename Allowed:                  false\n"
       "Batch Create User:               0\n"
       "Subscription Apple Enabled:      false\n"
       "Subscription Google Enabled:     false\n"
       "Subscription Stripe Enabled:     false\n"
       "Max File Size:                   0\n"
       "Supported File Extensions:       \n"
       "\n"},
      {"failure",
       {"config"},
       [](FakeManager& m) {
         // The probe has to succeed first; otherwise the failure would hit the connection and not
         // the command under test.
         m.Reply(kProbeMethod, pb::WebManager::GlobalConfig());
         m.Fail(kProbeMethod, grpc::StatusCode::INTERNAL, kNotFoundStatus);
       },
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       failedWith("failed to get manager configuration: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The suffix is shown only when it is above zero: 2, 5, 1 with suffix 0 or -1 gives "v2.5.1", and
// with suffix 3 it gives "v2.5.1-3".
TEST(ManagerTest, ManagerInfo) {
  auto report = [](const std::string& version) {
    return "\n=== Manager Information ===\n\nVersion:     " + version + "\n\n";
  };
  const CommandCase cases[] = {
      {"suffix 0",
       {"manager-info"},
       configReply(withVersion(2, 5, 1, 0)),
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       report("v2.5.1")},
      {"negative suffix",
       {"manager-info"},
       configReply(withVersion(2, 5, 1, -1)),
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       report("v2.5.1")},
      {"suffix 3",
       {"manager-info"},
       configReply(withVersion(2, 5, 1, 3)),
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       report("v2.5.1-3")},
      {"all zero but present",
       {"manager-info"},
       configReply(withVersion(0, 0, 0, 0)),
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       report("v0.0.0")},
      {"no version at all",
       {"manager-info"},
       configReply(pb::WebManager::GlobalConfig()),
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       report("unknown")},
      {"failure",
       {"manager-info"},
       [](FakeManager& m) {
         m.Reply(kProbeMethod, pb::WebManager::GlobalConfig());
         // The blanks in front and the line break behind must be trimmed from the manager's
         // message; the line break in the expected output is the command's own.
         m.Fail(kProbeMethod, grpc::StatusCode::UNAVAILABLE, "  manager is restarting\n");
       },
       kProbeMethod,
       requestText<pb::Empty>,
       kEmpty,
       "failed to get manager configuration: manager is restarting\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Tunnels and their encryptions are printed in the order the manager sends them, without sorting.
TEST(ManagerTest, ListEncryption) {
  pb::WebManager::Tunnel two;
  auto* wg = two.add_supports();
  wg->set_tunnel("wireguard");
  wg->add_encryption("chacha20-poly1305");
  auto* plain = two.add_supports();
  // The brackets are printed with their inner blanks around an empty list, which gives "[  ]" with
  // two blanks.
  plain->set_tunnel("udp");  // a tunnel type without encryption
  auto* tls = two.add_supports();
  tls->set_tunnel("tls");
  tls->add_encryption("aes-128-gcm");
  // A second name in one tunnel shows the separator: "[ aes-128-gcm, aes-256-gcm ]".
  tls->add_encryption("aes-256-gcm");

  // The case without a tunnel scripts nothing: the manager's default answer is an empty list, for
  // which the command prints a sentence instead of entries.
  const CommandCase cases[] = {
      {"tunnels in order, empty list in brackets",
       {"list-encryption"},
       replyWith("ManagerListEncryptionAlgorithms", two),
       "ManagerListEncryptionAlgorithms",
       requestText<pb::Empty>,
       kEmpty,
       "\n=== Supported Tunnels ===\n\n"
       "- Tunnel:      wireguard\n"
       "  Encryptions: [ chacha20-poly1305 ]\n"
       "- Tunnel:      udp\n"
       "  Encryptions: [  ]\n"
       "- Tunnel:      tls\n"
       "  Encryptions: [ aes-128-gcm, aes-256-gcm ]\n"
       "\n"},
      {"no tunnel",
       {"list-encryption"},
       nullptr,
       "ManagerListEncryptionAlgorithms",
       requestText<pb::Empty>,
       kEmpty,
       "\n=== Supported Tunnels ===\n\nNo tunnel available\n\n"},
      {"failure",
       {"list-encryption"},
       failWith("ManagerListEncryptionAlgorithms"),
       "ManagerListEncryptionAlgorithms",
       requestText<pb::Empty>,
       kEmpty,
       failedWith("failed to list encryption algorithms: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(ManagerTest, Statistics) {
  pb::Analytics::UserStatistics stats;
  stats.set_total_users(1234);
  stats.set_connected_users(56);
  // The "zero" case relies on the manager's default answer, so counts that were never set must
  // still be printed as 0.
  const CommandCase cases[] = {
      {"counts",
       {"statistics"},
       replyWith("AnalyticsGetUserStats", stats),
       "AnalyticsGetUserStats",
       requestText<pb::Empty>,
       kEmpty,
       "\n=== System Statistics ===\n\nTotal Users:     1234\nConnected Users: 56\n\n"},
      {"zero",
       {"statistics"},
       nullptr,
       "AnalyticsGetUserStats",
       requestText<pb::Empty>,
       kEmpty,
       "\n=== System Statistics ===\n\nTotal Users:     0\nConnected Users: 0\n\n"},
      {"failure with details",
       {"statistics"},
       [](FakeManager& m) {
         // A structured error is printed as its code, its details sorted by key, then its reason.
         // The details arrive as b, a and come out as {a=y,b=x}; the trace id is left out.
         m.Fail(
             "AnalyticsGetUserStats", grpc::StatusCode::INTERNAL,
             R"({"code":"shared.db.down","meta":{"b":"x","a":"y"},"reason":"db","trace_id":"t"})");
       },
       "AnalyticsGetUserStats",
       requestText<pb::Empty>,
       kEmpty,
       "failed to get statistics: shared.db.down {a=y,b=x}: db\n",
       1},
      {"expired login",
       {"statistics"},
       [](FakeManager& m) {
         // This message is plain text rather than a structured error with a code. It leads to
         // advice to log in again, in other words than the not-logged-in message.
         m.Fail("AnalyticsGetUserStats", grpc::StatusCode::UNAUTHENTICATED,
                "authentication token has expired, login to renew");
       },
       "AnalyticsGetUserStats",
       requestText<pb::Empty>,
       kEmpty,
       "failed to get statistics: token expired. Please run 'zorv-manager-cli auth login' to "
       "re-authenticate\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Covers both kinds of surplus input, a word and a flag, for all four commands. They share one
// session because none of them should reach the manager, so the last check speaks for all eight
// runs.
TEST(ManagerTest, TakeNoArgumentsAndNoFlagsOfTheirOwn) {
  Session s;
  for (std::string command : {"config", "manager-info", "list-encryption", "statistics"}) {
    ProcessResult r = s.run({command, "extra"});
    // The surplus word is reported as an unknown command below the one given, so the command's own
    // name is part of the message.
    EXPECT_EQ(r.out, "unknown command \"extra\" for \"zorv-manager-cli " + command + "\"\n");
    EXPECT_EQ(r.exitCode, 1);
    r = s.run({command, "--page", "2"});
    EXPECT_EQ(r.out, "unknown flag: --page\n");
    EXPECT_EQ(r.exitCode, 1);
  }
  // Both are refused before connecting.
  EXPECT_TRUE(s.manager.Methods().empty());
}

}  // namespace
}  // namespace e2e
