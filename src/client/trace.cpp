/*
 * Turns the client's events into single lines of text on standard error. Each report returns first
 * if the shared flag is off, so no text is built; otherwise it composes its text with the helpers
 * and passes it to line, which adds the elapsed time and writes it. Call outcomes and metadata
 * pass through outcomeOf and metadataOf, which reduce them to names, codes and sizes. The flag is
 * a plain bool without synchronisation, so it is to be set before other threads report.
 */
#include "client/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "errors/decoder.h"

namespace client::trace {

namespace {

bool on = false;

// The start of the program, as near as a library can see it: before main.
const Clock::time_point programStart = Clock::now();

// Keeps one decimal: 5940 microseconds give "5.9 ms".
std::string milliseconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
  return text;
}

// "/pkg.Service/UserList" gives "UserList". The result points into `path` and lives no longer than
// its text.
std::string_view methodOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "OK", or the status name and the manager's error code when the message carries one
// ("UNAUTHENTICATED shared.auth.access_token_expired"). A failure that is not a call's is
// "failed" alone: its text may hold what the user typed.
std::string outcomeOf(const util::Error& outcome) {
  if (!outcome) return "OK";
  // Must come before the lines below, which dereference rpc().
  if (!outcome.rpc()) return "failed";
  std::string text = util::RpcCanonicalName(outcome.rpc()->code);
  // Only the parsed code is added. A message that does not parse, or has an empty code, leaves the
  // status name alone, and its text is not shown.
  if (auto structured = errors::parse(outcome.rpc()->message);
      structured && !structured->Code.empty())
    text += " " + structured->Code;
  return text;
}

// "; authorization: 1 value, 36 bytes" for each name, in the order first sent; "" for none.
std::string metadataOf(const Metadata& metadata) {
  // The map sorts by name, so this list keeps the order of first appearance.
  std::vector<std::string> names;
  std::map<std::string, std::pair<size_t, size_t>> sizes;
  for (const auto& [name, value] : metadata) {
    // Zeros are inserted only at a name's first appearance; later values add to them. Two values
    // of 3 and 5 bytes under "x" give "; x: 2 values, 8 bytes".
    auto [it, added] = sizes.try_emplace(name, 0, 0);
    if (added) names.push_back(name);
    it->second.first += 1;
    it->second.second += value.size();
  }
  std::string text;
  for (const std::string& name : names) {
    const auto [values, bytes] = sizes[name];
    text += (text.empty() ? "; " : ", ") + name + ": " + std::to_string(values) +
            (values == 1 ? " value, " : " values, ") + std::to_string(bytes) + " bytes";
  }
  return text;
}

// An invalid buffer, such as a default-constructed one, counts as 0 bytes.
size_t lengthOf(const grpc::ByteBuffer& buffer) { return buffer.Valid() ? buffer.Length() : 0; }

}  // namespace

bool enabled() { return on; }
void enable(bool value) { on = value; }

void line(std::string_view text) {
  if (!on) return;
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - programStart);
  // The line is assembled whole, line feed included, so that one write normally carries it and
  // lines of parallel runs do not mix.
  std::string out = "trace: " + std::to_string(since.count()) + " ms ";
  out.append(text);
  out += '\n';
  // A write may take only part of the text; the loop goes on from the first byte not yet written.
  for (size_t written = 0; written < out.size();) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + written, out.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest silently, so a closed standard error does not fail the run.
    // A report can change errno, so callers save theirs first.
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

void connecting(const std::string& address, int attempt, int attempts) {
  if (!on) return;
  line("connect " + address + ": attempt " + std::to_string(attempt) + " of " +
       std::to_string(attempts));
}

void roots(std::string_view origin, std::string_view file, std::string_view directory) {
  if (!on) return;
  std::string text = "trusted roots: ";
  // With an empty origin, `file` and `directory` are not shown even if set.
  if (origin.empty()) {
    text += "chosen by the RPC library";
  } else {
    text += origin;
    if (!file.empty()) text += std::string(" file ") + std::string(file);
    if (!directory.empty()) text += std::string(" directory ") + std::string(directory);
  }
  line(text);
}

void channelFailed(bool tls, const util::Error& err) {
  if (!on) return;
  // An error from a call shows its bare message, any other its full text.
  line(std::string(tls ? "TLS" : "plaintext") +
       " connection failed: " + (err.rpc() ? err.rpc()->message : err.text()));
}

void transportProbe(const std::string& address, std::string_view verdict, Clock::time_point start) {
  if (!on) return;
  // The duration runs up to this report, so it is to be made as soon as the probe ends.
  line("probe " + address + " with a TLS hello: " + std::string(verdict) + ", " +
       milliseconds(Clock::now() - start));
}

void fallback(std::string_view why) {
  if (!on) return;
  line("plaintext fallback: " + std::string(why));
}

void connected(bool tls) {
  if (!on) return;
  line(tls ? "connected over TLS" : "connected in plaintext");
}

void pause(std::chrono::milliseconds pause) {
  if (!on) return;
  line("pause " + std::to_string(pause.count()) + " ms");
}

void unaryAttempt(std::string_view path, const Metadata& metadata, const util::Error& outcome,
                  Clock::time_point start, const grpc::ByteBuffer& request,
                  const grpc::ByteBuffer& reply) {
  if (!on) return;
  // metadataOf brings its own leading "; " and is empty without metadata, so no separator is added
  // here.
  line("call " + std::string(methodOf(path)) + ": " + outcomeOf(outcome) + ", " +
       milliseconds(Clock::now() - start) + ", request " + std::to_string(lengthOf(request)) +
       " bytes, reply " + std::to_string(lengthOf(reply)) + " bytes" + metadataOf(metadata));
}

void streamEnd(std::string_view path, const Metadata& metadata, const util::Error& outcome,
               Clock::time_point start, size_t frames, size_t bytes) {
  if (!on) return;
  line("stream " + std::string(methodOf(path)) + ": " + outcomeOf(outcome) + ", " +
       milliseconds(Clock::now() - start) + ", " + std::to_string(frames) +
       (frames == 1 ? " frame, " : " frames, ") + std::to_string(bytes) + " bytes" +
       metadataOf(metadata));
}

void repair(std::string_view what, std::string_view code) {
  if (!on) return;
  // The code comes first in the line, although it is the second argument.
  line("repair " + std::string(code) + ": " + std::string(what));
}

void repaired(std::string_view what, const util::Error& outcome) {
  if (!on) return;
  line(std::string(what) + ": " + outcomeOf(outcome));
}

void lockWait(Clock::time_point start, bool taken) {
  if (!on) return;
  // Both texts end in a space, because the duration follows directly.
  line(std::string(taken ? "token file lock taken after waiting "
                         : "token file lock given up after ") +
       milliseconds(Clock::now() - start));
}

}  // namespace client::trace
