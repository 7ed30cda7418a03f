/*
 * Builds four leaf commands that each ask the manager for one report and print it to standard
 * output. A constructor only creates the command and installs its handler through runWith; the
 * request goes out when that handler runs. The handlers send an empty request through authCall and
 * return an error before printing any part of their report. The config and manager-info handlers
 * fetch the same configuration message through getConfiguration and print different parts of it.
 */
#include "cmd/manager.h"

#include <iostream>
#include <string>

#include "cmd/shared/common.h"

namespace cmd {
namespace {

// "v2.5.1", with "-<suffix>" when the suffix is 1 or more.
std::string versionText(const pb::Version& v) {
  std::string text = "v" + std::to_string(v.major()) + "." + std::to_string(v.minor()) + "." +
                     std::to_string(v.number());
  // A suffix below 1 adds nothing: 2.5.1 with suffix 3 becomes v2.5.1-3, with suffix 0 it stays
  // v2.5.1.
  if (v.suffix() >= 1) text += "-" + std::to_string(v.suffix());
  return text;
}

// The manager's configuration, as `config` and `manager-info` ask for it.
util::Error getConfiguration(pb::WebManager::GlobalConfig* config) {
  // The caller owns config and should read it only when the returned error tests false. The
  // failure prefix is fixed here, so both commands word a failed fetch alike.
  return authCall(ZORV_RPC(ManagerGetConfiguration), pb::Empty(), config,
                  "failed to get manager configuration: ");
}

// Declared ahead so that each constructor can stand before its handler. The unnamed namespace
// blocks further down reopen this same namespace, so these declarations and the later definitions
// name the same functions.
util::Error runListEncryption();
util::Error runGetConfig();
util::Error runGetManagerVersion();
util::Error runGetStatistics();

}  // namespace

// ---------------------------------------------------------------------------------------------
// list-encryption

std::unique_ptr<cli::Command> newListEncryptionCmd() {
  auto c = newLeafCmd(
      "list-encryption", "List supported encryption algorithms",
      "List all encryption algorithms supported by the manager for network communication");
  // Passes the function itself, not its result, so building the command sends nothing to the
  // manager.
  c->SetRunE(runWith(runListEncryption));
  return c;
}

namespace {

util::Error runListEncryption() {
  pb::WebManager::Tunnel resp;
  if (auto err = authCall(ZORV_RPC(ManagerListEncryptionAlgorithms), pb::Empty(), &resp,
                          "failed to list encryption algorithms: ")) {
    return err;
  }
  std::cout << "\n=== Supported Tunnels ===\n\n";
  // Without this line an empty list would show a heading with nothing under it, since the loop
  // below would not run.
  if (resp.supports().empty()) std::cout << "No tunnel available\n";
  for (const auto& s : resp.supports()) {
    std::cout << "- Tunnel:      " << s.tunnel() << "\n"
              << "  Encryptions: [ " << join(s.encryption(), ", ") << " ]\n";
  }
  std::cout << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// config

std::unique_ptr<cli::Command> newGetConfigCmd() {
  auto c =
      newLeafCmd("config", "Get manager configuration", "Get global configuration of the manager");
  c->SetRunE(runWith(runGetConfig));
  return c;
}

namespace {

util::Error runGetConfig() {
  pb::WebManager::GlobalConfig c;
  if (auto err = getConfiguration(&c)) return err;
  std::cout << "\n=== Manager Configuration ===\n\n"
            << "Rename Allowed:                  " << formatBool(c.rename()) << "\n"
            << "Batch Create User:               " << c.batch_create_user() << "\n"
            << "Subscription Apple Enabled:      " << formatBool(c.subscription_apple_enabled())
            << "\n"
            << "Subscription Google Enabled:     " << formatBool(c.subscription_google_enabled())
            << "\n"
            << "Subscription Stripe Enabled:     " << formatBool(c.subscription_stripe_enabled())
            << "\n"
            << "Max File Size:                   " << c.max_file_size() << "\n"
            << "Supported File Extensions:       " << join(c.supported_file_extensions(), ", ")
            << "\n\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// manager-info

std::unique_ptr<cli::Command> newGetManagerVersionCmd() {
  auto c = newLeafCmd("manager-info", "Get manager server info", "Get manager server information");
  c->SetRunE(runWith(runGetManagerVersion));
  return c;
}

namespace {

// A manager that sends no version is reported as "unknown" rather than as version v0.0.0.
util::Error runGetManagerVersion() {
  pb::WebManager::GlobalConfig c;
  if (auto err = getConfiguration(&c)) return err;
  // has_version tells a missing version apart from one whose numbers are all 0; reading version()
  // alone could not, because protobuf returns a default message for an unset field.
  std::cout << "\n=== Manager Information ===\n\n"
            << "Version:     " << (c.has_version() ? versionText(c.version()) : "unknown")
            << "\n\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// statistics

std::unique_ptr<cli::Command> newGetStatisticsCmd() {
  auto c = newLeafCmd("statistics", "Get system statistics",
                      "Get system-level statistics including total user count and currently "
                      "connected users.");
  c->SetRunE(runWith(runGetStatistics));
  return c;
}

namespace {

util::Error runGetStatistics() {
  pb::Analytics::UserStatistics resp;
  if (auto err = authCall(ZORV_RPC(AnalyticsGetUserStats), pb::Empty(), &resp,
                          "failed to get statistics: ")) {
    return err;
  }
  // Both counts come from one reply, so they belong to the same answer rather than to two separate
  // queries.
  std::cout << "\n=== System Statistics ===\n\n"
            << "Total Users:     " << resp.total_users() << "\n"
            << "Connected Users: " << resp.connected_users() << "\n\n";
  return {};
}

}  // namespace

}  // namespace cmd
