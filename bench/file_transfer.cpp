// Whole runs of `file download` and `file upload` against a local streaming server, with the
// child's peak resident memory and CPU time taken from wait4, beside `openssl md5` over the
// bytes the download wrote.
//
//   build/bench/file_transfer [--download-mib N] [--upload-mib N] [--runs N] [--dir DIR]
//                             [--cli PATH] [--serve]
//
// The server lives in this process: DownloadFile answers a metadata frame and then the same
// pre-encoded 1 MiB chunk N times (sent by reference, so the server costs little beside the
// client); UploadFile takes any size and answers an id. The client is the real program,
// spawned with a HOME holding a token file.

#include <fcntl.h>
#include <grpc/support/log.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager/web-manager/api.grpc.pb.h"

// Setup comes first because each child needs the port and the HOME it yields. One short
// manager-info run then gives the fixed cost that is later taken off the download median. Every
// child goes through spawnAndWait, and its Usage figures are gathered per run and reduced to a
// median or a maximum. The payload is built once and shared read-only with the reactors by
// pointer, so it must outlive the server. The size of an upload comes back to main through the
// atomic in Service.
extern char** environ;

namespace {

namespace pb = ::manager::v25::web_manager;

// Also the factor that turns the MiB options into bytes. It must stay a multiple of 8, since both
// random fill loops copy eight bytes per step up to this bound.
constexpr size_t kChunk = 1 << 20;

// A size of zero or less skips that transfer in main.
struct Settings {
  int downloadMiB = 1024;
  int uploadMiB = 512;
  int runs = 3;
  // Left empty, main creates a fresh directory under /tmp.
  std::string dir;
  std::string cli = ZORV_BINARY;  // the program measured
};

std::string hexOf(const unsigned char* sum, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High nibble first: the byte 0x3a gives '3', then 'a'.
    out.push_back(kDigits[sum[i] >> 4]);
    out.push_back(kDigits[sum[i] & 0xf]);
  }
  return out;
}

// What the server sends for DownloadFile: one random 1 MiB chunk repeated.
struct Content {
  std::string chunk;
  int chunks = 0;
  std::string md5;
  // Both frames hold already encoded pb::File messages, so a write needs no protobuf work.
  grpc::Slice metadataFrame;
  grpc::Slice chunkFrame;
};

// The digest has to be finished before the metadata frame is encoded, because that frame carries
// it.
Content makeContent(int chunks) {
  Content c;
  c.chunks = chunks;
  c.chunk.resize(kChunk);
  // The fixed seed gives the same bytes on every invocation, which keeps results comparable.
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < kChunk; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&c.chunk[i], &v, 8);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // Feeding one chunk repeatedly yields the digest of the whole file without holding it: 1024
  // rounds cover 1 GiB with 1 MiB in memory.
  for (int i = 0; i < chunks; ++i) EVP_DigestUpdate(ctx, c.chunk.data(), c.chunk.size());
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, sum, &n);
  EVP_MD_CTX_free(ctx);
  c.md5 = hexOf(sum, n);

  pb::File meta;
  meta.mutable_metadata()->set_file_name("bench.bin");
  meta.mutable_metadata()->set_md5(c.md5);
  c.metadataFrame = grpc::Slice(meta.SerializeAsString());
  pb::File data;
  data.set_chunk(c.chunk);
  c.chunkFrame = grpc::Slice(data.SerializeAsString());
  return c;
}

// Handles one call and lives on the heap until OnDone. The first read picks the path by method
// name: a download goes on from OnWriteDone, while any other call is answered and finished in a
// single step.
class Reactor : public grpc::ServerGenericBidiReactor {
 public:
  Reactor(const Content* content, grpc::GenericCallbackServerContext* ctx, std::atomic<size_t>* up)
      : content_(content), ctx_(ctx), uploaded_(up) {
    StartRead(&in_);
  }
  void OnReadDone(bool ok) override {
    if (!ok) return Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
    // The method is the full "/package.Service/Method" path, hence the suffix match.
    const std::string& m = ctx_->method();
    if (m.ends_with("/DownloadFile")) {
      streaming_ = true;
      // out_ is a member because StartWrite takes a pointer, and the buffer must stay alive until
      // OnWriteDone.
      out_ = grpc::ByteBuffer(&content_->metadataFrame, 1);
      StartWrite(&out_);
      return;
    }
    if (m.ends_with("/UploadFile")) {
      // This is the length of the encoded message, field tags and lengths included, so main
      // compares with "less than" rather than for equality.
      uploaded_->store(in_.Length());
      pb::File::Id id;
      id.set_id("bench-file");
      grpc::Slice s(id.SerializeAsString());
      out_ = grpc::ByteBuffer(&s, 1);
    } else {
      out_ = grpc::ByteBuffer();
      grpc::Slice s(std::string{});
      out_ = grpc::ByteBuffer(&s, 1);
    }
    // Releases the request, possibly hundreds of MiB, before the reply goes out.
    in_.Clear();
    StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
  }
  void OnWriteDone(bool ok) override {
    // Replies outside the download path already carry their status, so a second Finish must not
    // follow.
    if (!streaming_) return;
    if (!ok) return Finish(grpc::Status(grpc::StatusCode::CANCELLED, "write failed"));
    // The metadata write lands here too, before any chunk is counted. With chunks = 2, the first
    // call sends chunk 1, the second sends chunk 2, and the third finds sent_ == 2 and finishes.
    if (sent_ == content_->chunks) return Finish(grpc::Status::OK);
    ++sent_;
    out_ = grpc::ByteBuffer(&content_->chunkFrame, 1);
    // gRPC allows one outstanding write per call, so each write is started only when the one
    // before it is done.
    StartWrite(&out_);
  }
  // OnDone is the last callback of a call, so nothing can touch the reactor after this.
  void OnDone() override { delete this; }

