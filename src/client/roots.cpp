#include "client/roots.h"

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/string_ref.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

namespace client {

namespace {

// The library's bundle files, in the order it tries them.
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
};

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

// Steps over one DER value at `p`; false when there is none of the expected tag (or any tag
// when `tag` is -1). On success `p` is past the value and `content`/`len` give its contents.
bool nextValue(const unsigned char*& p, const unsigned char* end, int tag,
               const unsigned char** content, long* len) {
  int t = 0, cls = 0;
  const unsigned char* q = p;
  if (ASN1_get_object(&q, len, &t, &cls, end - p) & 0x80) return false;
  if (tag >= 0 && (t != tag || cls != V_ASN1_UNIVERSAL)) return false;
  *content = q;
  p = q + *len;
  return true;
}

// The encoded subject name of a DER certificate, found without decoding the rest (its public
// key above all); empty when the certificate does not have the shape of one.
std::string_view subjectDer(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  const unsigned char* content = nullptr;
  long len = 0;
  // Certificate, then tbsCertificate.
  for (int i = 0; i < 2; ++i) {
    if (!nextValue(p, end, V_ASN1_SEQUENCE, &content, &len)) return {};
    p = content;
    end = content + len;
  }
  // [0] version (optional), serialNumber, signature, issuer, validity.
  if (p < end && *p == 0xa0 && !nextValue(p, end, -1, &content, &len)) return {};
  for (int tag : {V_ASN1_INTEGER, V_ASN1_SEQUENCE, V_ASN1_SEQUENCE, V_ASN1_SEQUENCE}) {
    if (!nextValue(p, end, tag, &content, &len)) return {};
  }
  const unsigned char* start = p;
  if (!nextValue(p, end, V_ASN1_SEQUENCE, &content, &len)) return {};
  return std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
}

// The attribute types of an encoded name, relative name by relative name. Names that compare
// equal (OpenSSL compares their canonical forms, where only the values change) have the same
// shape, so a different shape rules a name out without decoding it. A name that does not walk
// has the shape "?", which rules nothing out.
std::string nameShape(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  const unsigned char* content = nullptr;
  long len = 0;
  std::string shape;
  if (!nextValue(p, end, V_ASN1_SEQUENCE, &content, &len)) return "?";
  for (p = content, end = content + len; p < end;) {
    const unsigned char* rdn = nullptr;
    long rdnLen = 0;
    if (!nextValue(p, end, V_ASN1_SET, &rdn, &rdnLen)) return "?";
    shape += '|';
    for (const unsigned char* q = rdn; q < rdn + rdnLen;) {
      const unsigned char* ava = nullptr;
      long avaLen = 0;
      const unsigned char* oid = nullptr;
      long oidLen = 0;
      if (!nextValue(q, rdn + rdnLen, V_ASN1_SEQUENCE, &ava, &avaLen)) return "?";
      const unsigned char* a = ava;
      if (!nextValue(a, ava + avaLen, V_ASN1_OBJECT, &oid, &oidLen)) return "?";
      shape += static_cast<char>(oidLen);
      shape.append(reinterpret_cast<const char*>(oid), static_cast<size_t>(oidLen));
    }
  }
  return shape;
}

// A certificate (the first DER value of `der`, without trust settings after it) as PEM text;
// empty when `der` does not start with one.
std::string pemOf(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* content = nullptr;
  long len = 0;
  if (!nextValue(p, p + der.size(), V_ASN1_SEQUENCE, &content, &len)) return {};
  const long size = static_cast<long>(p - reinterpret_cast<const unsigned char*>(der.data()));
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  if (PEM_write_bio(bio, PEM_STRING_X509, "", reinterpret_cast<const unsigned char*>(der.data()),
                    size) > 0) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return pem;
}

// Calls `f` with each certificate block of a PEM text as OpenSSL reads them for the library
// (every block named CERTIFICATE, X509 CERTIFICATE or TRUSTED CERTIFICATE, up to the first that
// does not read) until `f` returns false.
template <typename F>
void forEachCertificateBlock(const std::string& text, F f) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  for (bool more = true; more;) {
    unsigned char* data = nullptr;
    long len = 0;
    if (!PEM_bytes_read_bio(&data, &len, nullptr, PEM_STRING_X509_TRUSTED, bio, nullptr,
                            const_cast<char*>("")))
      break;
    more = f(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len)));
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
}

bool isBase64Line(std::string_view line) {
  if (line.empty() || line.size() > 200) return false;
  for (char c : line) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return false;
  }
  return true;
}

