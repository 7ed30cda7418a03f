// Connecting to the manager: TLS first, plaintext only for a server that answers without TLS,
// three attempts with their notices on stderr, and nothing else on stderr.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "manager/web-manager/message.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

using namespace std::string_literals;

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
  // Port 0 in the zeroed address makes the kernel pick a free port, and getsockname reads back
  // which one. The socket never listens and is closed before the return, so a connection to that
  // number is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A plain HTTP/1.1 server on 127.0.0.1 that answers anything with "400 Bad Request".
class HttpServer {
 public:
  // The socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns: the connection waits in the backlog until accept takes it.
  HttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Connections are served one after another. One chunk of at most 4096 bytes is read and never
    // looked at, so a TLS hello and a plaintext request get the same reply.
    thread_ = std::thread([this] {
      while (!stop_) {
        int c = accept(fd_, nullptr, nullptr);
        // This is also how the thread ends: the destructor shuts the listening socket down, and
        // the blocked accept returns an error.
        if (c < 0) break;
        char buf[4096];
        (void)!recv(c, buf, sizeof buf, 0);
        // The length sent leaves out the terminating NUL of the literal. MSG_NOSIGNAL turns a peer
        // that has already hung up into an error return; otherwise SIGPIPE would end the whole
        // test process.
        const char reply[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~HttpServer() {
    // The order matters. The flag is set first, then shutdown wakes a thread blocked in accept,
    // and join comes last: without the wake-up join would wait forever, and without the join
    // destroying a running std::thread would terminate the process.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Options for one `statistics` run against `address`, with no Session behind it. The address
// stands at args[1], and a test may still change args and env before the run.
ProcessOptions statisticsAt(const std::string& address, const std::string& home) {
  ProcessOptions o;
  o.args = {"-m", address, "statistics"};
  o.env["HOME"] = home;
  // Root settings in the tester's own environment would decide which certificates are accepted.
  // Tests that need one of these names put it into env afterwards and count on that value reaching
  // the program.
  o.unsetEnv = {"XDG_CONFIG_HOME", "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", "SSL_CERT_FILE",
                "SSL_CERT_DIR"};
  return o;
}

// stderr must be exactly three numbered attempt lines; gives their messages.
std::vector<std::string> attemptMessages(const std::string& err) {
  static const std::regex line("Connection attempt ([0-9]+) failed: (.*)");
  std::vector<std::string> messages;
  std::stringstream in(err);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    // The expected number is one more than the messages kept so far. With "attempt 1", a stray
    // line and "attempt 2", only the stray line is reported and 2 still fits; with 1 followed by
    // 3, the 3 is reported because 2 was due.
    if (!std::regex_match(l, m, line) || m[1] != std::to_string(messages.size() + 1)) {
      ADD_FAILURE() << "unexpected stderr line: " << l;
      continue;
    }
    messages.push_back(m[2]);
  }
  // A wrong count is recorded but does not stop the caller, so the result may be shorter or longer
  // than three. Callers that index into it assert the size first.
  EXPECT_EQ(messages.size(), 3u) << err;
  return messages;
}

// The output when both counts are zero, which is what tests expect when they script no reply for
// the statistics call.
const char* kStatisticsOut =
    "\n=== System Statistics ===\n\nTotal Users:     0\nConnected Users: 0\n\n";

TEST(ConnectionTest, NothingListeningEndsAfterThreeAttemptsWithTheLibrarySilent) {
  TempDir home;
  ProcessOptions o = statisticsAt("127.0.0.1:" + std::to_string(closedPort()), home.path());
  // The library's own logging stays off even when the environment asks for all of it.
  o.env["GRPC_VERBOSITY"] = "debug";
  o.env["GRPC_TRACE"] = "all";
  const ProcessResult r = e2e::Run(o);
  EXPECT_EQ(r.exitCode, 1);
  const auto messages = attemptMessages(r.err);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[2].find("Connection refused"), std::string::npos) << messages[2];
  // Standard output carries only the last attempt's message, without the "Connection attempt"
  // prefix that standard error has.
  EXPECT_EQ(r.out, messages[2] + "\n");
  // A refused connection on loopback comes back at once, so nearly all of this time is the
  // program's own waiting. The lower bound fails if the waits are dropped, the upper one if they
  // grow or an attempt hangs.
  EXPECT_GE(r.elapsed, std::chrono::milliseconds(5900));
  EXPECT_LT(r.elapsed, std::chrono::milliseconds(9000));
}

TEST(ConnectionTest, PlaintextManagerIsUsedSilentlyAndTheProbeCarriesNoToken) {
  Session s;
  const ProcessResult r = s.run({"statistics"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kStatisticsOut);
  const auto probes = s.manager.Calls(kProbeMethod);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].hasAuthorization());
  // A range and not one value, since a gRPC deadline travels as the time remaining and some of it
  // passes on the way.
  EXPECT_GT(probes[0].deadlineSeconds(), 8.0);
  EXPECT_LE(probes[0].deadlineSeconds(), 10.5);
  // The whole list is compared, order included: the probe comes first, the real call second, and
  // no further call reaches the manager.
  EXPECT_EQ(s.manager.Methods(), (std::vector<std::string>{kProbeMethod, "AnalyticsGetUserStats"}));
}

// The harness shortens the pause for every other test; here it is the program's own.
TEST(ConnectionTest, TheFirstCallWaitsAPauseAfterConnecting) {
  Session s;
  ProcessOptions o = s.options({"statistics"});
  o.unsetEnv.push_back("ZORV_TEST_CONNECT_PAUSE_MS");
  const ProcessResult r = e2e::Run(o);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Calls() without a name gives every method in one list, so calls[0] is the probe and calls[1]
  // the statistics request. Both times are taken by the manager, which leaves the program's
  // startup out of the difference.
  const auto calls = s.manager.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_GE(calls[1].received - calls[0].received, std::chrono::milliseconds(100));
}

TEST(ConnectionTest, LocalhostReachesAManagerListeningOnIPv4Only) {
  Session s;
  ProcessOptions o = s.options({"statistics"});
  o.args[1] = "localhost:" + std::to_string(s.manager.port());
  const ProcessResult r = e2e::Run(o);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kStatisticsOut);
}

// This machine's own name when it is not "localhost" and every address it resolves to is a
// loopback one, 127.0.0.1 among them: a host that is remote as written, reached without leaving
// the machine.
std::optional<std::string> ownLoopbackName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the string even if a
  // long name is cut off.
  if (gethostname(name, sizeof name - 1) != 0 || std::string(name).empty() ||
      std::string(name) == "localhost")
    return std::nullopt;
  addrinfo hints{};
  // One socket type keeps getaddrinfo from listing each address once per type. The service "1" is
  // only a placeholder, as nothing but the addresses is read.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, "1", &hints, &res) != 0) return std::nullopt;
  bool allLoopback = true, has127001 = false;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
      has127001 = has127001 || a == INADDR_LOOPBACK;
      allLoopback = allLoopback && (a >> 24) == 127;
    } else {
      // An IPv6 address passes only as ::1, and an address of any other family rules the name out.
      allLoopback = allLoopback && ai->ai_family == AF_INET6 &&
                    IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    }
  }
  freeaddrinfo(res);
  if (!allLoopback || !has127001) return std::nullopt;
  return std::string(name);
}

