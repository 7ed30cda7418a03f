#pragma once

// The trusted roots of a TLS channel, checked at the cost of the roots a server's chain can
// reach rather than of the whole store.
//
// Left to itself the RPC library parses every certificate of the system's bundle (about 140 on
// Debian) before the first handshake, and with OpenSSL 3 each parse costs some 0.3 ms in the
// decoding of its public key: 40-50 ms of every run. Here the library's handshake takes the
// server's chain without judging it, and a verifier of ours judges it the way the library's
// handshake does: the same roots, read from where the library reads them, the same OpenSSL
// chain check with the same parameters (purpose "SSL server", the TLS security level, trusted
// certificates first, no partial chains), then the library's host-name rules. Only the roots
// whose subject a chain names (as subject or issuer, followed through the roots themselves)
// are parsed, so the chain check sees every root it could ever look up and the result is the
// one the whole store would give.
//
// Where the roots cannot be told for sure (the library's environment settings for other root
// sources, no bundle file), the library keeps its own way.

#include <grpcpp/security/credentials.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace client {

// Credentials for a TLS channel whose server must chain to the trusted roots and match the
// channel's target name (or its override).
std::shared_ptr<grpc::ChannelCredentials> tlsCredentials();

// The file of trusted roots the library would read: GRPC_DEFAULT_SSL_ROOTS_FILE_PATH when set,
// else the first of the system's bundle files that exists. nullopt where the library would look
// elsewhere (its other root settings are in the environment) or where that file is unreadable:
// the library then decides for itself.
std::optional<std::string> trustedRootsFile();

// The DER contents of the certificate blocks of a PEM text, read as the library reads a file of
// roots: blocks named CERTIFICATE, X509 CERTIFICATE or TRUSTED CERTIFICATE, other blocks
// skipped, up to the first block that does not read.
std::vector<std::string> certificateBlocks(const std::string& pemText);

// True when the host of `target` ("host", "host:port" or "[v6]:port"; an IPv6 zone is left out)
// is among the certificate's names by the library's rules: any subject-alternative name (DNS,
// URI, e-mail or IP entries) matches a host name case insensitively, trailing dots aside, with
// "*." standing for exactly one leftmost label below a domain of two labels or more; an IP
// address matches an entry only exactly; the common name counts only when the certificate has
// no subject-alternative name and the target is not an IP address. An empty host matches none.
bool hostMatchesCertificate(const std::string& target, const std::vector<std::string>& sanEntries,
                            const std::string& commonName);

}  // namespace client
