// The sandbox's command line where it guards exposure: which listening addresses count as
// loopback, what an address reachable from elsewhere needs, and sizes.

#include <gtest/gtest.h>

#include "options.h"

namespace sandbox {
namespace {

// Checks the option parsing as plain function calls, with no server started: each test walks a
// table of inputs and compares the answer with an expected value. parseOptions fills an Options
// through a pointer and returns the problem as text, where an empty string means success. The
// refusals are compared word for word, so a change to a message has to be made here too.
TEST(SandboxOptionsTest, LoopbackAddresses) {
  struct Case {
    const char* listen;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:7926", true},     {"127.0.0.1:0", true},     {"127.10.20.30:80", true},
      {"localhost:7926", true},     {"[::1]:7926", true},      {"[::ffff:127.0.0.1]:7926", true},
      {"0.0.0.0:7926", false},      {"[::]:7926", false},      {":7926", false},  // every interface
      {"192.168.1.10:7926", false}, {"10.0.0.1:7926", false},  {"[::ffff:10.0.0.1]:7926", false},
      {"example.com:7926", false},  {"128.0.0.1:7926", false}, {"unix:/tmp/sandbox.sock", false},
      {"127.0.0.1", false},  // no port: not host:port
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackAddress(c.listen), c.loopback) << c.listen;
}

TEST(SandboxOptionsTest, AnAddressReachableFromElsewhereNeedsTlsAndConsent) {
  const std::string refused =
      "refusing to listen on 0.0.0.0:7926: an address other than loopback needs --tls-cert, "
      "--tls-key and --allow-remote";
  const std::vector<std::string> tls = {"--tls-cert", "c.pem", "--tls-key", "k.pem"};
  // The arguments are taken by value, so the TLS flags are appended to a copy that is then
  // returned.
  auto with = [&](std::vector<std::string> args, bool withTls) {
    if (withTls) args.insert(args.end(), tls.begin(), tls.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Either half alone, TLS or consent, gets the same refusal as neither; only both together open
  // 0.0.0.0. Even then --disclose-codes is refused.
  const Case cases[] = {
      {{"--listen", "127.0.0.1:7926"}, ""},
      {{"--listen", "[::1]:0", "--disclose-codes"}, ""},
      {{"--listen", "0.0.0.0:7926"}, refused},
      {with({"--listen", "0.0.0.0:7926"}, true), refused},
      {{"--listen", "0.0.0.0:7926", "--allow-remote"}, refused},
      {with({"--listen", "0.0.0.0:7926", "--allow-remote"}, true), ""},
      {with({"--listen", "0.0.0.0:7926", "--allow-remote", "--disclose-codes"}, true),
       "refusing --disclose-codes on 0.0.0.0:7926: codes are disclosed only on a loopback "
       "address"},
      {{"--listen", "[::]:7926"},
       "refusing to listen on [::]:7926: an address other than loopback needs --tls-cert, "
       "--tls-key and --allow-remote"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Fresh options for each row, so that a flag set by one row cannot help the next one pass.
    Options o;
    bool help = false;
    EXPECT_EQ(parseOptions(c.args, &o, &help), c.problem);
  }
  Options o;
  bool help = false;
  ASSERT_EQ(parseOptions(with({"--listen", "0.0.0.0:1", "--allow-remote"}, true), &o, &help), "");
  EXPECT_TRUE(o.allowRemote);
}

TEST(SandboxOptionsTest, MaxFileBytes) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  // The 64-bit type comes before the shift because 2 << 30 is 2^31, one more than a 32-bit int
  // holds. Zero is a valid size, distinct from the empty result of a refused text.
  const Case cases[] = {
      {"4096", 4096},
      {"0", 0},
      {"64KiB", 64u << 10},
      {"512MiB", uint64_t{512} << 20},
      {"2GiB", uint64_t{2} << 30},
      {"", std::nullopt},
      {"MiB", std::nullopt},
      {"12MB", std::nullopt},
      {"-1", std::nullopt},
      {"999999999999GiB", std::nullopt},  // past 2^64
  };
  for (const Case& c : cases) EXPECT_EQ(parseBytes(c.text), c.bytes) << c.text;

  Options o;
  bool help = false;
  // The default is read before parsing, which overwrites it.
  EXPECT_EQ(o.maxFileBytes, uint64_t{512} << 20);
  ASSERT_EQ(parseOptions({"--max-file-bytes", "1MiB"}, &o, &help), "");
  EXPECT_EQ(o.maxFileBytes, uint64_t{1} << 20);
  EXPECT_EQ(parseOptions({"--max-file-bytes=lots"}, &o, &help),
            "invalid size for --max-file-bytes: lots");
}

TEST(SandboxOptionsTest, MaxRequestBytes) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
    uint64_t bytes;
  };
  // Both bounds are inclusive: 2MiB and 1GiB are accepted. With no flag the limit is 64 MiB plus 1
  // MiB, or 68157440 bytes.
  const Case cases[] = {
      {{}, "", (uint64_t{64} << 20) + (uint64_t{1} << 20)},
      {{"--max-request-bytes", "2MiB"}, "", uint64_t{2} << 20},
      {{"--max-request-bytes=1GiB"}, "", uint64_t{1} << 30},
      {{"--max-request-bytes", "1MiB"},
       "invalid size for --max-request-bytes (2MiB to 1GiB): 1MiB",
       0},
      {{"--max-request-bytes", "2GiB"},
       "invalid size for --max-request-bytes (2MiB to 1GiB): 2GiB",
       0},
      {{"--max-request-bytes"}, "flag needs a value: --max-request-bytes", 0},
  };
  for (const Case& c : cases) {
    Options o;
    bool help = false;
    EXPECT_EQ(parseOptions(c.args, &o, &help), c.problem);
    // The zero in a refused row is only a filler and is not compared.
    if (c.problem.empty()) {
      EXPECT_EQ(o.maxRequestBytes, c.bytes);
    }
  }
}

}  // namespace
}  // namespace sandbox
