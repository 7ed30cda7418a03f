/*
 * Moves files between the local disk and the manager, and looks up what is known of a stored file.
 * An upload reads the whole file into memory and sends it in one call. A download runs as a
 * stream: runFileDownload pulls frames and passes each to downloadState, which expects metadata
 * first, opens the output file from it, then writes and hashes the chunks. The checksum is
 * compared after the stream has ended, and success is reported after that. Upload and download
 * also record a structured result next to their printed text.
 */
#include "cmd/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/args.h"
#include "client/in_place.h"
#include "client/stream.h"
#include "client/token.h"
#include "cmd/shared/common.h"
#include "term/progress.h"
#include "utils/file.h"
#include "utils/md5.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {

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

// The file is read before the context is made, so an unreadable path fails without a call to the
// manager.
util::Error runFileUpload(fileUploadFlags& f) {
  util::Result<util::FileContent> content = util::ReadFile(f.path);
  if (!content.ok()) return content.error().Wrap("failed to read file " + f.path + ": ");

  CallContext ctx = newAuthContext();
  // The manager gets the last part of the path and not the local directories: "/tmp/a/report.pdf"
  // is sent as "report.pdf".
  const std::string fileName = util::BaseName(f.path);
  // The content field is left unset on purpose. Its field number is passed to the call with a view
  // of the buffer, so `content` has to stay alive until the call returns.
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

// Takes the id directly and not a flags struct, as the id is a positional argument.
util::Error runFileInfo(const std::string& id);

}  // namespace

std::unique_ptr<cli::Command> newFileInfoCmd() {
  auto c = cli::NewCommand("info <file-id>", "Get file info",
                           "Get a stored file's name and server-side path by file id.");
  // This check is what makes `args[0]` below valid.
  c->SetArgs(cli::ExactArgs(1));
  c->SetRunE([](cli::Command& self, const std::vector<std::string>& args) {
    self.SilenceErrors = true;
    self.SilenceUsage = true;
    // The inner function borrows `args` by reference, which works because its result is returned
    // from here, while `args` still exists.
    return output::runLeaf([&] { return runFileInfo(args[0]); });
  });
  return c;
}

