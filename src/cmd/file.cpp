#include "cmd/file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "cli/args.h"
#include "client/in_place.h"
#include "client/token.h"
#include "cmd/common.h"
#include "term/guard.h"
#include "term/table.h"
#include "term/width.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {
namespace {

// The last element of `path`: trailing slashes are ignored, "" gives "." and a path of slashes
// only gives "/".
std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// file upload

namespace {

struct fileUploadFlags {
  std::string path;
};
util::Error runFileUpload(fileUploadFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newFileUploadCmd() {
  auto flags = std::make_shared<fileUploadFlags>();
  auto c = newLeafCmd("upload", "Upload a file",
                      "Upload a local file to the manager and print the stored file id.");
  c->Flags().StringVarP(&flags->path, "path", "p", "", "Path to the local file to upload");
  c->MarkFlagRequired("path");
  c->SetRunE(runWith(flags, runFileUpload));
  return c;
}

namespace {

// A file's whole content in one buffer of its own.
struct fileContent {
  std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free};
  size_t size = 0;
};

// Reads the whole file at `path` into one buffer sized from the file's status (and grown when
// the file turns out longer, as files under /proc do). Failures read "open <path>: …" or
// "read <path>: …" ("read /tmp: is a directory").
util::Result<fileContent> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::PathError("open", path, errno);
  struct stat st {};
  size_t capacity = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // One byte more than the status says, so that reaching the end needs no second buffer.
  capacity += 1;
  fileContent content;
  content.data.reset(static_cast<char*>(std::malloc(capacity)));
  for (;;) {
    if (content.data == nullptr) {
      ::close(fd);
      return util::PathError("read", path, ENOMEM);
    }
    if (content.size == capacity) {
      capacity *= 2;
      char* grown = static_cast<char*>(std::realloc(content.data.get(), capacity));
      if (grown != nullptr) content.data.release();
      content.data.reset(grown);
      continue;
    }
    const ssize_t n = ::read(fd, content.data.get() + content.size, capacity - content.size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return util::PathError("read", path, err);
    }
    if (n == 0) break;
    content.size += static_cast<size_t>(n);
  }
  ::close(fd);
  return content;
}

util::Error runFileUpload(fileUploadFlags& f) {
  util::Result<fileContent> content = readWholeFile(f.path);
  if (!content.ok()) return content.error().Wrap("failed to read file " + f.path + ": ");

  CallContext ctx = newAuthContext();
  const std::string fileName = baseName(f.path);
  pb::File::UploadReq req;
  req.set_file_name(fileName);
  pb::File::Id resp;
  // The file's bytes are sent from where they were read into, not copied into a request.
  util::Error err = client::callSendingInPlace(
      ctx, ZORV_RPC(UploadFile), req, pb::File::UploadReq::kContentFieldNumber,
      std::string_view(content->data.get(), content->size), &resp);
  if (err) return callFailed("failed to upload file: ", err);
  std::cout << "Successfully uploaded file, id: " << resp.id() << "\n";
  output::setResult({{"id", resp.id()}, {"file_name", fileName}});
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// file info

namespace {

util::Error runFileInfo(const std::string& id) {
  pb::File::Id req;
  req.set_id(id);
  req.set_compressed(false);
  pb::File::DownloadRes resp;
  if (auto err = authCall(ZORV_RPC(GetFileInfo), req, &resp, "failed to get file info: ")) {
    return err;
  }
  std::cout << "Name: " << resp.file_name() << "\nPath: " << resp.file_path() << "\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newFileInfoCmd() {
  auto c = cli::NewCommand("info <file-id>", "Get file info",
                           "Get a stored file's name and server-side path by file id.");
  c->SetArgs(cli::ExactArgs(1));
  c->SetRunE([](cli::Command& self, const std::vector<std::string>& args) {
    self.SilenceErrors = true;
    self.SilenceUsage = true;
    return output::runLeaf([&] { return runFileInfo(args[0]); });
  });
  return c;
}

// ---------------------------------------------------------------------------------------------
// file download

namespace {

struct fileDownloadFlags {
  std::string id;
  std::string out;
  bool compressed = false;
};
util::Error runFileDownload(fileDownloadFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newFileDownloadCmd() {
  auto flags = std::make_shared<fileDownloadFlags>();
  auto c =
      newLeafCmd("download", "Download a file",
                 "Download a stored file by id, streaming it to local disk as it arrives.\n"
                 "The file is verified against the MD5 checksum reported by the server.\n"
                 "Without --out it is written to the current directory under its stored name.");
  c->Flags().StringVar(&flags->id, "id", "", "Id of the file to download");
  c->Flags().StringVarP(&flags->out, "out", "o", "",
                        "Output path; defaults to the original file name in the current directory");
  c->Flags().BoolVar(&flags->compressed, "compressed", false,
                     "Fetch the compressed thumbnail instead of the original. Best-effort: if no "
                     "thumbnail exists, the original is returned");
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runFileDownload));
  return c;
}

namespace {

// How long a download may go without receiving a frame, before the first or between two.
constexpr auto kSilenceLimit = client::kCallTimeout;

// An incremental MD5 digest.
class md5Digest {
 public:
  md5Digest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
  }
  void add(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  // The digest of everything added, as 32 lower-case hexadecimal digits.
  std::string hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), sum, &n);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out.push_back(kDigits[sum[i] >> 4]);
      out.push_back(kDigits[sum[i] & 0xf]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// An MD5 digest computed on a thread of its own, so that hashing one chunk overlaps receiving
// and writing the next: hashing is most of a download's work, and on its own thread the
// transfer runs at the speed of the digest. Chunks are hashed in the order given; at most
// kWaiting of them wait, so memory stays bounded whatever the file's size.
class backgroundDigest {
 public:
  backgroundDigest() : worker_([this] { work(); }) {}
  ~backgroundDigest() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  backgroundDigest(const backgroundDigest&) = delete;
  backgroundDigest& operator=(const backgroundDigest&) = delete;

  // Queues `chunk`, waiting while kWaiting chunks are queued already.
  void add(std::string chunk) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return waiting_.size() < kWaiting; });
    waiting_.push_back(std::move(chunk));
    changed_.notify_all();
  }

  // The digest of every chunk added, once all of them are hashed.
  std::string hex() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return waiting_.empty() && !hashing_; });
    return digest_.hex();
  }

 private:
  static constexpr size_t kWaiting = 4;

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      std::string chunk = std::move(waiting_.front());
      waiting_.pop_front();
      hashing_ = true;
      changed_.notify_all();
      lock.unlock();
      digest_.add(std::move(chunk));
      chunk = std::string();
      lock.lock();
      hashing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  bool hashing_ = false;
  bool closing_ = false;
  md5Digest digest_;
  std::thread worker_;  // last: starts once everything it uses exists
};