// The blocks of a PEM text in its plain form: blocks of base64 lines between matching BEGIN and
// END lines, other lines that do not start with a dash between them, "\n" or "\r\n" line ends.
// OpenSSL's reader, line by line through a BIO, is several times slower on a bundle of 140
// certificates; on this form it reads the same. nullopt for anything else (headers, stray
// dashes, long lines, broken base64, an unfinished block), which is left to that reader.
std::optional<std::vector<std::string>> plainCertificateBlocks(std::string_view text) {
  std::vector<std::string> blocks;
  std::string name;  // of the open block
  std::string end;   // its END line
  bool open = false;
  std::string base64;
  for (size_t pos = 0; pos < text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 200) return std::nullopt;
    if (!open) {
      if (line.empty() || line.front() != '-') continue;
      constexpr std::string_view kBegin = "-----BEGIN ", kDashes = "-----";
      if (line.size() <= kBegin.size() + kDashes.size() ||
          line.substr(0, kBegin.size()) != kBegin ||
          line.substr(line.size() - kDashes.size()) != kDashes)
        return std::nullopt;
      name = line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
      if (name.find('-') != std::string::npos) return std::nullopt;
      end = "-----END " + name + "-----";
      open = true;
      base64.clear();
      continue;
    }
    if (line == end) {
      const size_t pad = base64.size() - base64.find_last_not_of('=') - 1;
      if (base64.empty() || base64.size() % 4 != 0 || pad > 2 ||
          base64.find('=') != (pad ? base64.size() - pad : std::string::npos))
        return std::nullopt;
      std::string der(base64.size() / 4 * 3, '\0');
      if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()),
                          static_cast<int>(base64.size())) < 0)
        return std::nullopt;
      der.resize(der.size() - pad);
      if (name == PEM_STRING_X509 || name == PEM_STRING_X509_OLD || name == PEM_STRING_X509_TRUSTED)
        blocks.push_back(std::move(der));
      open = false;
      continue;
    }
    if (!isBase64Line(line)) return std::nullopt;
    base64 += line;
  }
  if (open) return std::nullopt;
  return blocks;
}