TEST(ConnectionTest, PlaintextManagerAtAHostThatIsNotLoopbackIsAnnouncedOnce) {
  const std::optional<std::string> host = ownLoopbackName();
  if (!host) GTEST_SKIP() << "this machine's name does not lead to 127.0.0.1 alone";
  Session s;
  ProcessOptions o = s.options({"statistics"});
  const std::string address = *host + ":" + std::to_string(s.manager.port());
  o.args[1] = address;
  const ProcessResult r = e2e::Run(o);
  // Comparing all of stderr also proves that the warning appears once, not again for the call that
  // follows the probe. The host is printed as it was given, not as the address it resolves to.
  EXPECT_EQ(r.err, "warning: the manager at " + address +
                       " does not use TLS; passwords and tokens are sent unencrypted\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kStatisticsOut);
}

// The order of the members is the order of setup: the certificates are written into certDir, and
// the manager is built from their PEM text. Moving manager above certs would read certs before it
// is constructed.
class TlsConnectionTest : public ::testing::Test {
 protected:
  TempDir certDir;
  TestCertificates certs = TestCertificates::Make(certDir.path());
  FakeManager manager{FakeManager::Tls{certs.certPem, certs.keyPem}};
  TempDir home;
};

TEST_F(TlsConnectionTest, TrustedCertificateConnectsOverTls) {
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ProcessOptions o = statisticsAt(host + ":" + std::to_string(manager.port()), home.path());
    o.env["GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"] = certs.caFile;
    const ProcessResult r = e2e::Run(o);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kStatisticsOut);
  }
  // One call for each of the two hosts, so both the IP address and the name were accepted from the
  // same certificate.
  EXPECT_EQ(manager.Calls("AnalyticsGetUserStats").size(), 2u);
}