// The one updating line a download shows on standard error when that is a terminal: the file
// name, the bytes received, the average rate and the elapsed time, redrawn at most four times a
// second and erased before the command's last word. When standard error is not a terminal it
// writes nothing at all.
class progressLine {
 public:
  progressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  ~progressLine() { clear(); }
  progressLine(const progressLine&) = delete;
  progressLine& operator=(const progressLine&) = delete;

  bool enabled() const { return enabled_; }

  // The transfer has a name: the line appears.
  void begin(const std::string& name) {
    if (!enabled_) return;
    // The name comes from the manager; it must not drive the terminal.
    name_ = term::escapeTerminalControls(name);
    draw();
  }
  void received(size_t bytes) {
    bytes_ += bytes;
    if (enabled_ && !name_.empty() && Clock::now() - drawnAt_ >= kRedraw) draw();
  }
  // Time passes without data: the elapsed time and the rate still move.
  void tick() {
    if (enabled_ && !name_.empty() && Clock::now() - drawnAt_ >= kRedraw) draw();
  }
  void clear() {
    if (!drawn_) return;
    writeAll("\r\x1b[K");
    drawn_ = false;
  }

  static constexpr auto kRedraw = std::chrono::milliseconds(250);

 private:
  using Clock = std::chrono::steady_clock;

  void draw() {
    drawnAt_ = Clock::now();
    const double seconds = std::chrono::duration<double>(drawnAt_ - start_).count();
    const auto rate = static_cast<int64_t>(seconds > 0 ? static_cast<double>(bytes_) / seconds : 0);
    const auto whole = static_cast<int64_t>(seconds);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    const std::string stats = "  " + term::formatBytes(static_cast<int64_t>(bytes_)) + "  " +
                              term::formatBytes(rate) + "/s  " + elapsed;
    writeAll("\r" + fitName(static_cast<int>(stats.size())) + stats + "\x1b[K");
    drawn_ = true;
  }