// The trusted roots of one file, parsed as chains come to need them.
class LazyRoots {
 public:
  // nullptr when the file cannot be read or holds no certificate.
  static std::shared_ptr<LazyRoots> Load(const std::string& path) {
    auto text = readFile(path);
    if (!text) return nullptr;
    // The library takes the file as a C string: it ends at the first NUL.
    if (auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    auto roots = std::shared_ptr<LazyRoots>(new LazyRoots());
    roots->text_ = std::move(*text);
    forEachCertificateBlock(roots->text_, [&](std::string der) {
      roots->firstPem_ = pemOf(der);
      return false;
    });
    if (roots->firstPem_.empty()) return nullptr;
    return roots;
  }

  ~LazyRoots() {
    for (Root& r : roots_) {
      X509_NAME_free(r.subject);
      X509_free(r.cert);
    }
    X509_STORE_free(store_);
  }

  // One of the roots, as PEM text.
  const std::string& firstPem() const { return firstPem_; }

  // Checks the chain a server sent (leaf first) as a TLS client's handshake would; 1 when it
  // holds, else 0 and `error` is OpenSSL's verify error.
  bool Verify(STACK_OF(X509) * chain, int* error) {
    X509* leaf = sk_X509_value(chain, 0);
    int authLevel = addReachableRoots(chain);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = ctx && X509_STORE_CTX_init(ctx, store_, leaf, chain) == 1;
    if (ok) {
      X509_STORE_CTX_set_default(ctx, "ssl_server");
      X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx), authLevel);
      ok = X509_verify_cert(ctx) == 1;
      *error = X509_STORE_CTX_get_error(ctx);
    } else {
      *error = X509_V_ERR_OUT_OF_MEM;
    }
    X509_STORE_CTX_free(ctx);
    ERR_clear_error();
    return ok;
  }

 private:
  struct Root {
    std::string der;
    std::string shape;             // of the subject name
    X509_NAME* subject = nullptr;  // once compared
    X509* cert = nullptr;          // once parsed and in the store
  };

  LazyRoots() : store_(X509_STORE_new()) {}

  // Reads the blocks of the file once, at the first check.
  void indexLocked() {
    if (indexed_) return;
    indexed_ = true;
    for (std::string& der : certificateBlocks(text_)) {
      std::string_view subject = subjectDer(der);
      if (subject.empty()) break;  // the library stops at a certificate it cannot read
      Root root;
      root.shape = nameShape(subject);
      root.der = std::move(der);
      roots_.push_back(std::move(root));
    }
    std::string().swap(text_);
    // The level a TLS client of this process checks certificate keys and signatures at.
    SSL_CTX* ssl = SSL_CTX_new(TLS_method());
    authLevel_ = ssl ? SSL_CTX_get_security_level(ssl) : 1;
    SSL_CTX_free(ssl);
  }

  // Whether root `i` has the subject `name`. A root whose name does not decode is treated as
  // one whose certificate does not: it and all after it are dropped, as the library drops them.
  bool subjectIs(size_t i, const X509_NAME* name, const std::string& shape) {
    Root& r = roots_[i];
    if (r.shape != shape && r.shape != "?" && shape != "?") return false;
    if (!r.subject) {
      std::string_view der = subjectDer(r.der);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      r.subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
      if (!r.subject) {
        dropFrom(i);
        return false;
      }
    }
    return X509_NAME_cmp(r.subject, name) == 0;
  }

  void dropFrom(size_t i) {
    for (size_t j = i; j < roots_.size(); ++j) {
      X509_NAME_free(roots_[j].subject);
      X509_free(roots_[j].cert);
    }
    roots_.resize(i);
  }

  // Puts into the store every root a check of `chain` can look up: OpenSSL looks roots up by
  // subject name only, for the subject and the issuer of each certificate in a chain it builds,
  // and a chain grows only by certificates of `chain` and of the store. Gives the security
  // level to check at.
  int addReachableRoots(STACK_OF(X509) * chain) {
    std::lock_guard<std::mutex> lock(mu_);
    indexLocked();
    std::vector<const X509_NAME*> names;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      names.push_back(X509_get_subject_name(sk_X509_value(chain, i)));
      names.push_back(X509_get_issuer_name(sk_X509_value(chain, i)));
    }
    for (size_t n = 0; n < names.size(); ++n) {
      const unsigned char* der = nullptr;
      size_t derLen = 0;
      std::string shape = "?";
      if (X509_NAME_get0_der(names[n], &der, &derLen) == 1)
        shape = nameShape(std::string_view(reinterpret_cast<const char*>(der), derLen));
      for (size_t i = 0; i < roots_.size(); ++i) {
        Root& r = roots_[i];
        if (r.cert || !subjectIs(i, names[n], shape)) continue;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(r.der.data());
        r.cert = d2i_X509_AUX(nullptr, &p, static_cast<long>(r.der.size()));
        if (!r.cert) {
          dropFrom(i);
          break;
        }
        X509_STORE_add_cert(store_, r.cert);
        names.push_back(X509_get_issuer_name(r.cert));
      }
    }
    ERR_clear_error();
    return authLevel_;
  }

  std::mutex mu_;
  std::string text_;  // until indexed
  bool indexed_ = false;
  std::vector<Root> roots_;
  std::string firstPem_;
  X509_STORE* store_;
  int authLevel_ = 1;
};

