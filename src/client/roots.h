#pragma once

// The trusted roots of a TLS channel, checked at the cost of the roots a server's chain can
// reach rather than of the whole store.
//
// Left to itself the RPC library parses every certificate of the system's bundle (about 140 on
// Debian) before the first handshake, and with OpenSSL 3 each parse costs some 0.3 ms in the
// decoding of its public key: 40-50 ms of every run. Here the library's handshake takes the
// server's chain without judging it, and a verifier of ours judges it with OpenSSL's own
// functions: an X509_STORE holding the same roots the library would trust, X509_verify_cert
// with the parameters of a TLS client's handshake (purpose "SSL server", the TLS security
// level, trusted certificates first, no partial chains), then X509_check_host or
// X509_check_ip_asc on the server's certificate. The system's roots are looked up by subject in
// the hashed certificate directory beside the system's bundle, so only the one or two roots a
// chain names are ever read; where there is no such directory, and for a file of roots named
// in the environment, the store holds that file's certificates. A directory named in the
// environment is looked up by subject the same way.
//
// Where the roots cannot be told for sure (the library's other environment settings for roots,
// no bundle file, a directory without hash links), the library keeps its own way of finding and
// checking the chain, and the verifier judges only the name.

#include <grpcpp/security/credentials.h>
#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>

namespace client {

// Credentials for a TLS channel whose server must chain to the trusted roots and match the
// channel's target name (or its override).
std::shared_ptr<grpc::ChannelCredentials> tlsCredentials();

// Where the trusted roots are read from: `file`, `directory` or both.
struct TrustedRoots {
  std::string file;       // a PEM file of roots, every certificate of it trusted
  std::string directory;  // directories of roots with hash links (separated by ':'), looked up
                          // by subject
  std::string samplePem;  // one of the roots, as PEM text; empty when none could be read
  std::string origin;     // what chose them: an environment variable's name, or "system"
};

// The trusted roots, the first of:
// - GRPC_DEFAULT_SSL_ROOTS_FILE_PATH, the library's own setting, when set; nullopt (the library
//   decides for itself) when its file holds no certificate that reads;
// - SSL_CERT_FILE and SSL_CERT_DIR, the settings OpenSSL's tools and most TLS clients read, when
//   either is set: the roots of that file, of those directories, or of both, and no other root,
//   even when none of them can be read (every chain then fails);
// - the roots the library would trust by itself: the directory named by GRPC_SYSTEM_SSL_ROOTS_DIR
//   when it holds hash links; else the first of the system's bundle files that exists, through
//   the hashed directory beside it when there is one. nullopt where the library would look
//   elsewhere (GRPC_NOT_USE_SYSTEM_SSL_ROOTS, a roots directory without hash links, no bundle).
// Variables set to an empty value count as not set.
std::optional<TrustedRoots> trustedRoots();

// True when `certificate` is issued for the host of `target` ("host", "host:port" or
// "[v6]:port"; an IPv6 zone is left out): an IP address among its IP address names, a host
// name among its DNS names, compared by OpenSSL (case aside, a trailing dot aside, "*" only as a
// whole leftmost label, never a name holding a NUL byte). The subject's common name is never
// read, as current TLS clients do: a certificate without alternative names names no host.
// False for an empty host.
bool certificateMatchesTarget(X509* certificate, const std::string& target);

}  // namespace client