TEST_F(TlsConnectionTest, UntrustedCertificateNeverFallsBackToPlaintext) {
  // statisticsAt has removed the root settings and none is put back, so nothing tells the program
  // about the test CA.
  const ProcessResult r =
      e2e::Run(statisticsAt("127.0.0.1:" + std::to_string(manager.port()), home.path()));
  EXPECT_EQ(r.exitCode, 1);
  for (const std::string& m : attemptMessages(r.err))
    EXPECT_NE(m.find("certificate verify failed"), std::string::npos) << m;
  // Not even the probe may arrive: a plaintext retry after the failed check would be the way to a
  // token sent in the clear.
  EXPECT_TRUE(manager.Calls().empty());
}

// Runs the openssl tool in `dir`; false when it failed.
bool openssl(const std::string& dir, const std::string& args) {
  // std::system starts a shell of its own, so the cd leaves the test's working directory alone.
  // `dir` is quoted but `args` is split by the shell, so names placed in it must be free of blanks
  // and shell characters.
  const std::string command = "cd '" + dir + "' && openssl " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) return true;
  ADD_FAILURE() << "failed: " << command;
  return false;
}

// A file that cannot be opened gives an empty string, not a failure. The test with many roots
// relies on this where the system bundle does not exist: its file then holds the test root alone.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A root CA and an intermediate CA under it, in a directory of their own, issuing server
// certificates.
class TestPki {
 public:
  // Makes the files that issue() works from. The intermediate needs CA:TRUE and keyCertSign, or
  // clients would reject it as an issuer. ca.cnf is the small setup `openssl ca` asks for: its
  // database must exist, even if empty, and random serials do away with a serial file.
  TestPki() {
    dir.write("intermediate.cnf",
              "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    dir.write("index.txt", "");
    dir.write("ca.cnf",
              "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nrand_serial=yes\n"
              "default_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n");
    // Each step uses files of the one before, and && stops at the first failure. `ok` then stays
    // false, and issue() runs no further openssl commands.
    ok = openssl(dir.path(),
                 "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zorv-test-root"
                 " -keyout root.key -out root.pem") &&
         openssl(dir.path(),
                 "req -newkey rsa:2048 -nodes -subj /CN=zorv-test-intermediate"
                 " -keyout intermediate.key -out intermediate.csr") &&
         openssl(dir.path(),
                 "x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial"
                 " -days 2 -extfile intermediate.cnf -out intermediate.pem");
  }

  struct Server {
    std::string issuer = "root";  // or "intermediate"
    bool sendIssuer = false;      // the server sends the intermediate after its certificate
    std::string extensions = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    bool expired = false;
    // Names written byte for byte, a NUL among them, which the openssl tool cannot write: the
    // subject's common name and, when not empty, the one DNS name. They replace `extensions`,
    // and the root issues the certificate.
    std::string exactCommonName{};
    std::string exactDnsName{};
  };

  // The certificate chain and key a server of the given kind serves.
  FakeManager::Tls issue(const std::string& name, const Server& s) {
    // The common name alone selects this route; exactDnsName without it is not looked at.
    if (!s.exactCommonName.empty()) return issueExact(s.exactCommonName, s.exactDnsName);
    // The text is an OpenSSL extension file, so a line break inside `extensions` separates two
    // entries, as in the case that adds extendedKeyUsage.
    dir.write(name + ".cnf", s.extensions + "\n");
    const std::string dates =
        s.expired ? "-startdate 20200101000000Z -enddate 20200102000000Z" : "-days 2";
    // `name` is both the stem of the files and the common name, so two certificates from one
    // TestPki need different names or the second overwrites the first. After an earlier failure
    // the commands are skipped and the PEM texts below may be empty.
    ok = ok &&
         openssl(dir.path(), "req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + name +
                                 ".key -out " + name + ".csr") &&
         openssl(dir.path(), "ca -batch -notext -config ca.cnf -cert " + s.issuer +
                                 ".pem -keyfile " + s.issuer + ".key " + dates + " -extfile " +
                                 name + ".cnf -in " + name + ".csr -out " + name + ".pem");
    // The server's own certificate has to come first in the chain and its issuer after it. Without
    // sendIssuer a client that knows only the root cannot bridge the gap to an intermediate.
    std::string chain = readFile(dir.file(name + ".pem"));
    if (s.sendIssuer) chain += readFile(dir.file(s.issuer + ".pem"));
    return FakeManager::Tls{chain, readFile(dir.file(name + ".key"))};
  }

  TempDir dir;
  // Failures are collected here rather than thrown, so a test has to assert it after its calls to
  // issue() and before it trusts what a run shows.
  bool ok = false;

 private:
  // A certificate with exactly these names, issued by the root with OpenSSL's functions.
  FakeManager::Tls issueExact(const std::string& commonName, const std::string& dnsName) {
    // BIO_new_file gives null for a file it cannot open, hence the `in ?` checks before reading.
    // The free functions used here accept null, so one cleanup path serves success and failure
    // alike.
    auto file = [](const std::string& path) { return BIO_new_file(path.c_str(), "r"); };
    BIO* in = file(dir.file("root.key"));
    EVP_PKEY* rootKey = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    in = file(dir.file("root.pem"));
    X509* root = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ok = ok && rootKey && root && key && cert;
    if (ok) {
      X509_set_version(cert, X509_VERSION_3);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5a17);
      // Offsets in seconds from now: valid since an hour ago and for 2 * 86400 = 172800 seconds,
      // two days, to come.
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
      X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
      // Must equal the root's subject, because a client looks for the issuer by this name.
      X509_set_issuer_name(cert, X509_get_subject_name(root));
      // The explicit length keeps a NUL inside the name. "localhost\0.evil.example" is 9 + 1 + 13
      // = 23 bytes; a length of -1 would measure it as a C string and write just "localhost".
      X509_NAME_add_entry_by_NID(X509_get_subject_name(cert), NID_commonName, MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(commonName.data()),
                                 static_cast<int>(commonName.size()), -1, 0);
      X509_set_pubkey(cert, key);
      if (!dnsName.empty()) {
        // Ownership moves step by step: `name` takes over `text`, the stack takes over `name`, and
        // GENERAL_NAMES_free releases all three. The certificate keeps an encoded copy of its own,
        // so freeing them before signing is right.
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        GENERAL_NAME* name = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        ASN1_STRING_set(text, dnsName.data(), static_cast<int>(dnsName.size()));
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        sk_GENERAL_NAME_push(names, name);
        X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, 0);
        GENERAL_NAMES_free(names);
      }
      // Signing comes after every field and extension is set, since the signature covers them all.
      // The function returns the signature's length, or zero on failure.
      ok = X509_sign(cert, rootKey, EVP_sha256()) > 0;
    }
    std::string certPem, keyPem;
    BIO* out = BIO_new(BIO_s_mem());
    if (ok && PEM_write_bio_X509(out, cert) == 1) certPem = bioText(out);
    BIO_free(out);
    // A fresh memory BIO, so that the key's text does not follow the certificate's in the same
    // buffer.
    out = BIO_new(BIO_s_mem());
    if (ok && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1)
      keyPem = bioText(out);
    BIO_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(root);
    EVP_PKEY_free(rootKey);
    ok = ok && !certPem.empty() && !keyPem.empty();
    return FakeManager::Tls{certPem, keyPem};
  }

  // The pointer leads into the BIO's own buffer, so the text is copied out and the caller may free
  // the BIO afterwards.
  static std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
  }
};

