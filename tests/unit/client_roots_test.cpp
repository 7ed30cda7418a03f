/*
 * Checks two parts of trusting a server: whether a certificate's names match a target, and which
 * root certificates are chosen from the environment. Certificates are built in memory with
 * OpenSSL, and temporary directories hold a root with or without the hash link that OpenSSL uses
 * to find it. Environment variables are changed through guards that restore them, so cases can
 * nest and do not leak into each other. The tests on roots first clear the variables they depend
 * on and then set them case by case.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/roots.h"

namespace client {
namespace {

using namespace std::string_literals;

// Lets unique_ptr release a certificate through OpenSSL's own function.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A self-signed certificate with the given common name (none when empty) and subject
// alternative names ("DNS:..." or "IP:..."; DNS names are taken byte for byte).
X509Ptr certificate(const std::string& commonName, const std::vector<std::string>& names) {
  X509Ptr x(X509_new());
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  // Valid from now for 86400 seconds, which is one day.
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_NAME* subject = X509_get_subject_name(x.get());
  if (!commonName.empty()) {
    // The length is passed explicitly, so a zero byte inside the name is kept. The table below
    // relies on this.
    X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.data()),
                               static_cast<int>(commonName.size()), -1, 0);
  }
  // Copies the subject as it is now, so the common name must be added before this line. Equal
  // issuer and subject make the certificate look self-issued.
  X509_set_issuer_name(x.get(), subject);
  // Without names the extension is left out entirely, which is the case where a fallback to the
  // common name might be tempting.
  if (!names.empty()) {
    GENERAL_NAMES* gens = sk_GENERAL_NAME_new_null();
    for (const std::string& n : names) {
      GENERAL_NAME* g = nullptr;
      if (n.rfind("IP:", 0) == 0) {
        // Parses the text after "IP:" into address bytes, so two spellings of one IPv6 address
        // become equal.
        g = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, n.c_str() + 3, 0);
      } else {
        g = GENERAL_NAME_new();
        ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
        // Skips the four characters of "DNS:" and stores the rest by length, zero bytes included.
        ASN1_STRING_set(dns, n.data() + 4, static_cast<int>(n.size() - 4));
        // Hands the string over to the general name, which frees it later. Freeing it here as well
        // would be a double free.
        GENERAL_NAME_set0_value(g, GEN_DNS, dns);
      }
      sk_GENERAL_NAME_push(gens, g);
    }
    // Encodes the list into the certificate, so the list remains ours and is freed with its
    // elements on the next line.
    X509_add1_ext_i2d(x.get(), NID_subject_alt_name, gens, 0, 0);
    GENERAL_NAMES_free(gens);
  }
  return x;
}

TEST(CertificateMatchesTargetTest, NamesAreComparedByOpenSsl) {
  // Names with the s suffix are std::string literals, which keep the zero byte. They must not
  // match on the part in front of it.
  struct Case {
    std::string target;
    std::string commonName;
    std::vector<std::string> names;
    bool matches;
  } cases[] = {
      {"localhost", "", {"DNS:localhost"}, true},
      {"LocalHost", "", {"DNS:localhost."}, true},
      {"localhost.", "", {"DNS:LOCALHOST"}, true},
      {"localhost.", "", {"DNS:localhost."}, true},
      {"localhost", "", {"DNS:other", "DNS:localhost"}, true},
      {"a.example.com", "", {"DNS:*.example.com"}, true},
      {"A.Example.COM.", "", {"DNS:*.example.com"}, true},
      {"b.a.example.com", "", {"DNS:*.example.com"}, false},  // one label only
      {"a.example.com", "", {"DNS:*.example.com."}, false},   // no wildcard in an absolute name
      {"example.com", "", {"DNS:*.example.com"}, false},
      {"a.com", "", {"DNS:*.com"}, false},  // no wildcard over a top-level domain
      {"a.localhost", "", {"DNS:*.localhost"}, false},
      {"ab.example.com", "", {"DNS:a*.example.com"}, false},
      {"a.example.com", "", {"DNS:*"}, false},
      {"localhost", "", {"DNS:localhost\0.evil.example"s}, false},
      {"localhost", "localhost\0.evil.example"s, {}, false},
      {"127.0.0.1", "", {"IP:127.0.0.1"}, true},
      {"127.0.0.1", "", {"DNS:127.0.0.1"}, false},  // an address only among addresses
      {"127.0.0.1", "127.0.0.1", {}, false},        // never by common name
      {"::1", "", {"IP:::1"}, true},
      {"::1", "", {"IP:0:0:0:0:0:0:0:1"}, true},  // the same address
      {"1.2.3", "", {"DNS:1.2.3"}, true},         // not an address: compared as a host name
      // Never by the common name, with or without other names beside it.
      {"host.example", "host.example", {}, false},
      {"a.host.example", "*.host.example", {}, false},
      {"host.example", "*.example", {}, false},
      {"host.example", "host.example", {"DNS:other.example"}, false},
      {"host.example", "host.example", {"IP:127.0.0.1"}, false},
      {"host.example", "host.example", {"DNS:host.example"}, true},
      {"host.example", "", {}, false},
      {"", "localhost", {"DNS:localhost"}, false},
      {".", "", {"DNS:."}, false},
      {"localhost:443", "", {"DNS:localhost"}, true},
      {"[::1]:443", "", {"IP:::1"}, true},
      {"fe80::1%eth0", "", {"IP:fe80::1"}, true},
      {":443", "", {"DNS:localhost"}, false},
  };
  for (const Case& c : cases) {
    // The label shows the first alternative name, or the common name when there are none.
    SCOPED_TRACE(c.target + " against " + (c.names.empty() ? "CN " + c.commonName : c.names[0]));
    const X509Ptr cert = certificate(c.commonName, c.names);
    EXPECT_EQ(certificateMatchesTarget(cert.get(), c.target), c.matches);
  }
}

// Sets or removes an environment variable for the life of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, because the pointer from getenv may not survive the change that
    // follows.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value removes the variable, whereas an empty string sets it to empty. The tests below
    // use both.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back the old value, or removes the variable if there was none. Guards for one variable
  // unwind in reverse order, so an inner one restores what the outer one had set.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the guard. String literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// A temporary directory holding a self-signed root, "root.pem", with its hash link when asked.
class RootDir {
 public:
  explicit RootDir(bool hashLink) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zorv-roots-XXXXXX";
    path = mkdtemp(tmpl);
    X509Ptr cert = certificate("zorv-test-root", {});
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // The key goes in before signing, as the signature covers it. Once signed, the certificate no
    // longer needs our reference to the key.
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    EVP_PKEY_free(key);
    FILE* f = std::fopen((path + "/root.pem").c_str(), "w");
    PEM_write_X509(f, cert.get());
    // Closing flushes the file, so the certificate is complete on disk before a test reads it.
    std::fclose(f);
    char link[16];
    // OpenSSL looks for a root in a directory under the hash of its subject, as eight hex digits
    // and a counter that starts at 0. That is ten characters and the final zero, well within the
    // 16 bytes.
    std::snprintf(link, sizeof link, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, nullptr));
    // The target is relative, so it resolves within the directory itself.
    if (hashLink) std::filesystem::create_symlink("root.pem", path + "/" + link);
    // A file that can be read but holds no certificate, for the cases where reading roots has to
    // come up empty.
    std::ofstream(path + "/notes.txt") << "not a certificate\n";
  }
  ~RootDir() { std::filesystem::remove_all(path); }

  std::string path;
};

TEST(TrustedRootsTest, AreTheRootsTheLibraryWouldTrust) {
  // Five settings are cleared first, so a value from the developer's own shell cannot decide the
  // outcome. Each block then sets one of them and drops it again at its closing brace.
  ScopedEnv file("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", nullptr);
  ScopedEnv certFile("SSL_CERT_FILE", nullptr);
  ScopedEnv certDir("SSL_CERT_DIR", nullptr);
  ScopedEnv noSystem("GRPC_NOT_USE_SYSTEM_SSL_ROOTS", nullptr);
  ScopedEnv dir("GRPC_SYSTEM_SSL_ROOTS_DIR", nullptr);
  const RootDir hashed(true), unhashed(false);
  {
    const std::string roots = unhashed.path + "/root.pem";
    ScopedEnv set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", roots.c_str());
    const auto r = trustedRoots();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file, roots);
    EXPECT_EQ(r->directory, "");
    // The sample must begin with a PEM header, which shows that a certificate was really read from
    // the file.
    EXPECT_EQ(r->samplePem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << r->samplePem;
  }
  // A file of roots is read as it is, hash links beside it or not.
  {
    const std::string roots = hashed.path + "/root.pem";
    ScopedEnv set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", roots.c_str());
    const auto r = trustedRoots();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file, roots);
  }
  // Without a certificate that reads the library decides for itself.
  for (const std::string& roots : {unhashed.path + "/notes.txt", unhashed.path + "/missing"}) {
    ScopedEnv set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", roots.c_str());
    // No answer is given here, unlike for SSL_CERT_FILE in the next test, where a missing file is
    // still named as the source.
    EXPECT_EQ(trustedRoots(), std::nullopt);
  }
  {
    ScopedEnv set("GRPC_SYSTEM_SSL_ROOTS_DIR", hashed.path.c_str());
    const auto r = trustedRoots();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file, "");
    EXPECT_EQ(r->directory, hashed.path);
    // The sample comes from the directory, found through its hash link. The same setting without a
    // link yields no answer below.
    EXPECT_NE(r->samplePem, "");
  }
  // Other root sources are left to the library.
  {
    ScopedEnv set("GRPC_SYSTEM_SSL_ROOTS_DIR", unhashed.path.c_str());
    EXPECT_EQ(trustedRoots(), std::nullopt);
  }
  {
    ScopedEnv set("GRPC_NOT_USE_SYSTEM_SSL_ROOTS", "true");
    EXPECT_EQ(trustedRoots(), std::nullopt);
  }
  struct stat st;
  const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
  // Skipping returns from the test at this point. The checks above have already run, and only
  // those on the system's store are left out.
  if (stat(bundle, &st) != 0) GTEST_SKIP() << "no system bundle at " << bundle;
  // Set but empty, which has to count the same as unset, so the choice falls through to the
  // system's store.
  ScopedEnv empty("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", "");
  const auto r = trustedRoots();
  ASSERT_TRUE(r);
  // Debian keeps hash links beside its bundle.
  EXPECT_EQ(r->file, "");
  EXPECT_EQ(r->directory, "/etc/ssl/certs");
}

// SSL_CERT_FILE and SSL_CERT_DIR come after the library's own setting and before the system's
// store, and only what they name is trusted, even when nothing of it reads.
TEST(TrustedRootsTest, SslCertFileAndDirNameTheOnlyRoots) {
  // The three variables in the table are set for each case. These two are not, so they are cleared
  // for the whole test.
  ScopedEnv noSystem("GRPC_NOT_USE_SYSTEM_SSL_ROOTS", nullptr);
  ScopedEnv systemDir("GRPC_SYSTEM_SSL_ROOTS_DIR", nullptr);
  const RootDir hashed(true), unhashed(false);
  const std::string hashedRoot = hashed.path + "/root.pem";
  const std::string unhashedRoot = unhashed.path + "/root.pem";
  struct Case {
    std::string name;
    std::optional<std::string> grpcFile;  // GRPC_DEFAULT_SSL_ROOTS_FILE_PATH
    std::optional<std::string> certFile;  // SSL_CERT_FILE
    std::optional<std::string> certDir;   // SSL_CERT_DIR
    // The origin names the variables that took effect, joined by a comma when both did.
    std::string file, directory, origin;
    // Whether a certificate could be read. In the directory list the first entry has no hash link,
    // so the sample has to come from the second.
    bool sample;
  } cases[] = {
      {"file", std::nullopt, unhashedRoot, std::nullopt, unhashedRoot, "", "SSL_CERT_FILE", true},
      {"empty values count as unset", "", unhashedRoot, "", unhashedRoot, "", "SSL_CERT_FILE",
       true},
      {"hashed directory", std::nullopt, std::nullopt, hashed.path, "", hashed.path, "SSL_CERT_DIR",
       true},
      {"directory list", std::nullopt, std::nullopt, (unhashed.path + ":" + hashed.path), "",
       unhashed.path + ":" + hashed.path, "SSL_CERT_DIR", true},
      {"both", std::nullopt, unhashedRoot, hashed.path, unhashedRoot, hashed.path,
       "SSL_CERT_FILE, SSL_CERT_DIR", true},
      {"the library's setting first", hashedRoot, unhashedRoot, hashed.path, hashedRoot, "",
       "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", true},
      {"missing file", std::nullopt, (unhashed.path + "/missing"), std::nullopt,
       unhashed.path + "/missing", "", "SSL_CERT_FILE", false},
      {"file without certificate", std::nullopt, (unhashed.path + "/notes.txt"), std::nullopt,
       unhashed.path + "/notes.txt", "", "SSL_CERT_FILE", false},
      {"directory without hash links", std::nullopt, std::nullopt, unhashed.path, "", unhashed.path,
       "SSL_CERT_DIR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the optional by reference, because the returned pointer leads into its string. A copy
    // would be gone before the guard used it. An unset value becomes null, which removes the
    // variable.
    const auto text = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
    ScopedEnv grpcFile("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", text(c.grpcFile));
    ScopedEnv certFile("SSL_CERT_FILE", text(c.certFile));
    ScopedEnv certDir("SSL_CERT_DIR", text(c.certDir));
    const auto r = trustedRoots();
    // An answer is required even in the rows without a sample: a source that was named but cannot
    // be read must not fall back to other roots.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file, c.file);
    EXPECT_EQ(r->directory, c.directory);
    EXPECT_EQ(r->origin, c.origin);
    // Compares two booleans, so a row that expects no sample also fails if one turns up.
    EXPECT_EQ(r->samplePem.rfind("-----BEGIN CERTIFICATE-----\n", 0) == 0, c.sample)
        << r->samplePem;
  }
}

}  // namespace
}  // namespace client