// The library's split of a target name into host and port, the host without an IPv6 zone.
std::string_view hostOfTarget(std::string_view target) {
  std::string_view host = target;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return {};
    host = host.substr(1, close - 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos &&
                                          host.find(':', colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (auto zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
  return host;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool looksLikeIpAddress(std::string_view name) {
  size_t dots = 0, digits = 0;
  for (char c : name) {
    if (c == ':') return true;  // IPv6: a colon is never part of a host name
    if (c >= '0' && c <= '9') {
      if (digits > 3) return false;
      ++digits;
    } else if (c == '.') {
      if (dots > 3 || digits == 0) return false;
      ++dots;
      digits = 0;
    } else {
      return false;
    }
  }
  return dots >= 3 && digits > 0;
}

bool entryMatchesName(std::string_view entry, std::string_view name) {
  if (entry.empty() || name.empty()) return false;
  if (name.back() == '.') name.remove_suffix(1);
  if (entry.back() == '.') {
    entry.remove_suffix(1);
    if (entry.empty()) return false;
  }
  if (equalsIgnoreCase(name, entry)) return true;
  if (entry.front() != '*') return false;
  if (entry.size() < 3 || entry[1] != '.') return false;  // at least "*.x"
  auto firstDot = name.find('.');
  if (firstDot == std::string_view::npos || firstDot + 2 >= name.size()) return false;
  std::string_view subdomain = name.substr(firstDot + 1);
  entry.remove_prefix(2);
  auto dot = subdomain.find('.');
  if (dot == std::string_view::npos || dot == subdomain.size() - 1) return false;
  if (subdomain.back() == '.') subdomain.remove_suffix(1);
  return !entry.empty() && equalsIgnoreCase(subdomain, entry);
}

std::vector<std::string> strings(const std::vector<grpc::string_ref>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.emplace_back(r.data(), r.size());
  return out;
}

// The server's chain as the handshake received it, leaf first.
STACK_OF(X509) * parseChain(grpc::string_ref pem) {
  STACK_OF(X509)* chain = sk_X509_new_null();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) sk_X509_push(chain, cert);
  BIO_free(bio);
  ERR_clear_error();
  return chain;
}

class RootsVerifier : public grpc::experimental::ExternalCertificateVerifier {
 public:
  explicit RootsVerifier(std::shared_ptr<LazyRoots> roots) : roots_(std::move(roots)) {}

  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request,
              std::function<void(grpc::Status)>, grpc::Status* syncStatus) override {
    *syncStatus = check(*request);
    return true;
  }

  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

 private:
  grpc::Status check(const grpc::experimental::TlsCustomVerificationCheckRequest& request) {
    grpc::string_ref pem = request.peer_cert_full_chain();
    if (pem.empty()) pem = request.peer_cert();
    STACK_OF(X509)* chain = parseChain(pem);
    int error = X509_V_ERR_UNSPECIFIED;
    const bool trusted = sk_X509_num(chain) > 0 && roots_->Verify(chain, &error);
    sk_X509_pop_free(chain, X509_free);
    if (!trusted) {
      return grpc::Status(
          grpc::StatusCode::UNAUTHENTICATED,
          std::string("certificate verify failed: ") + X509_verify_cert_error_string(error));
    }
    const std::string target(request.target_name().data(), request.target_name().size());
    std::vector<std::string> san = strings(request.dns_names());
    for (auto names : {request.uri_names(), request.email_names(), request.ip_names()}) {
      for (const auto& n : names) san.emplace_back(n.data(), n.size());
    }
    const std::string cn(request.common_name().data(), request.common_name().size());
    if (!target.empty() && !hostMatchesCertificate(target, san, cn)) {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                          "Peer name " + target + " is not in peer certificate");
    }
    return grpc::Status::OK;
  }

  std::shared_ptr<LazyRoots> roots_;
};

// The roots of this process, read once; nullptr when the library is to find its own.
std::shared_ptr<LazyRoots> processRoots() {
  static const std::shared_ptr<LazyRoots> roots = [] {
    auto file = trustedRootsFile();
    return file ? LazyRoots::Load(*file) : nullptr;
  }();
  return roots;
}

}  // namespace

std::vector<std::string> certificateBlocks(const std::string& pemText) {
  if (auto plain = plainCertificateBlocks(pemText)) return std::move(*plain);
  std::vector<std::string> blocks;
  forEachCertificateBlock(pemText, [&](std::string der) {
    blocks.push_back(std::move(der));
    return true;
  });
  return blocks;
}

std::optional<std::string> trustedRootsFile() {
  if (const char* path = std::getenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"); path && *path)
    return std::string(path);
  if (envSet("GRPC_NOT_USE_SYSTEM_SSL_ROOTS") || envSet("GRPC_SYSTEM_SSL_ROOTS_DIR"))
    return std::nullopt;
  for (const char* bundle : kSystemBundles) {
    struct stat st;
    if (stat(bundle, &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    return std::string(bundle);
  }
  return std::nullopt;
}

bool hostMatchesCertificate(const std::string& target, const std::vector<std::string>& sanEntries,
                            const std::string& commonName) {
  const std::string name(hostOfTarget(target));
  if (name.empty()) return false;
  const bool ip = looksLikeIpAddress(name);
  for (const std::string& entry : sanEntries) {
    if (ip ? entry == name : entryMatchesName(entry, name)) return true;
  }
  return sanEntries.empty() && !ip && entryMatchesName(commonName, name);
}

std::shared_ptr<grpc::ChannelCredentials> tlsCredentials() {
  auto roots = processRoots();
  if (!roots) return grpc::SslCredentials(grpc::SslCredentialsOptions());
  grpc::experimental::TlsChannelCredentialsOptions options;
  // Without roots of its own the library would parse the whole store for a handshake that does
  // not use it; it gets one of the same roots instead.
  options.set_certificate_provider(
      std::make_shared<grpc::experimental::StaticDataCertificateProvider>(roots->firstPem()));
  options.watch_root_certs();
  // The handshake takes any chain; the verifier decides, before anything is sent on it.
  options.set_verify_server_certs(false);
  options.set_certificate_verifier(
      grpc::experimental::ExternalCertificateVerifier::Create<RootsVerifier>(roots));
  return grpc::experimental::TlsCredentials(options);
}

}  // namespace client