// The chain checks a TLS client makes with the platform's defaults, each against a manager of
// its own: a server that fails one never gets a call, and the program never falls back to
// plaintext.
TEST(TlsVerificationTest, ServerChainsAndNamesAreCheckedAsThePlatformDoes) {
  TestPki pki;
  const std::string systemBundle = readFile("/etc/ssl/certs/ca-certificates.crt");
  // The test root stands last, behind all the system's roots, so the program has to read a large
  // file to its end to find it.
  const std::string bigRoots =
      pki.dir.write("big-roots.pem", systemBundle + readFile(pki.dir.file("root.pem")));
  // The less obvious cases: "LocalHost." matches because case and a final dot do not count;
  // "*.localhost" does not, as the star needs a label of its own; and a trusted intermediate alone
  // is no anchor, because OpenSSL by default wants the chain to end in a self-signed root.
  struct Case {
    std::string name;
    TestPki::Server server;
    std::string roots;   // file of trusted roots
    std::string marker;  // in every attempt's message; empty: connects
  } cases[] = {
      {"through-intermediate", {.issuer = "intermediate", .sendIssuer = true}, "root.pem", ""},
      {"among-many-roots", {}, bigRoots, ""},
      {"name-case-and-dot", {.extensions = "subjectAltName=DNS:LocalHost."}, "root.pem", ""},
      {"intermediate-unsent", {.issuer = "intermediate"}, "root.pem", "certificate verify failed"},
      {"intermediate-trusted-alone",
       {.issuer = "intermediate", .sendIssuer = true},
       "intermediate.pem",
       "certificate verify failed"},
      {"expired", {.expired = true}, "root.pem", "certificate verify failed"},
      {"client-use-only",
       {.extensions = "subjectAltName=DNS:localhost\nextendedKeyUsage=clientAuth"},
       "root.pem",
       "certificate verify failed"},
      {"other-name",
       {.extensions = "subjectAltName=DNS:elsewhere.example"},
       "root.pem",
       "Peer name"},
      {"wildcard-too-deep",
       {.extensions = "subjectAltName=DNS:*.localhost"},
       "root.pem",
       "Peer name"},
      {"dns-name-with-nul",
       {.exactCommonName = "zorv-test-server", .exactDnsName = "localhost\0.evil.example"s},
       "root.pem",
       "Peer name"},
      {"common-name-with-nul",
       {.exactCommonName = "localhost\0.evil.example"s},
       "root.pem",
       "Peer name"},
      // The name counts only among the alternative names, never as the common name alone.
      {"common-name-only", {.exactCommonName = "localhost"}, "root.pem", "Peer name"},
      {"common-name-and-dns-name",
       {.exactCommonName = "localhost", .exactDnsName = "localhost"},
       "root.pem",
       ""},
  };
  // `runs` is declared last and so destroyed first, and the future of std::async waits for its
  // task when destroyed. If an assertion returns early, the programs still end before their
  // managers and home directories go.
  std::vector<std::unique_ptr<FakeManager>> managers;
  std::vector<std::unique_ptr<TempDir>> homes;
  std::vector<std::future<ProcessResult>> runs;
  for (const Case& c : cases) {
    managers.push_back(std::make_unique<FakeManager>(pki.issue(c.name, c.server)));
    homes.push_back(std::make_unique<TempDir>());
    ProcessOptions o =
        statisticsAt("localhost:" + std::to_string(managers.back()->port()), homes.back()->path());
    o.env["GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"] =
        c.roots.front() == '/' ? c.roots : pki.dir.file(c.roots);
    // The runs go side by side because each failing one waits between its attempts. `o` is
    // captured by copy, as the loop's variable is gone before the task may have used it.
    runs.push_back(std::async(std::launch::async, [o] { return e2e::Run(o); }));
  }
  // Without this, a certificate that could not be made would look like a failed check in the
  // program.
  ASSERT_TRUE(pki.ok);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const ProcessResult r = runs[i].get();
    if (cases[i].marker.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, kStatisticsOut);
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string& m : attemptMessages(r.err))
      EXPECT_NE(m.find(cases[i].marker), std::string::npos) << m;
    EXPECT_TRUE(managers[i]->Calls().empty());
  }
}