namespace {

util::Error runFileInfo(const std::string& id) {
  pb::File::Id req;
  req.set_id(id);
  // Asks about the stored original and not its thumbnail.
  req.set_compressed(false);
  pb::File::DownloadRes resp;
  if (auto err = authCall(ZORV_RPC(GetFileInfo), req, &resp, "failed to get file info: ")) {
    return err;
  }
  std::cout << "Name: " << resp.file_name() << "\nPath: " << resp.file_path() << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// file download

namespace {

// An empty `out` means that no path was chosen, which also changes how the file is opened: see
// onMetadata.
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

// One download's state while its frames arrive: waiting for the metadata (no file yet), then
// writing (file open, every chunk appended and hashed). The file, once created, is closed when
// the state goes and is never removed.
class downloadState {
 public:
  // The path is copied but the progress line is borrowed, so it must outlive this object;
  // runFileDownload declares it first for that reason.
  downloadState(const fileDownloadFlags& f, term::ProgressLine& progress)
      : out_(f.out), progress_(progress) {}
  ~downloadState() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  downloadState(const downloadState&) = delete;
  downloadState& operator=(const downloadState&) = delete;

  // Handles one frame; a chunk's bytes are taken out of it.
  util::Error onFrame(pb::File& frame) {
    switch (frame.data_case()) {
      case pb::File::kMetadata:
        return onMetadata(frame.metadata());
      case pb::File::kChunk:
        // An empty chunk is passed over before the order check, so it is harmless even ahead of
        // the metadata.
        if (frame.chunk().empty()) return {};
        // Moving the bytes out saves a copy of each chunk; the caller fills the same frame object
        // again for the next one.
        return onChunk(std::move(*frame.mutable_chunk()));
      default:
        return {};
    }
  }

  // The stream ended normally.
  util::Error onEnd() {
    // Metadata with no chunks is a valid empty file of size 0; a stream without metadata is the
    // error.
    if (!sawMetadata_) return util::Error::New("server returned no file data");
    const std::string got = digest_.hex();
    md5_ = got;
    // Checked just when the manager supplied a checksum. Letter case is ignored, as "AB" and "ab"
    // are the same hexadecimal value. On a mismatch the file stays on disk, which is why the
    // message names it.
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
    // A second metadata frame would open another file over `fd_`, losing the first descriptor and
    // mixing two files in one size and digest.
    if (sawMetadata_) return util::Error::New("unexpected second metadata frame from server");
    expected_ = meta.md5();
    // Without --out the name comes from the manager: a file or link already there is never
    // replaced, so the name is only ever used for a new file.
    const bool chosen = !out_.empty();
    path_ = chosen ? out_ : util::BaseName(meta.file_name());
    // BaseName has already dropped the directories; this further check applies to names from the
    // manager and not to a path the user typed.
    if (!chosen && !safeServerFileName(path_)) {
      return util::Error::New("failed to create output file " + util::Quote(path_) +
                              ": the manager's file name is not safe to create here; choose a "
                              "path with --out");
    }
    // O_TRUNC empties a file the user named. O_EXCL with O_CREAT makes the kernel refuse an
    // existing name, symbolic links included, in the same step that creates it, leaving no gap
    // between a test and the opening.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (chosen ? O_TRUNC : O_EXCL);
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ < 0) {
      // Saved at once, because later library calls may overwrite errno while the message is built.
      const int err = errno;
      if (!chosen && err == EEXIST) {
        return util::Error::New("failed to create output file " + path_ + ": " + path_ +
                                " already exists; remove it or choose another path with --out");
      }
      return util::PathError("open", path_, err)
          .Wrap("failed to create output file " + path_ + ": ");
    }
    // Set after the open succeeded, so a true value implies that `fd_` is usable.
    sawMetadata_ = true;
    progress_.begin(path_);
    return {};
  }

  util::Error onChunk(std::string chunk) {
    if (fd_ < 0) return util::Error::New("received file content before metadata frame");
    progress_.received(chunk.size());
    size_ += chunk.size();
    // WriteAll returns 0 on success and otherwise an error number, which becomes part of the
    // message.
    if (int err = util::WriteAll(fd_, chunk)) {
      return util::PathError("write", path_, err).Wrap("failed to write file: ");
    }
    // Must come last: the move gives the bytes away, and the size and the write above still need
    // them.
    digest_.add(std::move(chunk));
    return {};
  }

  std::string out_;
  term::ProgressLine& progress_;
  int fd_ = -1;
  bool sawMetadata_ = false;
  // Stays empty if the metadata carries no checksum, and onEnd then skips the comparison.
  std::string expected_;
  std::string path_;
  uint64_t size_ = 0;
  std::string md5_;
  util::BackgroundMd5 digest_;
};

util::Error runFileDownload(fileDownloadFlags& f) {
  CallContext ctx = newAuthContext();
  util::Result<client::TokenStore> tokens = client::LoadSession(ctx.managerAddress());
  if (!tokens.ok()) return tokens.error();
  // Drops the context's time limit for the whole transfer; the silence limit given to the stream
  // takes over the job of noticing a stalled one.
  ctx.deadline.reset();

  pb::File::DownloadReq req;
  req.set_access_token(tokens->AccessToken);
  req.set_file_id(f.id);
  req.set_compressed(f.compressed);

  term::ProgressLine progress;
  downloadState state(f, progress);
  std::function<void()> tick;
  // Without a visible progress line `tick` stays an empty function, so there is nothing to redraw
  // while waiting.
  if (progress.enabled()) tick = [&progress] { progress.tick(); };
  // A start refused for the token (nothing received, so nothing written yet) is repaired as a
  // unary call is, and the download started again, once.
  for (bool repaired = false;;) {
    // The call has no deadline: a transfer that keeps moving runs to its end, however long.
    client::FrameStream frames(ctx, "DownloadFile", req, kSilenceLimit, tick,
                               term::ProgressLine::kRedraw);
    bool started = false;
    pb::File frame;
    util::Result<bool> got = frames.next(&frame);
    // The result has three outcomes: an error, true with a frame filled in, or false at the normal
    // end. The loop runs on true and leaves the other two to the tests after it.
    for (; got.ok() && *got; got = frames.next(&frame)) {
      started = true;
      // A local failure, such as a full disk, ends the command at once; it is not treated as a
      // refused call and not retried.
      if (auto err = state.onFrame(frame)) return err;
    }
    if (got.ok()) break;
    // Once a frame has arrived the output file may exist, and a restart would send metadata to a
    // state that already has it. The second condition keeps a token that is refused again from
    // looping.
    if (started || repaired) return callFailed("failed to download file: ", got.error());
    util::Result<CallContext> again = client::repairRefusedCall(ctx, ctx, got.error());
    if (!again.ok()) return callFailed("failed to download file: ", again.error());
    ctx = std::move(*again);
    // The repaired context replaces the old one whole, so its deadline has to be dropped again.
    ctx.deadline.reset();
    // The token travels inside the request as well as in the context; without this line the second
    // attempt would repeat the refused one.
    req.set_access_token(ctx.accessToken());
    repaired = true;
  }
  // Precedes the success message, so a checksum mismatch or a stream without data ends in an
  // error.
  if (auto err = state.onEnd()) return err;
  progress.clear();
  std::cout << "Successfully downloaded file to: " << state.path() << "\n";
  output::setResult({{"path", state.path()}, {"size", state.size()}, {"md5", state.md5()}});
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `file` group

std::unique_ptr<cli::Command> newFileCmd() {
  auto file = newGroupCmd("file", "Manage files",
                          "Commands for managing files, including upload, info and download");
  // Ownership of each leaf passes to the group, and the group is returned to the caller.
  file->AddCommand(newFileUploadCmd());
  file->AddCommand(newFileInfoCmd());
  file->AddCommand(newFileDownloadCmd());
  return file;
}

}  // namespace cmd