 private:
  const Content* content_;
  grpc::GenericCallbackServerContext* ctx_;
  std::atomic<size_t>* uploaded_;
  grpc::ByteBuffer in_, out_;
  bool streaming_ = false;
  int sent_ = 0;
};

class Service : public grpc::CallbackGenericService {
 public:
  explicit Service(const Content* c) : content_(c) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(content_, ctx, &uploaded);
  }
  // Atomic because gRPC threads store it while the main thread reads it. Each upload overwrites
  // the value rather than adding to it.
  std::atomic<size_t> uploaded{0};

 private:
  const Content* content_;
};

struct Usage {
  int status = -1;
  double wall = 0, user = 0, sys = 0;
  long maxRssKiB = 0;
};

// Runs argv to its end with stdout and stderr sent to /dev/null (stdin too).
Usage spawnAndWait(const std::vector<std::string>& words, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  // posix_spawn wants mutable char pointers, so the words are copied. The copies must not change
  // once their data() pointers are taken.
  std::vector<std::string> w = words, e = env;
  for (auto& s : w) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Started before the spawn, so wall time includes process start, as it does in the fixed-cost
  // run.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Usage u;
  // posix_spawn does no PATH search, so argv[0] must be a path; main resolves openssl with which
  // for this reason.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + words[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage ru{};
  // wait4 reports this child alone, whereas RUSAGE_CHILDREN would mix all the earlier runs.
  if (wait4(pid, &status, 0, &ru) != pid) throw std::runtime_error("wait4");
  u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Follows the shell convention: a child killed by signal 9 gives 137.
  u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  u.user = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
  u.sys = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
  // Linux reports this in KiB.
  u.maxRssKiB = ru.ru_maxrss;
  return u;
}

// For PATH "/a:/b" it tries "/a/name", then "/b/name"; start then becomes 6, past the length of 5,
// and the loop ends in the throw.
std::string which(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(std::string("not found: ") + name);
}