// Where the library finds the roots itself (here a directory of roots without hash links), the
// chain is the library's to judge; the name still counts only among the alternative names.
TEST(TlsVerificationTest, RootsTheLibraryFindsStillNeedTheNameAmongTheAlternativeNames) {
  TestPki pki;
  TempDir roots;
  roots.write("root.pem", readFile(pki.dir.file("root.pem")));
  const struct {
    std::string name;
    TestPki::Server server;
    std::string marker;  // in every attempt's message; empty: connects
  } cases[] = {
      {"dns-name", {}, ""},
      {"common-name-only", {.exactCommonName = "localhost"}, "Peer name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeManager manager(pki.issue(c.name, c.server));
    ASSERT_TRUE(pki.ok);
    TempDir home;
    ProcessOptions o = statisticsAt("localhost:" + std::to_string(manager.port()), home.path());
    // The other root settings are removed by statisticsAt, so the library has to come to this
    // directory by its own search.
    o.env["GRPC_SYSTEM_SSL_ROOTS_DIR"] = roots.path();
    const ProcessResult r = e2e::Run(o);
    if (c.marker.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, kStatisticsOut);
      EXPECT_EQ(r.exitCode, 0);
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string& m : attemptMessages(r.err))
      EXPECT_NE(m.find(c.marker), std::string::npos) << m;
    EXPECT_TRUE(manager.Calls().empty());
  }
}

