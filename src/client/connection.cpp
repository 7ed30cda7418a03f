#include "client/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "client/call.h"
#include "client/roots.h"
#include "client/trace.h"

namespace client {

namespace {

constexpr int kAttempts = 3;
constexpr auto kPauseAfterFailure = std::chrono::seconds(2);
constexpr auto kPauseAfterSuccess = std::chrono::milliseconds(100);
constexpr auto kProbeDeadline = std::chrono::seconds(10);
constexpr int kStreamWindow = 4 << 20;
constexpr int kMaxReceiveMessage = 1 << 30;

// The pause after connecting. The end-to-end tests, which start the program hundreds of times
// and are almost never about this pause, shorten it with ZORV_TEST_CONNECT_PAUSE_MS (a whole
// number of milliseconds); it can only be shortened.
std::chrono::milliseconds pauseAfterSuccess() {
  const char* text = std::getenv("ZORV_TEST_CONNECT_PAUSE_MS");
  if (text == nullptr || *text == '\0') return kPauseAfterSuccess;
  char* end = nullptr;
  errno = 0;
  const long ms = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 0 || ms > kPauseAfterSuccess.count()) {
    return kPauseAfterSuccess;
  }
  return std::chrono::milliseconds(ms);
}

// The host part of "host:port" ("[v6]:port" without brackets); nullopt when the address does
// not split into a host and a port.
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(host, port);
}

// A numeric port above 65535 would silently wrap around to another port in the library.
util::Error checkPort(const std::optional<std::pair<std::string, std::string>>& hostPort) {
  if (!hostPort) return {};
  const std::string& port = hostPort->second;
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {};
  if (port.size() <= 5 && std::stoi(port) <= 65535) return {};
  return util::Error::New("address " + port + ": invalid port");
}

grpc::ChannelArguments channelArguments(const std::string& serverName, bool useTLS) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Without this an idle channel stops pinging after the second ping.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  if (useTLS) args.SetSslTargetNameOverride(serverName);
  // A fixed 4 MiB stream window with automatic window growth turned off. The library has no
  // setting for the connection window. Measured on loopback with a 256 MiB reply, the fixed
  // window took 7.4-8.6 s where automatic growth took 10.4-11.9 s.
  args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kStreamWindow);
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  args.SetMaxReceiveMessageSize(kMaxReceiveMessage);
  return args;
}

// The first bytes a TLS client sends (a ClientHello offering h2 for `serverName`).
std::string clientHello(const std::string& serverName) {
  std::string hello;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return hello;
  SSL* ssl = SSL_new(ctx);
  if (ssl) {
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_tlsext_host_name(ssl, serverName.c_str());
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn);
    SSL_connect(ssl);  // stops at once: it wants the server's answer
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    if (n > 0) hello.assign(data, static_cast<size_t>(n));
    SSL_free(ssl);
  }
  SSL_CTX_free(ctx);
  return hello;
}