// Takes a copy, so the caller's order survives the sort. It needs at least one value; for four
// values it returns the third, the upper of the middle pair.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Every block is freshly generated, so the file does not repeat, yet only 1 MiB is held at a time.
void writeRandomFile(const std::string& path, size_t mib) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::string block(kChunk, '\0');
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j < kChunk; j += 8) {
      const uint64_t v = rng();
      std::memcpy(&block[j], &v, 8);
    }
    std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  // Silences gRPC's own log lines before any gRPC object exists, so they cannot mix with the
  // results.
  gpr_set_log_function([](gpr_log_func_args*) {});
  Settings s;
  bool serveOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--serve") serveOnly = true;
  }
  // Unknown names are skipped silently. atoi turns a non-number into 0, which for a size switches
  // that transfer off.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--download-mib") s.downloadMiB = std::atoi(argv[i + 1]);
    if (k == "--upload-mib") s.uploadMiB = std::atoi(argv[i + 1]);
    if (k == "--runs") s.runs = std::atoi(argv[i + 1]);
    if (k == "--dir") s.dir = argv[i + 1];
    if (k == "--cli") s.cli = argv[i + 1];
  }
  if (s.dir.empty()) {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/zorv-transfer-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    s.dir = tmpl;
  }
  ::mkdir(s.dir.c_str(), 0700);
  const std::string home = s.dir + "/home";
  ::mkdir(home.c_str(), 0700);
  ::mkdir((home + "/.config").c_str(), 0700);
  ::mkdir((home + "/.config/zorv-manager-cli").c_str(), 0700);
  {
    const std::string tokens = home + "/.config/zorv-manager-cli/tokens.json";
    FILE* f = std::fopen(tokens.c_str(), "w");
    std::fputs(R"({"access_token":"bench","refresh_token":"bench"})", f);
    std::fclose(f);
    ::chmod(tokens.c_str(), 0600);
  }
  // This is the child's whole environment; nothing from the calling shell can alter a run.
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin"};

  // Built before any child starts, so the hashing is in no timing. Declared before the service and
  // the server, it is also destroyed after them.
  const Content content = makeContent(s.downloadMiB);
  Service service(&content);
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the kernel choose; port is filled in by BuildAndStart, so the address can only be
  // formed after that.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  // gRPC's default receive limit is 4 MiB, far below one upload message.
  builder.SetMaxReceiveMessageSize(INT_MAX);
  builder.RegisterCallbackGenericService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string cli = s.cli;
  const std::string openssl = which("openssl");
  if (serveOnly) {
    // Keeps the server up for runs by hand: HOME=<dir>/home zorv-manager-cli -m <address> ...
    std::printf("serving on %s, HOME=%s\n", address.c_str(), home.c_str());
    // A piped stdout is fully buffered and the loop below never returns, so without the flush the
    // address would not appear.
    std::fflush(stdout);
    for (;;) ::pause();
  }

  // The program pauses 100 ms after connecting; a run of `manager-info` measures the fixed part
  // (start, connect, pause, one call, exit) to be set against the transfers.
  Usage fixed = spawnAndWait({cli, "-m", address, "manager-info"}, env);
  std::printf("fixed cost (manager-info): %.3f s wall, peak RSS %.1f MiB\n", fixed.wall,
              fixed.maxRssKiB / 1024.0);

  if (s.downloadMiB > 0) {
    const std::string out = s.dir + "/download.bin";
    const double mib = s.downloadMiB;
    std::vector<double> cliWall, cliCpu, sslWall, sslCpu, rss;
    for (int r = 0; r < s.runs; ++r) {
      ::unlink(out.c_str());
      Usage d = spawnAndWait({cli, "-m", address, "file", "download", "--id", "x", "-o", out}, env);
      if (d.status != 0) {
        std::printf("download failed with status %d\n", d.status);
        return 1;
      }
      Usage m = spawnAndWait({openssl, "md5", out}, env);
      cliWall.push_back(d.wall);
      cliCpu.push_back(d.user + d.sys);
      rss.push_back(d.maxRssKiB / 1024.0);
      sslWall.push_back(m.wall);
      sslCpu.push_back(m.user + m.sys);
      std::printf(
          "download %d MiB: %.3f s wall (%.0f MiB/s), cpu %.3f s (user %.3f sys %.3f), peak RSS "
          "%.1f MiB | openssl md5: %.3f s wall (%.0f MiB/s), cpu %.3f s\n",
          s.downloadMiB, d.wall, mib / d.wall, d.user + d.sys, d.user, d.sys, d.maxRssKiB / 1024.0,
          m.wall, mib / m.wall, m.user + m.sys);
    }
    // The ratios divide openssl's time by the client's, so above 1 the client is faster. With 2 s
    // for openssl, 4 s for the client and a fixed cost of 0.2 s, they read 0.50 and 0.53.
    std::printf(
        "download median: %.0f MiB/s wall (transfer only, fixed cost removed: %.0f MiB/s), "
        "openssl md5 %.0f MiB/s; ratio %.2f (%.2f without the fixed cost); cpu ratio %.2f; "
        "peak RSS max %.1f MiB\n",
        mib / median(cliWall), mib / (median(cliWall) - fixed.wall), mib / median(sslWall),
        median(sslWall) / median(cliWall), median(sslWall) / (median(cliWall) - fixed.wall),
        median(sslCpu) / median(cliCpu), *std::max_element(rss.begin(), rss.end()));
    ::unlink(out.c_str());
  }

  if (s.uploadMiB > 0) {
    const std::string in = s.dir + "/upload.bin";
    writeRandomFile(in, s.uploadMiB);
    std::vector<double> wall, rss;
    for (int r = 0; r < s.runs; ++r) {
      Usage u = spawnAndWait({cli, "-m", address, "file", "upload", "-p", in}, env);
      // The exit status alone does not show that the data arrived; for 512 MiB the server must
      // have seen at least 536870912 bytes.
      if (u.status != 0 || service.uploaded.load() < static_cast<size_t>(s.uploadMiB) * kChunk) {
        std::printf("upload failed with status %d\n", u.status);
        return 1;
      }
      wall.push_back(u.wall);
      rss.push_back(u.maxRssKiB / 1024.0);
      // The limit is only printed and fails nothing; for 512 MiB it is 603.2 MiB.
      std::printf("upload %d MiB: %.3f s wall, cpu %.3f s, peak RSS %.1f MiB (limit %.1f MiB)\n",
                  s.uploadMiB, u.wall, u.user + u.sys, u.maxRssKiB / 1024.0,
                  1.1 * s.uploadMiB + 40);
    }
    std::printf("upload median: %.3f s wall, peak RSS max %.1f MiB\n", median(wall),
                *std::max_element(rss.begin(), rss.end()));
    ::unlink(in.c_str());
  }
  // A deadline of now cancels calls still in progress instead of waiting for them.
  server->Shutdown(std::chrono::system_clock::now());
  ::rmdir((home + "/.config/zorv-manager-cli").c_str());
  return 0;
}