// A manager whose certificate comes from a private CA: the trace names the failed verification,
// and the CA is trusted for one run by naming its file in SSL_CERT_FILE, or a directory of roots
// with hash links (made by `openssl rehash`) in SSL_CERT_DIR. The library's own setting comes
// first, and only the roots named are trusted.
TEST_F(TlsConnectionTest, PrivateCaIsTrustedThroughSslCertFileOrSslCertDir) {
  // Both directories hold the same CA file; only the one that is rehashed gets links named by
  // hash, through which OpenSSL finds an issuer in a directory.
  TempDir hashed, unhashed;
  hashed.write("zorv-test-ca.pem", readFile(certs.caFile));
  unhashed.write("zorv-test-ca.pem", readFile(certs.caFile));
  ASSERT_TRUE(openssl(hashed.path(), "rehash ."));
  TempDir otherCa;
  // A second CA that has signed nothing here. Naming it shows which setting wins and that the
  // right CA is not trusted in addition.
  const TestCertificates other = TestCertificates::Make(otherCa.path());
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string roots;  // the trace's line about them
    bool connects;
  } cases[] = {
      {"untrusted", {}, "", false},
      {"SSL_CERT_FILE",
       {{"SSL_CERT_FILE", certs.caFile}},
       "trusted roots: SSL_CERT_FILE file " + certs.caFile,
       true},
      {"SSL_CERT_DIR",
       {{"SSL_CERT_DIR", hashed.path()}},
       "trusted roots: SSL_CERT_DIR directory " + hashed.path(),
       true},
      {"directory without hash links", {{"SSL_CERT_DIR", unhashed.path()}}, "", false},
      {"the library's setting first",
       {{"GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", other.caFile}, {"SSL_CERT_FILE", certs.caFile}},
       "trusted roots: GRPC_DEFAULT_SSL_ROOTS_FILE_PATH file " + other.caFile,
       false},
      {"only the roots named", {{"SSL_CERT_FILE", other.caFile}}, "", false},
  };
  std::vector<std::future<ProcessResult>> runs;
  for (const Case& c : cases) {
    ProcessOptions o = statisticsAt("localhost:" + std::to_string(manager.port()), home.path());
    o.args.insert(o.args.begin(), "--trace");
    for (const auto& [name, value] : c.env) o.env[name] = value;
    // All runs share the fixture's one manager and home, so the manager's calls can be counted
    // only after every run has ended.
    runs.push_back(std::async(std::launch::async, [o] { return e2e::Run(o); }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const ProcessResult r = runs[i].get();
    if (!c.roots.empty()) {
      // The text is matched up to the line break, so a longer path that merely begins the same way
      // does not pass.
      EXPECT_NE(r.err.find(" ms " + c.roots + "\n"), std::string::npos) << r.err;
    }
    if (c.connects) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(r.out, kStatisticsOut);
      EXPECT_NE(r.err.find(" ms connected over TLS\n"), std::string::npos) << r.err;
      // With --trace stderr is never empty, so the absence of a failed attempt is checked by its
      // wording.
      EXPECT_EQ(r.err.find("Connection attempt"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    // Each of the three attempts names the failed check in OpenSSL's words.
    size_t named = 0;
    // Each search starts one past the last match, so no line is counted twice. The line runs from
    // the match to the next line break, or to the end of the text if there is none.
    for (size_t at = 0; (at = r.err.find(" ms TLS connection failed: ", at)) != std::string::npos;
         ++at) {
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      EXPECT_NE(line.find("certificate verify failed: unable to get local issuer certificate"),
                std::string::npos)
          << line;
      ++named;
    }
    EXPECT_EQ(named, 3u) << r.err;
  }
  // Two runs connected, each with one call after the probe.
  EXPECT_EQ(manager.Calls("AnalyticsGetUserStats").size(), 2u);
}

TEST(ConnectionTest, PlainHttpServerIsNotTakenForAManager) {
  // Its reply is not TLS, which is also how a plaintext manager looks to the first attempt. Only
  // the plaintext exchange can show that no manager is there.
  HttpServer http;
  TempDir home;
  const ProcessResult r =
      e2e::Run(statisticsAt("127.0.0.1:" + std::to_string(http.port()), home.path()));
  EXPECT_EQ(r.exitCode, 1);
  const auto messages = attemptMessages(r.err);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(r.out, messages[2] + "\n");
}

TEST(ConnectionTest, UnusableTargetsAreReportedAsInitErrors) {
  struct Case {
    std::string address;
    std::string initError;
  } cases[] = {
      {"127.0.0.1:99999", "address 99999: invalid port"},
      {"", "Failed to create secure client channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TempDir home;
    const ProcessResult r = e2e::Run(statisticsAt(c.address, home.path()));
    EXPECT_EQ(r.exitCode, 1);
    const std::string init = "grpc init error: " + c.initError + "\n";
    std::string err = r.err;
    size_t count = 0;
    // Every occurrence is cut out and counted, and each cut shortens the text, so the loop ends.
    // What remains must be the plain attempt lines alone, which attemptMessages checks.
    for (size_t at = err.find(init); at != std::string::npos; at = err.find(init)) {
      err.erase(at, init.size());
      ++count;
    }
    EXPECT_EQ(count, 3u) << r.err;
    attemptMessages(err);
    EXPECT_EQ(r.out, c.initError + "\n");
  }
}

TEST(ConnectionTest, ReplyAboveTheLibraryDefaultLimitIsAccepted) {
  Session s;
  // Field 15 is unknown to the reply message: 5 MiB the client must receive and skip.
  pb::Analytics::UserStatistics stats;
  stats.set_total_users(7);
  std::string frame = stats.SerializeAsString();
  // 5 << 20 is 5242880 bytes, above the 4194304 that gRPC accepts in a received message by
  // default.
  const size_t size = 5 << 20;
  // A protobuf tag is the field number shifted by three, plus the wire type; 2 means
  // length-delimited. (15 << 3) | 2 is 122, below 128, so one byte holds it.
  frame += static_cast<char>((15 << 3) | 2);
  // The length as a varint: seven bits per byte, lowest first, with the high bit set while more
  // follow. 5242880 goes to 40960, 320 and 2, giving the bytes 80 80 c0 02.
  for (size_t v = size;; v >>= 7) {
    if (v < 0x80) {
      frame += static_cast<char>(v);
      break;
    }
    frame += static_cast<char>((v & 0x7f) | 0x80);
  }
  frame += std::string(size, 'x');
  ScriptedReply reply;
  reply.frames = {frame};
  s.manager.Script("AnalyticsGetUserStats", reply);
  const ProcessResult r = s.run({"statistics"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  // The 7 written ahead of the large field shows that the reply was parsed and not just received.
  EXPECT_EQ(r.out, "\n=== System Statistics ===\n\nTotal Users:     7\nConnected Users: 0\n\n");
}

}  // namespace
}  // namespace e2e
