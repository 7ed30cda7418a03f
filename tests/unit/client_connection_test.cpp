#include <gtest/gtest.h>

#include "client/connection.h"

namespace client {
namespace {

// Only a host that is this machine's loopback as written keeps a plaintext connection quiet.
TEST(ConnectionTest, LoopbackHostsAreThoseWrittenAsLoopback) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"localhost", true},
      {"LocalHost", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"10.0.0.5", false},
      {"0.0.0.0", false},
      {"::", false},
      {"::2", false},
      {"::ffff:10.0.0.1", false},
      {"fe80::1", false},
      {"localhost.", false},
      {"localhost.example.com", false},
      {"mylocalhost", false},
      {"manager.example.com", false},
      {"127.1", false},  // a shorthand the strict reading refuses: warned about, never hidden
      {"127.0.0.1.example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace client
