#include "client/roots.h"

#include <dirent.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/string_ref.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "client/trace.h"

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

// The value of a variable that is set and not empty.
std::optional<std::string> envValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A file's text as the library takes it: a C string, ending at the first NUL.
std::optional<std::string> readRootsText(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The next certificate of a PEM text as the library reads roots (blocks named CERTIFICATE,
// X509 CERTIFICATE or TRUSTED CERTIFICATE); nullptr at the end or at a block that does not read.
X509Ptr nextRoot(BIO* pem) {
  X509Ptr cert(PEM_read_bio_X509_AUX(pem, nullptr, nullptr, const_cast<char*>("")));
  ERR_clear_error();
  return cert;
}

// The first certificate of a file; only as much of the file is read as that takes.
X509Ptr firstRootOfFile(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return nullptr;
  }
  return nextRoot(bio.get());
}

std::string pemOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  std::string pem;
  if (bio && PEM_write_bio_X509(bio.get(), cert) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    if (n > 0) pem.assign(data, static_cast<size_t>(n));
  }
  ERR_clear_error();
  return pem;
}

// Whether `directory` holds the hash link OpenSSL looks `cert` up by ("<subject hash>.0").
bool hasHashLink(const std::string& directory, X509* cert) {
  int ok = 0;
  const unsigned long hash = X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, &ok);
  ERR_clear_error();
  if (!ok) return false;
  char link[16];
  std::snprintf(link, sizeof link, "/%08lx.0", hash);
  struct stat st;
  return stat((directory + link).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A hashed directory of roots, with one of them as a sample: its first file (by name) that holds
// a certificate. nullopt when there is none, or when that certificate has no hash link there.
std::optional<TrustedRoots> hashedDirectory(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    X509Ptr cert = firstRootOfFile(path);
    if (!cert) continue;
    if (!hasHashLink(directory, cert.get())) return std::nullopt;
    return TrustedRoots{"", directory, pemOf(cert.get()), ""};
  }
  return std::nullopt;
}

// The roots of the system's bundle at `bundle`: the hashed directory beside it when its first
// root is linked there, else the file itself.
std::optional<TrustedRoots> systemRoots(const std::string& bundle) {
  X509Ptr first = firstRootOfFile(bundle);
  if (!first) return std::nullopt;
  const std::string directory = bundle.substr(0, bundle.rfind('/'));
  if (hasHashLink(directory, first.get()))
    return TrustedRoots{"", directory, pemOf(first.get()), "system"};
  return TrustedRoots{bundle, "", pemOf(first.get()), "system"};
}

// The roots named by SSL_CERT_FILE and SSL_CERT_DIR (a list of directories separated by ':', as
// OpenSSL reads it), and nothing else; nullopt when neither is set.
std::optional<TrustedRoots> environmentRoots() {
  const std::optional<std::string> file = envValue("SSL_CERT_FILE");
  const std::optional<std::string> directories = envValue("SSL_CERT_DIR");
  if (!file && !directories) return std::nullopt;
  TrustedRoots roots;
  roots.origin = !directories ? "SSL_CERT_FILE"
                 : !file      ? "SSL_CERT_DIR"
                              : "SSL_CERT_FILE, SSL_CERT_DIR";
  if (file) {
    roots.file = *file;
    if (X509Ptr first = firstRootOfFile(*file)) roots.samplePem = pemOf(first.get());
  }
  if (directories) {
    roots.directory = *directories;
    for (size_t from = 0; roots.samplePem.empty() && from <= directories->size();) {
      size_t to = directories->find(':', from);
      if (to == std::string::npos) to = directories->size();
      if (auto hashed = hashedDirectory(directories->substr(from, to - from)))
        roots.samplePem = hashed->samplePem;
      from = to + 1;
    }
  }
  return roots;
}

// The trusted roots in an X509_STORE, and the chain check of a TLS client's handshake on them.
class RootStore {
 public:
  explicit RootStore(const TrustedRoots& roots) : store_(X509_STORE_new()), file_(roots.file) {
    if (!roots.directory.empty()) {
      X509_LOOKUP* lookup = X509_STORE_add_lookup(store_, X509_LOOKUP_hash_dir());
      if (lookup) X509_LOOKUP_add_dir(lookup, roots.directory.c_str(), X509_FILETYPE_PEM);
      ERR_clear_error();
    }
  }
  ~RootStore() { X509_STORE_free(store_); }
  RootStore(const RootStore&) = delete;
  RootStore& operator=(const RootStore&) = delete;