  // The name, cut so that the whole line stays within one terminal row.
  std::string fitName(int statsWidth) const {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return name_;
    const int room = static_cast<int>(ws.ws_col) - 1 - statsWidth;
    if (term::displayWidth(name_) <= room) return name_;
    if (room <= 1) return std::string();
    std::string cut;
    int width = 0;
    bool full = false;
    util::ForEachRune(name_, [&](char32_t r) {
      const int w = term::runeWidth(r);
      if (full || width + w > room - 1) {
        full = true;
        return;
      }
      width += w;
      util::AppendRune(cut, r);
    });
    return cut + "~";
  }

  static void writeAll(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

  bool enabled_;
  bool drawn_ = false;
  std::string name_;
  size_t bytes_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawnAt_;
};

// The frames of one DownloadFile call, read one after another. The call has no deadline of its
// own; instead it fails as a deadline would when no frame has arrived for kSilenceLimit, so a
// transfer that keeps moving runs to its end however long it takes. A call still running when
// the reader goes is cancelled.
class frameReader {
 public:
  frameReader(const CallContext& ctx, const pb::File::DownloadReq& req, progressLine& progress)
      : cc_(ctx.newClientContext()), progress_(progress) {
    reader_ = ctx.client->stub->PrepareAsyncDownloadFile(cc_.get(), req, &cq_);
    reader_->StartCall(this);
    pending_ = true;
    lastFrame_ = std::chrono::system_clock::now();
  }

  ~frameReader() {
    if (!finished_) {
      cc_->TryCancel();
      bool ok = false;
      if (pending_) await(&ok, false);
      reader_->Finish(&status_, this);
      pending_ = true;
      await(&ok, false);
    }
    cq_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq_.Next(&tag, &ok)) {
    }
  }
  frameReader(const frameReader&) = delete;
  frameReader& operator=(const frameReader&) = delete;

  // The next frame into `frame`: true when one came, false at the stream's normal end, or the
  // call's error (the stream's status, or a deadline error after kSilenceLimit of silence).
  util::Result<bool> next(pb::File* frame) {
    bool ok = false;
    if (pending_) {  // the start of the call
      if (!await(&ok, true)) return silence();
      if (!ok) return end();
    }
    reader_->Read(frame, this);
    pending_ = true;
    if (!await(&ok, true)) return silence();
    if (!ok) return end();
    lastFrame_ = std::chrono::system_clock::now();
    return true;
  }

 private:
  // Waits for the operation in flight. With `bounded`, gives up (false) once kSilenceLimit has
  // passed since the last frame; meanwhile the progress line keeps its clock moving.
  bool await(bool* ok, bool bounded) {
    for (;;) {
      auto until = std::chrono::system_clock::now() + std::chrono::hours(24);
      if (bounded) until = lastFrame_ + kSilenceLimit;
      if (progress_.enabled()) {
        until = std::min(until, std::chrono::system_clock::now() + progressLine::kRedraw);
      }
      void* tag = nullptr;
      switch (cq_.AsyncNext(&tag, ok, until)) {
        case grpc::CompletionQueue::GOT_EVENT:
          pending_ = false;
          return true;
        case grpc::CompletionQueue::SHUTDOWN:
          pending_ = false;
          *ok = false;
          return true;
        case grpc::CompletionQueue::TIMEOUT:
          if (bounded && std::chrono::system_clock::now() >= lastFrame_ + kSilenceLimit) {
            return false;
          }
          progress_.tick();
          break;
      }
    }
  }

  // No more frames: false at the normal end, else the stream's error.
  util::Result<bool> end() {
    bool ok = false;
    reader_->Finish(&status_, this);
    pending_ = true;
    await(&ok, false);
    finished_ = true;
    if (!status_.ok()) return util::Error::FromRpc(status_.error_code(), status_.error_message());
    return false;
  }

  util::Result<bool> silence() const {
    return util::Error::FromRpc(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
  }

  std::unique_ptr<grpc::ClientContext> cc_;
  grpc::CompletionQueue cq_;
  std::unique_ptr<grpc::ClientAsyncReader<pb::File>> reader_;
  progressLine& progress_;
  grpc::Status status_;
  bool pending_ = false;
  bool finished_ = false;
  std::chrono::system_clock::time_point lastFrame_;
};

// One download's state while its frames arrive: waiting for the metadata (no file yet), then
// writing (file open, every chunk appended and hashed). The file, once created, is closed when
// the state goes and is never removed.
class downloadState {
 public:
  downloadState(const fileDownloadFlags& f, progressLine& progress)
      : out_(f.out), progress_(progress) {}
  ~downloadState() {
    if (fd_ >= 0) ::close(fd_);
  }
  downloadState(const downloadState&) = delete;
  downloadState& operator=(const downloadState&) = delete;

