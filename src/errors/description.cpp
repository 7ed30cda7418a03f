/*
 * Errors without a call status pass through both functions untouched; for the rest, the status
 * message is parsed as a structured record. A record is adopted before its code is read, so an
 * empty code has been filled in by then. One function keeps the received error and attaches an
 * origin, the other builds a new one-line error and attaches the same origin.
 */
#include "errors/description.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/decoder.h"
#include "utils/text.h"

namespace errors {
namespace {

// Texts the manager uses for a login that must be renewed, and what the user is told instead.
// Only whole texts are replaced.
std::string Rewrite(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kRewrites[] = {
      {"invalid token", "invalid token. Please run 'zorv-manager-cli auth login' to authenticate"},
      {"user login token has expired",
       "token expired. Please run 'zorv-manager-cli auth login' to re-authenticate"},
      {"authentication token has expired, login to renew",
       "token expired. Please run 'zorv-manager-cli auth login' to re-authenticate"},
  };
  for (const auto& [received, shown] : kRewrites) {
    if (text == received) return std::string(shown);
  }
  return text;
}

}  // namespace

util::Error WithCallOrigin(const util::Error& err) {
  if (!err || !err.rpc()) return err;
  std::optional<Error> record = parse(err.rpc()->message);
  if (!record) return err.WithOrigin(err.rpc()->code, "");
  errHandler().adopt(*record);
  return err.WithOrigin(err.rpc()->code, record->Code);
}

util::Error GetGRPCErrorDesc(const util::Error& err) {
  if (!err || !err.rpc()) return err;
  const std::string& message = err.rpc()->message;
  std::optional<Error> record = parse(message);
  const int status = err.rpc()->code;
  // Trimming comes before the lookup because Rewrite compares whole texts: " invalid token " still
  // gets the login advice.
  if (!record) return util::Error::New(Rewrite(util::TrimSpace(message))).WithOrigin(status, "");

  errHandler().adopt(*record);
  std::string desc = record->Code + record->metaText();
  // Code "a.b", meta k=v and reason "x" give "a.b {k=v}: x".
  if (!record->Reason.empty()) desc += ": " + Rewrite(record->Reason);
  return util::Error::New(desc).WithOrigin(status, record->Code);
}

}  // namespace errors