  // Checks the chain a server sent (leaf first) as a TLS client's handshake would; true when it
  // holds, else false and `error` is OpenSSL's verify error.
  bool Verify(STACK_OF(X509) * chain, int* error) {
    std::call_once(prepared_, [this] { prepare(); });
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = ctx && X509_STORE_CTX_init(ctx, store_, sk_X509_value(chain, 0), chain) == 1;
    if (ok) {
      X509_STORE_CTX_set_default(ctx, "ssl_server");
      X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx), authLevel_);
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
  // At the first check: a file's roots go into the store, up to the first that does not read,
  // as the library reads them; and the level a TLS client of this process checks certificate
  // keys and signatures at.
  void prepare() {
    if (!file_.empty()) {
      if (auto text = readRootsText(file_)) {
        BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
        while (X509Ptr root = bio ? nextRoot(bio.get()) : nullptr)
          X509_STORE_add_cert(store_, root.get());
      }
    }
    SSL_CTX* ssl = SSL_CTX_new(TLS_method());
    authLevel_ = ssl ? SSL_CTX_get_security_level(ssl) : 1;
    SSL_CTX_free(ssl);
    ERR_clear_error();
  }

  X509_STORE* store_;
  std::string file_;
  std::once_flag prepared_;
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

// The server's chain as the handshake received it, leaf first.
STACK_OF(X509) * parseChain(grpc::string_ref pem) {
  STACK_OF(X509)* chain = sk_X509_new_null();
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (X509* cert = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr)
    sk_X509_push(chain, cert);
  ERR_clear_error();
  return chain;
}

// Judges the server's chain on `roots`, or leaves the chain to the library when there are none,
// and then its name.
class RootsVerifier : public grpc::experimental::ExternalCertificateVerifier {
 public:
  explicit RootsVerifier(std::shared_ptr<RootStore> roots) : roots_(std::move(roots)) {}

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
    const bool trusted = sk_X509_num(chain) > 0 && (!roots_ || roots_->Verify(chain, &error));
    const std::string target(request.target_name().data(), request.target_name().size());
    const bool named = trusted && certificateMatchesTarget(sk_X509_value(chain, 0), target);
    sk_X509_pop_free(chain, X509_free);
    if (!trusted) {
      return grpc::Status(
          grpc::StatusCode::UNAUTHENTICATED,
          std::string("certificate verify failed: ") + X509_verify_cert_error_string(error));
    }
    if (!named) {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                          "Peer name " + target + " is not in peer certificate");
    }
    return grpc::Status::OK;
  }

  std::shared_ptr<RootStore> roots_;
};

}  // namespace

std::optional<TrustedRoots> trustedRoots() {
  if (const char* path = std::getenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"); path && *path) {
    auto text = readRootsText(path);
    if (!text) return std::nullopt;
    BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    X509Ptr first = bio ? nextRoot(bio.get()) : nullptr;
    if (!first) return std::nullopt;
    return TrustedRoots{path, "", pemOf(first.get()), "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"};
  }
  if (auto roots = environmentRoots()) return roots;
  if (envSet("GRPC_NOT_USE_SYSTEM_SSL_ROOTS")) return std::nullopt;
  if (const char* dir = std::getenv("GRPC_SYSTEM_SSL_ROOTS_DIR")) {
    auto roots = hashedDirectory(dir);
    if (roots) roots->origin = "GRPC_SYSTEM_SSL_ROOTS_DIR";
    return roots;
  }
  for (const char* bundle : kSystemBundles) {
    struct stat st;
    if (stat(bundle, &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    return systemRoots(bundle);
  }
  return std::nullopt;
}

bool certificateMatchesTarget(X509* certificate, const std::string& target) {
  std::string host(hostOfTarget(target));
  if (host.empty()) return false;
  if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str())) {
    ASN1_OCTET_STRING_free(address);
    const bool match = X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    ERR_clear_error();
    return match;
  }
  ERR_clear_error();
  // A name and its absolute form (with a trailing dot) are the same name, in the target and in
  // the certificate alike; OpenSSL compares them as written, so both forms are asked.
  if (host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  for (const std::string& name : {host, host + "."}) {
    if (X509_check_host(certificate, name.data(), name.size(),
                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                        nullptr) == 1)
      return true;
  }
  ERR_clear_error();
  return false;
}

std::shared_ptr<grpc::ChannelCredentials> tlsCredentials() {
  static const std::optional<TrustedRoots> roots = [] {
    std::optional<TrustedRoots> chosen = trustedRoots();
    if (chosen)
      trace::roots(chosen->origin, chosen->file, chosen->directory);
    else
      trace::roots("", "", "");
    return chosen;
  }();
  static const std::shared_ptr<RootStore> store =
      roots ? std::make_shared<RootStore>(*roots) : nullptr;
  grpc::experimental::TlsChannelCredentialsOptions options;
  if (store) {
    // Without roots of its own the library would parse the whole store for a handshake that
    // does not use it; it gets one of the same roots instead, when one could be read.
    if (!roots->samplePem.empty()) {
      options.set_certificate_provider(
          std::make_shared<grpc::experimental::StaticDataCertificateProvider>(roots->samplePem));
      options.watch_root_certs();
    }
    // The handshake takes any chain; the verifier decides, before anything is sent on it.
    options.set_verify_server_certs(false);
  }
  // Without a store the library judges the chain on the roots it finds itself; the verifier
  // still judges the name, which the library would also accept by the common name.
  options.set_certificate_verifier(
      grpc::experimental::ExternalCertificateVerifier::Create<RootsVerifier>(store));
  return grpc::experimental::TlsCredentials(options);
}

}  // namespace client
