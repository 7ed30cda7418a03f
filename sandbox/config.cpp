// The manager's configuration, the service-wide MFA switch and user statistics.

#include "service.h"

namespace sandbox {

using grpc::Status;

Status Sandbox::ManagerGetConfiguration(grpc::ServerContext* ctx, const pb::Empty*,
                                        pb::WebManager::GlobalConfig* out) {
  // Clients prove a connection with this call before they have a token.
  return serve(ctx, "ManagerGetConfiguration", Need::kAnyone, [&](Call& c) {
    *out = c.store.config;
    return Status::OK;
  });
}

Status Sandbox::AuthUpdateServiceMfa(grpc::ServerContext* ctx, const pb::WebManager::Enabled* req,
                                     pb::Empty*) {
  return serve(ctx, "AuthUpdateServiceMfa", Need::kSuperAdmin, [&](Call& c) {
    c.store.config.set_mfa_enabled(req->enabled());
    // The administrator who switched it on has proved themself already.
    if (req->enabled()) c.session->mfaPassed = true;
    c.note = std::string(req->enabled() ? "enabled" : "disabled") + " MFA for every account";
    return Status::OK;
  });
}

Status Sandbox::AnalyticsGetUserStats(grpc::ServerContext* ctx, const pb::Empty*,
                                      pb::Analytics::UserStatistics* out) {
  return serve(ctx, "AnalyticsGetUserStats", Need::kAdmin, [&](Call& c) {
    int32_t connected = 0;
    for (const Account& a : c.store.accounts)
      for (const pb::Device::Info& d : a.devices)
        if (d.connected()) {
          ++connected;
          break;
        }
    out->set_total_users(static_cast<int32_t>(c.store.accounts.size()));
    out->set_connected_users(connected);
    return Status::OK;
  });
}

}  // namespace sandbox