  // Handles one frame; a chunk's bytes are taken out of it.
  util::Error onFrame(pb::File& frame) {
    switch (frame.data_case()) {
      case pb::File::kMetadata:
        return onMetadata(frame.metadata());
      case pb::File::kChunk:
        if (frame.chunk().empty()) return {};
        return onChunk(std::move(*frame.mutable_chunk()));
      default:
        return {};
    }
  }

  // The stream ended normally.
  util::Error onEnd() {
    if (!sawMetadata_) return util::Error::New("server returned no file data");
    const std::string got = digest_.hex();
    md5_ = got;
    if (!expected_.empty() && !util::EqualFold(expected_, got)) {
      return util::Error::New("md5 mismatch: expected " + expected_ + ", got " + got +
                              " (file saved to " + path_ + ")");
    }
    return {};
  }

  const std::string& path() const { return path_; }
  // The bytes written and their MD5 in hexadecimal, once the stream ended.
  uint64_t size() const { return size_; }
  const std::string& md5() const { return md5_; }

 private:
  util::Error onMetadata(const pb::File::Metadata& meta) {
    if (sawMetadata_) return util::Error::New("unexpected second metadata frame from server");
    expected_ = meta.md5();
    // Without --out the name comes from the manager: a file or link already there is never
    // replaced, so the name is only ever used for a new file.
    const bool chosen = !out_.empty();
    path_ = chosen ? out_ : baseName(meta.file_name());
    if (!chosen && !safeServerFileName(path_)) {
      return util::Error::New("failed to create output file " + util::Quote(path_) +
                              ": the manager's file name is not safe to create here; choose a "
                              "path with --out");
    }
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (chosen ? O_TRUNC : O_EXCL);
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ < 0) {
      const int err = errno;
      if (!chosen && err == EEXIST) {
        return util::Error::New("failed to create output file " + path_ + ": " + path_ +
                                " already exists; remove it or choose another path with --out");
      }
      return util::PathError("open", path_, err)
          .Wrap("failed to create output file " + path_ + ": ");
    }
    sawMetadata_ = true;
    progress_.begin(path_);
    return {};
  }

  util::Error onChunk(std::string chunk) {
    if (fd_ < 0) return util::Error::New("received file content before metadata frame");
    progress_.received(chunk.size());
    size_ += chunk.size();
    std::string_view rest(chunk);
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return util::PathError("write", path_, errno).Wrap("failed to write file: ");
      rest.remove_prefix(static_cast<size_t>(n));
    }
    digest_.add(std::move(chunk));
    return {};
  }

  std::string out_;
  progressLine& progress_;
  int fd_ = -1;
  bool sawMetadata_ = false;
  std::string expected_;
  std::string path_;
  uint64_t size_ = 0;
  std::string md5_;
  backgroundDigest digest_;
};

util::Error runFileDownload(fileDownloadFlags& f) {
  util::Result<client::TokenStore> tokens = client::LoadTokens();
  if (!tokens.ok()) return tokens.error();
  CallContext ctx = newAuthContext();
  ctx.deadline.reset();

  pb::File::DownloadReq req;
  req.set_access_token(tokens->AccessToken);
  req.set_file_id(f.id);
  req.set_compressed(f.compressed);

  progressLine progress;
  downloadState state(f, progress);
  {
    frameReader frames(ctx, req, progress);
    pb::File frame;
    for (;;) {
      util::Result<bool> got = frames.next(&frame);
      if (!got.ok()) return callFailed("failed to download file: ", got.error());
      if (!*got) break;
      if (auto err = state.onFrame(frame)) return err;
    }
  }
  if (auto err = state.onEnd()) return err;
  progress.clear();
  std::cout << "Successfully downloaded file to: " << state.path() << "\n";
  output::setResult({{"path", state.path()}, {"size", state.size()}, {"md5", state.md5()}});
  return {};
}

}  // namespace

}  // namespace cmd