// Connects to one resolved address within `timeout`; -1 on failure.
int connectWithin(const addrinfo* ai, int timeoutMs) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (errno != EINPROGRESS || poll(&p, 1, timeoutMs) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

enum class Speaks { kTLS, kNotTLS, kUnknown };

// Asks the server at `address` directly: sends a ClientHello and looks at the first bytes of
// the answer. A TLS server answers with a handshake or alert record (0x16 or 0x15, then 0x03);
// a plaintext HTTP/2 server sends its SETTINGS frame. No answer, end of stream or no
// connection decides nothing.
Speaks probeTransport(const std::string& host, const std::string& port,
                      const std::string& serverName) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return Speaks::kUnknown;
  Speaks verdict = Speaks::kUnknown;
  const std::string hello = clientHello(serverName);
  for (addrinfo* ai = res; ai && verdict == Speaks::kUnknown; ai = ai->ai_next) {
    int fd = connectWithin(ai, 2000);
    if (fd < 0) continue;
    unsigned char first[2];
    size_t got = 0;
    if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
      pollfd p{fd, POLLIN, 0};
      while (got < sizeof first && poll(&p, 1, 2000) == 1) {
        ssize_t n = recv(fd, first + got, sizeof first - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    close(fd);
    if (got == 0) continue;
    bool tls = (first[0] == 0x16 || first[0] == 0x15) && (got < 2 || first[1] == 0x03);
    verdict = tls ? Speaks::kTLS : Speaks::kNotTLS;
  }
  freeaddrinfo(res);
  return verdict;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// True when the failed TLS attempt met a server that answered without TLS.
bool serverSpeaksPlaintext(const std::string& address, const util::Error& tlsError) {
  if (!tlsError.rpc() || tlsError.rpc()->code != grpc::StatusCode::UNAVAILABLE) return false;
  const std::string& msg = tlsError.rpc()->message;
  if (contains(msg, "wrong version number") || contains(msg, "WRONG_VERSION_NUMBER")) return true;
  if (contains(msg, "certificate verify failed") || contains(msg, "Peer name") ||
      contains(msg, "Connection refused"))
    return false;
  auto hostPort = splitHostPort(address);
  if (!hostPort) return false;
  const auto start = trace::Clock::now();
  const Speaks speaks = probeTransport(hostPort->first, hostPort->second, hostPort->first);
  trace::transportProbe(address,
                        speaks == Speaks::kTLS      ? "answered with TLS"
                        : speaks == Speaks::kNotTLS ? "answered without TLS"
                                                    : "no answer",
                        start);
  return speaks == Speaks::kNotTLS;
}

}  // namespace

util::Result<std::shared_ptr<ManagerClient>> initConnInternal(const std::string& address,
                                                              bool useTLS) {
  auto hostPort = splitHostPort(address);
  if (auto err = checkPort(hostPort)) {
    std::cerr << "grpc init error: " << err.text() << "\n";
    return err;
  }
  const std::string serverName = hostPort ? hostPort->first : address;
  std::shared_ptr<grpc::ChannelCredentials> creds =
      useTLS ? tlsCredentials() : grpc::InsecureChannelCredentials();
  auto client = std::make_shared<ManagerClient>();
  client->address = address;
  client->channel = grpc::CreateCustomChannel(address, creds, channelArguments(serverName, useTLS));
  client->stub = pb::ZorvManager::NewStub(client->channel);
  // The library cannot refuse a target: for one it cannot use it makes a channel that is
  // already failed and fails every call.
  const bool unusable = client->channel->GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE;

  CallContext probe;
  probe.client = client;
  probe.deadline = std::chrono::system_clock::now() + kProbeDeadline;
  pb::Empty req;
  pb::WebManager::GlobalConfig resp;
  util::Error err = plainCall(probe, ZORV_RPC(ManagerGetConfiguration), req, &resp);
  if (err && unusable) {
    std::cerr << "grpc init error: " << (err.rpc() ? err.rpc()->message : err.text()) << "\n";
  }
  if (err) return err;
  return client;
}

bool isLoopbackHost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() == kLocalhost.size() &&
      std::equal(host.begin(), host.end(), kLocalhost.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
    return true;
  const std::string text(host);
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

util::Result<std::shared_ptr<ManagerClient>> initConn(const std::string& address) {
  auto tls = initConnInternal(address, true);
  if (tls.ok()) {
    trace::connected(true);
    return tls;
  }
  trace::channelFailed(true, tls.error());
  if (!serverSpeaksPlaintext(address, tls.error())) return tls;
  trace::fallback("the server does not speak TLS");
  auto plain = initConnInternal(address, false);
  if (plain.ok())
    trace::connected(false);
  else
    trace::channelFailed(false, plain.error());
  const auto hostPort = splitHostPort(address);
  if (plain.ok() && !isLoopbackHost(hostPort ? hostPort->first : address)) {
    std::cerr << "warning: the manager at " << address
              << " does not use TLS; passwords and tokens are sent unencrypted\n";
  }
  return plain;
}

util::Result<std::shared_ptr<ManagerClient>> NewClient(const std::string& address) {
  util::Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    trace::connecting(address, attempt, kAttempts);
    auto client = initConn(address);
    if (client.ok()) {
      trace::pause(pauseAfterSuccess());
      std::this_thread::sleep_for(pauseAfterSuccess());
      return client;
    }
    last = client.error();
    if (last.rpc()) last = util::Error::New(last.rpc()->message);
    std::cerr << "Connection attempt " << attempt << " failed: " << last.text() << "\n";
    trace::pause(kPauseAfterFailure);
    std::this_thread::sleep_for(kPauseAfterFailure);
  }
  return last;
}

}  // namespace client
