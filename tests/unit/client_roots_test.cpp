#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/roots.h"

namespace client {
namespace {

TEST(HostMatchesCertificateTest, FollowsTheHostNameRules) {
  struct Case {
    std::string name;
    std::vector<std::string> san;
    std::string cn;
    bool matches;
  } cases[] = {
      {"localhost", {"localhost"}, "", true},
      {"LocalHost", {"localhost."}, "", true},
      {"localhost.", {"LOCALHOST"}, "", true},
      {"localhost", {"other", "localhost"}, "", true},
      {"a.example.com", {"*.example.com"}, "", true},
      {"A.Example.COM.", {"*.example.com"}, "", true},
      {"b.a.example.com", {"*.example.com"}, "", false},  // one label only
      {"example.com", {"*.example.com"}, "", false},
      {"a.com", {"*.com"}, "", false},  // no wildcard over a top-level domain
      {"localhost", {"*.localhost"}, "", false},
      {"ab.example.com", {"a*.example.com"}, "", false},
      {"a.example.com", {"*"}, "", false},
      {"a.example.com", {"."}, "", false},
      {"127.0.0.1", {"127.0.0.1"}, "", true},
      {"127.0.0.1", {"127.0.0.01"}, "", false},  // addresses match only exactly
      {"127.0.0.1", {}, "127.0.0.1", false},     // never by common name
      {"::1", {"::1"}, "", true},
      {"::1", {"0:0:0:0:0:0:0:1"}, "", false},
      {"1.2.3", {"1.2.3"}, "", true},  // not an address: compared as a host name
      {"host.example", {}, "host.example", true},
      {"a.host.example", {}, "*.host.example", true},
      {"host.example", {}, "*.example", false},  // no wildcard over a top-level domain
      {"host.example", {"other.example"}, "host.example", false},
      {"host.example", {"spiffe://host.example"}, "host.example", false},
      {"host.example", {}, "", false},
      {"", {"localhost"}, "localhost", false},
      {"localhost:443", {"localhost"}, "", true},
      {"[::1]:443", {"::1"}, "", true},
      {"fe80::1%eth0", {"fe80::1"}, "", true},
      {":443", {"localhost"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " against " + (c.san.empty() ? "CN " + c.cn : c.san.back()));
    EXPECT_EQ(hostMatchesCertificate(c.name, c.san, c.cn), c.matches);
  }
}

// Sets or removes an environment variable for the life of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TrustedRootsFileTest, IsTheFileTheLibraryWouldRead) {
  ScopedEnv file("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", nullptr);
  ScopedEnv noSystem("GRPC_NOT_USE_SYSTEM_SSL_ROOTS", nullptr);
  ScopedEnv dir("GRPC_SYSTEM_SSL_ROOTS_DIR", nullptr);
  {
    ScopedEnv set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", "/some/roots.pem");
    EXPECT_EQ(trustedRootsFile(), "/some/roots.pem");
  }
  // Other root sources are left to the library.
  {
    ScopedEnv set("GRPC_NOT_USE_SYSTEM_SSL_ROOTS", "true");
    EXPECT_EQ(trustedRootsFile(), std::nullopt);
  }
  {
    ScopedEnv set("GRPC_SYSTEM_SSL_ROOTS_DIR", "/etc/ssl/certs");
    EXPECT_EQ(trustedRootsFile(), std::nullopt);
  }
  struct stat st;
  const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (stat(bundle, &st) != 0) GTEST_SKIP() << "no system bundle at " << bundle;
  EXPECT_EQ(trustedRootsFile(), bundle);
  ScopedEnv empty("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", "");
  EXPECT_EQ(trustedRootsFile(), bundle);
}

}  // namespace
}  // namespace client

namespace client {
namespace {

// The blocks as OpenSSL's own reader gives them to the library.
std::vector<std::string> referenceBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  unsigned char* data = nullptr;
  long len = 0;
  while (PEM_bytes_read_bio(&data, &len, nullptr, PEM_STRING_X509_TRUSTED, bio, nullptr,
                            const_cast<char*>(""))) {
    blocks.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
  return blocks;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(CertificateBlocksTest, ReadsWhatOpenSslReads) {
  std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  const std::string bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bundle.empty()) GTEST_SKIP() << "no system bundle";
  const size_t second = bundle.find("-----BEGIN", 1);
  const std::string first = bundle.substr(0, second);
  const std::string rest = bundle.substr(second);
  const std::string key =
      "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQ==\n-----END PRIVATE KEY-----\n";
  struct Case {
    std::string name;
    std::string text;
    size_t blocks;
  } cases[] = {
      {"system bundle", bundle, 0},
      {"CRLF line ends", replaceAll(bundle, "\n", "\r\n"), 0},
      {"comments and blank lines",
       "# roots\n\n" + replaceAll(bundle, "-----\n-----", "-----\n# next\n\n-----"), 0},
      {"another kind of block", first + key + rest, 0},
      {"trusted certificate", replaceAll(first, "CERTIFICATE", "TRUSTED CERTIFICATE") + rest, 0},
      {"broken base64 mid-file", first + replaceAll(rest, "\nMII", "\nM*I"), 1},
      {"unfinished last block", first + rest.substr(0, rest.size() - 10), 0},
      {"header line",
       replaceAll(first, "-----\nMII", "-----\nProc-Type: 4,ENCRYPTED\n\nMII") + rest, 0},
      {"trailing spaces", replaceAll(bundle, "\n", " \n"), 0},
      {"mismatched end", replaceAll(first, "END CERTIFICATE", "END X509 CERTIFICATE") + rest, 0},
      {"stray dashes", first + "-----END CERTIFICATE-----\n" + rest, 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected = referenceBlocks(c.text);
    if (c.blocks) {
      EXPECT_EQ(expected.size(), c.blocks);
    }
    EXPECT_EQ(certificateBlocks(c.text), expected);
  }
  EXPECT_GT(referenceBlocks(bundle).size(), 100u);
}

}  // namespace
}  // namespace client
