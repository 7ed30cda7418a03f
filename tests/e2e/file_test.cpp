// The file commands: upload, info and the streamed download.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"
#include "token_file.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// End-to-end tests that run the command-line program as a separate process against a scripted
// manager and judge it by its output, exit code, files on disk and the requests the manager
// received. Upload and info go through a table of cases, while downloads are built from serialized
// `pb::File` frames, queued as a `ScriptedReply` and mostly run by `runDownload`. Replies have to
// be scripted before the process starts, and several replies for one method are used in order.
// Tests that expect a repeated download call drive the session themselves, because `runDownload`
// accepts exactly one.
constexpr const char* kDownload = "DownloadFile";
constexpr const char* kHelloMd5 = "5eb63bbbe01eeed093cb22bb8f5acdc3";  // "hello world"
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// Calling `mutable_metadata()` marks the metadata as present even when both strings are empty, so
// `metadata("", "")` is still a metadata frame and not a frame without data.
std::string metadata(std::string name, std::string md5) {
  pb::File f;
  f.mutable_metadata()->set_file_name(std::move(name));
  f.mutable_metadata()->set_md5(std::move(md5));
  return f.SerializeAsString();
}

// Frames travel as serialized strings rather than messages, which lets a test put bytes that do
// not decode between well-formed ones.
std::string chunk(std::string bytes) {
  pb::File f;
  f.set_chunk(std::move(bytes));
  return f.SerializeAsString();
}

// A file that cannot be opened gives an empty string, just like an empty file. Where that
// difference matters, compare the directory listing too, as `runDownload` does.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names in `dir`, sorted.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  // `directory_iterator` gives entries in no specified order, so the sort makes the result
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// The mask can only be read by replacing it, so it is set to 0 and put back at once. It belongs to
// the whole process: a file created by another thread between the two calls would get the wrong
// permissions.
mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// ---------------------------------------------------------------------------------------------
// upload and info

TEST(FileTest, UploadSendsTheBaseNameAndTheBytes) {
  TempDir files;
  ::mkdir(files.file("sub").c_str(), 0700);
  const std::string report = files.write("sub/report.txt", std::string("line 1\n\0\xff", 9));
  const std::string empty = files.write("empty.txt", "");
  pb::File::Id stored;
  stored.set_id("file-9");

  // The last three cases fail before any request is expected, so they have neither a reply nor a
  // request text. A missing file fails at `open`, whereas a directory opens and fails only at
  // `read`, which is why their messages differ. The trailing slash of `sub/` has to reappear in
  // the message as it was typed.
  const CommandCase cases[] = {
      {"a file in another directory",
       {"file", "upload", "-p", report},
       replyWith("UploadFile", stored),
       "UploadFile",
       requestText<pb::File::UploadReq>,
       R"(file_name: "report.txt" content: "line 1\n\000\377")",
       "Successfully uploaded file, id: file-9\n"},
      {"an empty file",
       {"file", "upload", "--path", empty},
       replyWith("UploadFile", stored),
       "UploadFile",
       requestText<pb::File::UploadReq>,
       R"(file_name: "empty.txt")",
       "Successfully uploaded file, id: file-9\n"},
      {"failure",
       {"file", "upload", "-p", report},
       failWith("UploadFile"),
       "UploadFile",
       requestText<pb::File::UploadReq>,
       R"(file_name: "report.txt" content: "line 1\n\000\377")",
       failedWith("failed to upload file: "),
       1},
      {"a missing file",
       {"file", "upload", "-p", files.file("nothing.txt")},
       nullptr,
       "UploadFile",
       nullptr,
       std::nullopt,
       "failed to read file " + files.file("nothing.txt") + ": open " + files.file("nothing.txt") +
           ": no such file or directory\n",
       1},
      {"a directory",
       {"file", "upload", "-p", files.file("sub/")},
       nullptr,
       "UploadFile",
       nullptr,
       std::nullopt,
       "failed to read file " + files.file("sub/") + ": read " + files.file("sub/") +
           ": is a directory\n",
       1},
      {"without the path",
       {"file", "upload"},
       nullptr,
       "UploadFile",
       nullptr,
       std::nullopt,
       "required flag(s) \"path\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(FileTest, UploadIsRepeatedAfterARefreshedToken) {
  TempDir files;
  const std::string path = files.write("a.bin", "abc");
  Session s;
  // The failure is queued before the success, so the first upload is refused and the second one
  // accepted. The status message carries the code that marks the token as expired.
  s.manager.Fail("UploadFile", grpc::StatusCode::UNAUTHENTICATED,
                 R"({"code":"shared.auth.access_token_expired","chain":["auth"],"trace_id":"t"})");
  pb::File::Id stored;
  stored.set_id("file-2");
  s.manager.Reply("UploadFile", stored);
  pb::Auth::Tokens fresh;
  fresh.set_access_token("access-2");
  fresh.set_refresh_token("refresh-2");
  s.manager.Reply("AuthRefreshToken", fresh);

  const ProcessResult r = s.run({"file", "upload", "-p", path});
  EXPECT_EQ(r.out, "Successfully uploaded file, id: file-2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  const auto calls = s.manager.Calls("UploadFile");
  // This has to be an ASSERT, since the lines below index both calls and would read past the end
  // if the upload had not been repeated.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{"access-1"});
  EXPECT_EQ(calls[1].authorization(), std::vector<std::string>{"access-2"});
  // The repeated call must carry the whole file again, not just the new token. The upload request
  // itself holds no token; only the authorization metadata changes from `access-1` to `access-2`.
  EXPECT_EQ(requestText<pb::File::UploadReq>(calls[1]), R"(file_name: "a.bin" content: "abc")");
}

TEST(FileTest, Info) {
  pb::File::DownloadRes stored;
  stored.set_file_name("报告.pdf");
  stored.set_file_path("/srv/files/2026/报告.pdf");
  // The name and path are expected back as plain UTF-8, without escapes for the non-ASCII
  // characters.
  const CommandCase cases[] = {
      {"name and path",
       {"file", "info", "f-1"},
       replyWith("GetFileInfo", stored),
       "GetFileInfo",
       requestText<pb::File::Id>,
       R"(id: "f-1")",
       "Name: 报告.pdf\nPath: /srv/files/2026/报告.pdf\n"},
      {"failure",
       {"file", "info", "f-1"},
       failWith("GetFileInfo"),
       "GetFileInfo",
       requestText<pb::File::Id>,
       R"(id: "f-1")",
       failedWith("failed to get file info: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(FileTest, InfoTakesExactlyOneIdBeforeConnecting) {
  for (const auto& [args, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"file", "info"}, "accepts 1 arg(s), received 0\n"},
           {{"file", "info", "a", "b"}, "accepts 1 arg(s), received 2\n"}}) {
    Session s;
    const ProcessResult r = s.run(args);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.exitCode, 1);
    // `Calls()` without a method name covers every method, so this also rules out a token refresh
    // or another call made before the arguments are checked.
    EXPECT_TRUE(s.manager.Calls().empty());
  }
}

// ---------------------------------------------------------------------------------------------
// download

// One download in a fresh session and an empty working directory.
struct DownloadCase {
  std::string name;
  std::vector<std::string> args;  // after "file download --id f-1"; "{wd}" is the working dir
  // The frames, final status and timing the manager plays for the single expected call.
  ScriptedReply reply;
  std::string wantOut;  // "{wd}" is the working directory
  // This and the members below have defaults, so a case can stop after the expected output when
  // the run succeeds and leaves no files. The order of the members matters because the tables fill
  // them by position.
  int wantExit = 0;
  // What the working directory holds afterwards: name → content.
  std::map<std::string, std::string> wantFiles = {};
  // Prepares the working directory before the run.
  std::function<void(const TempDir&)> prepare = nullptr;
};

// Each pass searches from the start again, so `wd` must not contain `{wd}` itself or the loop
// would not end. The 4 is the length of the placeholder: with `/tmp/q`, `{wd}/x.bin` becomes
// `/tmp/q/x.bin`.
std::string expand(std::string text, const std::string& wd) {
  for (size_t at; (at = text.find("{wd}")) != std::string::npos;) text.replace(at, 4, wd);
  return text;
}

// The status is what the stream ends with after the given frames, so `frames({...}, NOT_FOUND,
// ...)` describes a download that breaks off after delivering data. Callers that test timing set
// `delay`, `gap` or `trailer` on the result.
ScriptedReply frames(std::vector<std::string> f, grpc::StatusCode code = grpc::StatusCode::OK,
                     std::string message = "") {
  ScriptedReply r;
  r.frames = std::move(f);
  r.code = code;
  r.message = std::move(message);
  return r;
}

// Runs one case from start to end and checks output, files and request. A failed ASSERT here
// leaves only this function, so the caller's loop still goes on to its next case, and the trace
// names the case that failed.
void runDownload(const DownloadCase& c) {
  SCOPED_TRACE(c.name);
  Session s;
  TempDir wd;
  // The preparation must come before the process starts, since the cases using it test how
  // existing files and links are treated.
  if (c.prepare) c.prepare(wd);
  s.manager.Script(kDownload, c.reply);
  std::vector<std::string> args = {"file", "download", "--id", "f-1"};
  for (const auto& a : c.args) args.push_back(expand(a, wd.path()));
  ProcessOptions o = s.options(args);
  o.workingDir = wd.path();
  const ProcessResult r = Run(o);
  EXPECT_EQ(r.out, expand(c.wantOut, wd.path()));
  // Error messages are expected on standard output, so standard error stays empty even for cases
  // that exit with 1.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, c.wantExit);

  std::map<std::string, std::string> files;
  for (const std::string& name : listDir(wd.path())) {
    struct stat st {};
    ASSERT_EQ(::lstat(wd.file(name).c_str(), &st), 0);
    // `lstat` does not follow links, so a link is recorded as its target text, such as `->
    // target`. Reading through it instead would hide a download that replaced the link with a
    // regular file, and a dangling link could not be described at all.
    files[name] = S_ISLNK(st.st_mode)
                      ? "-> " + std::filesystem::read_symlink(wd.file(name)).string()
                      : readFile(wd.file(name));
  }
  // The whole map is compared, so a leftover temporary file or an unexpected extra file fails the
  // case as surely as a missing one.
  EXPECT_EQ(files, c.wantFiles);

  const auto calls = s.manager.Calls(kDownload);
  ASSERT_EQ(calls.size(), 1u);
  // The download request carries the access token in its body as well as in the authorization
  // metadata. A false `compressed` is absent from the text, so the suffix is added only when the
  // case passes the flag.
  EXPECT_EQ(requestText<pb::File::DownloadReq>(calls[0]),
            std::string(R"(access_token: "access-1" file_id: "f-1")") +
                (std::find(c.args.begin(), c.args.end(), "--compressed") != c.args.end()
                     ? " compressed: true"
                     : ""));
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{kSessionAccessToken});
  // The transfer is bounded by silence, not by a deadline.
  EXPECT_EQ(calls[0].deadlineSeconds(), std::numeric_limits<double>::infinity());
}

TEST(FileTest, DownloadWritesTheChunksAndChecksTheDigest) {
  // The digest is checked after the file is written, so a mismatch exits with 1 but keeps the
  // file, and the message says where it is. The comparison ignores letter case, as the first case
  // shows. In the truncation case the old content is longer than `new`; writing over it without
  // truncating would leave a tail of old bytes.
  const DownloadCase cases[] = {
      {"the stored name's last element, in the working directory; an upper-case digest",
       {},
       frames({metadata("reports/a.txt", "5EB63BBBE01EEED093CB22BB8F5ACDC3"), chunk("hello "),
               chunk("world")}),
       "Successfully downloaded file to: a.txt\n",
       0,
       {{"a.txt", "hello world"}}},
      {"a name that climbs directories keeps only its last element",
       {},
       frames({metadata("../../etc/b.txt", kHelloMd5), chunk("hello world")}),
       "Successfully downloaded file to: b.txt\n",
       0,
       {{"b.txt", "hello world"}}},
      {"--out, reported as given",
       {"-o", "{wd}/x.bin"},
       frames({metadata("a.txt", kHelloMd5), chunk("hello world")}),
       "Successfully downloaded file to: {wd}/x.bin\n",
       0,
       {{"x.bin", "hello world"}}},
      {"--out truncates a file that is there",
       {"--out", "old.txt", "--compressed"},
       frames({metadata("a.txt", ""), chunk("new")}),
       "Successfully downloaded file to: old.txt\n",
       0,
       {{"old.txt", "new"}},
       [](const TempDir& wd) { wd.write("old.txt", "a much longer old content"); }},
      {"an empty digest is not compared",
       {},
       frames({metadata("c.txt", ""), chunk("anything")}),
       "Successfully downloaded file to: c.txt\n",
       0,
       {{"c.txt", "anything"}}},
      {"no chunks: an empty file, checked against the digest of nothing",
       {},
       frames({metadata("d.txt", kEmptyMd5)}),
       "Successfully downloaded file to: d.txt\n",
       0,
       {{"d.txt", ""}}},
      {"frames without data and empty chunks are skipped",
       {},
       frames({pb::File().SerializeAsString(), metadata("e.txt", kHelloMd5), chunk(""),
               pb::File().SerializeAsString(), chunk("hello world"), chunk("")}),
       "Successfully downloaded file to: e.txt\n",
       0,
       {{"e.txt", "hello world"}}},
      {"a mismatch names both digests and the path, and leaves the file",
       {},
       frames({metadata("f.txt", "00000000000000000000000000000000"), chunk("hello world")}),
       "md5 mismatch: expected 00000000000000000000000000000000, got " + std::string(kHelloMd5) +
           " (file saved to f.txt)\n",
       1,
       {{"f.txt", "hello world"}}},
      {"no chunks against a digest of something",
       {},
       frames({metadata("g.txt", kHelloMd5)}),
       "md5 mismatch: expected " + std::string(kHelloMd5) + ", got " + kEmptyMd5 +
           " (file saved to g.txt)\n",
       1,
       {{"g.txt", ""}}},
  };
  for (const DownloadCase& c : cases) runDownload(c);
  // The file is created with rw-rw-rw- before the process's file-creation mask.
  Session s;
  TempDir wd;
  s.manager.Script(kDownload, frames({metadata("m.txt", ""), chunk("x")}));
  ProcessOptions o = s.options({"file", "download", "--id", "f-1"});
  o.workingDir = wd.path();
  // The `e2e::` qualifier is needed because a TEST body is a member of a class derived from
  // `testing::Test`, whose own `Run` would be found first. `runDownload` is a free function and
  // can use the plain name.
  ASSERT_EQ(e2e::Run(o).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat(wd.file("m.txt").c_str(), &st), 0);
  // The child process inherits the mask of the test process, so the expected mode can be computed
  // here. With a mask of 022, `0666 & ~022` is 0644. The `& 0777` drops the file type bits from
  // `st_mode`.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~currentUmask());
}

TEST(FileTest, DownloadFailuresLeaveWhatWasWritten) {
  // The output file is created when the metadata frame arrives, so failures before that leave
  // nothing and later ones keep the chunks already written. In the error status case, `hello` does
  // not match the announced digest, yet the status is what gets reported, not a mismatch.
  // `/dev/full` accepts being opened and fails each write with no space left, which reaches the
  // write error without filling a disk.
  const DownloadCase cases[] = {
      {"content before metadata creates no file",
       {},
       frames({chunk("early"), metadata("a.txt", "")}),
       "received file content before metadata frame\n",
       1,
       {}},
      {"a stream without frames", {}, frames({}), "server returned no file data\n", 1, {}},
      {"a second metadata frame, after the first file was created",
       {},
       frames({metadata("a.txt", ""), chunk("abc"), metadata("b.txt", ""), chunk("def")}),
       "unexpected second metadata frame from server\n",
       1,
       {{"a.txt", "abc"}}},
      {"an error status after some chunks",
       {},
       frames({metadata("a.txt", kHelloMd5), chunk("hello")}, grpc::StatusCode::NOT_FOUND,
              kNotFoundStatus),
       failedWith("failed to download file: "),
       1,
       {{"a.txt", "hello"}}},
      {"an error status before any frame",
       {},
       frames({}, grpc::StatusCode::NOT_FOUND, kNotFoundStatus),
       failedWith("failed to download file: "),
       1,
       {}},
      {"an output path that cannot be created",
       {"-o", "{wd}/missing/x.bin"},
       frames({metadata("a.txt", ""), chunk("abc")}),
       "failed to create output file {wd}/missing/x.bin: open {wd}/missing/x.bin: no such file "
       "or directory\n",
       1,
       {}},
      {"a failed write",
       {"-o", "/dev/full"},
       frames({metadata("a.txt", ""), chunk("abc")}),
       "failed to write file: write /dev/full: no space left on device\n",
       1,
       {}},
  };
  for (const DownloadCase& c : cases) runDownload(c);
}

TEST(FileTest, DownloadWithoutOutNeverReplacesWhatIsThere) {
  // The message names `a.txt`, although the manager sends `dir/a.txt`: the check applies to the
  // last element, which is the path that would be created.
  const std::string refused =
      "failed to create output file a.txt: a.txt already exists; remove "
      "it or choose another path with --out\n";
  const auto stream = frames({metadata("dir/a.txt", ""), chunk("new")});
  // The link cases show that the link itself counts as existing. Following it would overwrite
  // `target` in one case and create `absent` in the other. An empty name is reduced to `.`, which
  // is the working directory and therefore already exists, so it gets the same refusal.
  const DownloadCase cases[] = {
      {"a file",
       {},
       stream,
       refused,
       1,
       {{"a.txt", "old"}},
       [](const TempDir& wd) { wd.write("a.txt", "old"); }},
      {"a link to a file elsewhere",
       {},
       stream,
       refused,
       1,
       {{"a.txt", "-> target"}, {"target", "kept"}},
       [](const TempDir& wd) {
         wd.write("target", "kept");
         // The link target is relative and resolves beside the link. It is also the exact text
         // that `read_symlink` returns for the expected `-> target`.
         ASSERT_EQ(::symlink("target", wd.file("a.txt").c_str()), 0);
       }},
      {"a link to nothing",
       {},
       stream,
       refused,
       1,
       {{"a.txt", "-> absent"}},
       [](const TempDir& wd) { ASSERT_EQ(::symlink("absent", wd.file("a.txt").c_str()), 0); }},
      {"a name that leaves no file name",
       {},
       frames({metadata("", ""), chunk("new")}),
       "failed to create output file .: . already exists; remove it or choose another path with "
       "--out\n",
       1,
       {}},
  };
  for (const DownloadCase& c : cases) runDownload(c);
}

// A name the manager chose that a shell or a tool would act on, or that would put control bytes in
// the directory, is refused before anything is created; --out still takes any path.
TEST(FileTest, DownloadRefusesAnUnsafeNameFromTheManager) {
  const std::string why =
      ": the manager's file name is not safe to create here; choose a path "
      "with --out\n";
  // `sent` is the raw name from the manager, and `quoted` is its last element as the message must
  // show it, in quotes and with control bytes escaped.
  struct Name {
    std::string sent;
    std::string quoted;
  };
  const Name names[] = {
      {".bashrc", "\".bashrc\""},
      {"dir/.envrc", "\".envrc\""},
      {"...", "\"...\""},
      {"a\x01"
       "b",
       "\"a\\x01b\""},
      {"tab\there", "\"tab\\there\""},
      {"e\x1b[2J.txt", "\"e\\x1b[2J.txt\""},
      {"del\x7f", "\"del\\x7f\""},
      {"csi\xc2\x9b"
       "2J",
       "\"csi\\u009b2J\""},
      {"///", "\"/\""},
  };
  std::vector<DownloadCase> cases;
  for (const Name& n : names) {
    cases.push_back({n.sent,
                     {},
                     frames({metadata(n.sent, ""), chunk("x")}),
                     "failed to create output file " + n.quoted + why,
                     1,
                     {}});
  }
  cases.push_back({"--out takes the same name",
                   {"--out", "{wd}/.envrc"},
                   frames({metadata(".envrc", ""), chunk("x")}),
                   "Successfully downloaded file to: {wd}/.envrc\n",
                   0,
                   {{".envrc", "x"}}});
  // The counterpart to the refused names: only a dot at the start matters, so `v1.2.tar` is
  // created as usual.
  cases.push_back({"a dot inside a name",
                   {},
                   frames({metadata("v1.2.tar", ""), chunk("x")}),
                   "Successfully downloaded file to: v1.2.tar\n",
                   0,
                   {{"v1.2.tar", "x"}}});
  for (const DownloadCase& c : cases) runDownload(c);
}

// The `code` value is what the user sees when the download cannot be repaired: the message then
// ends in `shared.auth.access_token_expired`, without the rest of the JSON.
constexpr const char* kExpiredStatus =
    R"({"code":"shared.auth.access_token_expired","chain":["auth"],"trace_id":"t"})";

// Both values differ from the session's initial `access-1` and `refresh-1`, so an assertion can
// tell which pair was used for a call or saved.
pb::Auth::Tokens freshPair() {
  pb::Auth::Tokens fresh;
  fresh.set_access_token("access-2");
  fresh.set_refresh_token("refresh-2");
  return fresh;
}

// A download refused at its start for an expired token is repaired as a unary call is: the pair
// is refreshed and the download started again, with the new token in the request and the
// metadata, before anything is written.
TEST(FileTest, DownloadStartedWithAnExpiredTokenRefreshesOnceAndSucceeds) {
  Session s;
  TempDir wd;
  // The refusal has no frames, so nothing has been written when the token turns out to be expired.
  // The next scripted reply serves the second start.
  s.manager.Script(kDownload, frames({}, grpc::StatusCode::UNAUTHENTICATED, kExpiredStatus));
  s.manager.Script(kDownload, frames({metadata("a.txt", kHelloMd5), chunk("hello world")}));
  s.manager.Reply("AuthRefreshToken", freshPair());
  ProcessOptions o = s.options({"file", "download", "--id", "f-1"});
  o.workingDir = wd.path();
  const ProcessResult r = e2e::Run(o);
  EXPECT_EQ(r.out, "Successfully downloaded file to: a.txt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readFile(wd.file("a.txt")), "hello world");

  const auto calls = s.manager.Calls(kDownload);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(requestText<pb::File::DownloadReq>(calls[0]),
            R"(access_token: "access-1" file_id: "f-1")");
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{"access-1"});
  EXPECT_EQ(requestText<pb::File::DownloadReq>(calls[1]),
            R"(access_token: "access-2" file_id: "f-1")");
  EXPECT_EQ(calls[1].authorization(), std::vector<std::string>{"access-2"});
  EXPECT_EQ(calls[1].deadlineSeconds(), std::numeric_limits<double>::infinity());
  // The refresh must happen once and send both old tokens. The new pair must also end up in the
  // token file, or the next command would start with the old one again.
  const auto refreshes = s.requests<pb::Auth::Tokens>("AuthRefreshToken");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(textOf(refreshes[0]), R"(access_token: "access-1" refresh_token: "refresh-1")");
  EXPECT_EQ(readFile(s.home.file(".config/zorv-manager-cli/tokens.json")),
            savedTokens(s.manager, "access-2", "refresh-2"));
}

TEST(FileTest, ADownloadIsStartedAgainOnlyOnceAndOnlyBeforeItsFirstFrame) {
  struct Case {
    std::string name;
    std::vector<ScriptedReply> replies;
    bool refreshRefused;
    std::string wantOut;
    size_t wantStarts;
    size_t wantRefreshes;
    std::map<std::string, std::string> wantFiles;
  };
  const ScriptedReply refused = frames({}, grpc::StatusCode::UNAUTHENTICATED, kExpiredStatus);
  // Each case closes one way to a repeated start. Two refusals mean two starts but only one
  // refresh, so there is no endless loop. A refused refresh leaves it at one start and asks for a
  // login. Once a metadata frame has arrived, `a.txt` exists, and a new start would find it
  // already there, so neither a refresh nor a second start may follow.
  const Case cases[] = {
      {"refused again after the refresh",
       {refused, refused},
       false,
       "failed to download file: shared.auth.access_token_expired\n",
       2,
       1,
       {}},
      {"the refresh refused",
       {refused},
       true,
       "failed to download file: not logged in, or the session has expired. Please login first: "
       "zorv-manager-cli auth login\n",
       1,
       1,
       {}},
      {"refused after the first frame",
       {frames({metadata("a.txt", "")}, grpc::StatusCode::UNAUTHENTICATED, kExpiredStatus)},
       false,
       "failed to download file: shared.auth.access_token_expired\n",
       1,
       0,
       {{"a.txt", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TempDir wd;
    for (const ScriptedReply& reply : c.replies) s.manager.Script(kDownload, reply);
    if (c.refreshRefused) {
      s.manager.Fail(
          "AuthRefreshToken", grpc::StatusCode::UNAUTHENTICATED,
          R"({"code":"shared.auth.refresh_token_expired","chain":["a"],"trace_id":"t"})");
    } else {
      // A usable pair is scripted even for the case that expects no refresh, so the count of 0
      // comes from the program not asking, not from the manager having nothing to give.
      s.manager.Reply("AuthRefreshToken", freshPair());
    }
    ProcessOptions o = s.options({"file", "download", "--id", "f-1"});
    o.workingDir = wd.path();
    const ProcessResult r = e2e::Run(o);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(s.manager.Calls(kDownload).size(), c.wantStarts);
    EXPECT_EQ(s.manager.Calls("AuthRefreshToken").size(), c.wantRefreshes);
    std::map<std::string, std::string> files;
    for (const std::string& name : listDir(wd.path())) files[name] = readFile(wd.file(name));
    EXPECT_EQ(files, c.wantFiles);
  }
}

TEST(FileTest, DownloadNeedsTheTokenFileAndAnId) {
  {
    Session s;
    // The ASSERT also confirms that the session had created the token file. Without that, the test
    // would not show that its removal causes the failure.
    ASSERT_EQ(::unlink(s.home.file(".config/zorv-manager-cli/tokens.json").c_str()), 0);
    const ProcessResult r = s.run({"file", "download", "--id", "f-1"});
    EXPECT_EQ(r.out, "token file not found. Please login first: zorv-manager-cli auth login\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(s.manager.Calls(kDownload).empty());
  }
  {
    Session s;
    const ProcessResult r = s.run({"file", "download"});
    EXPECT_EQ(r.out, "required flag(s) \"id\" not set\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(s.manager.Calls(kDownload).empty());
  }
}

// A transfer that keeps moving runs past the ten seconds a single call is given.
TEST(FileTest, DownloadOutlastsTenSecondsWhileFramesKeepComing) {
  // Five frames leave four gaps of 2.8 s, each well below ten seconds while their sum is above it.
  // A limit on the whole transfer would fail here; a limit on silence does not. The digest also
  // shows that the split text is joined in order.
  ScriptedReply slow = frames(
      {metadata("slow.txt", kHelloMd5), chunk("hel"), chunk("lo "), chunk("wor"), chunk("ld")});
  slow.gap = std::chrono::milliseconds(2800);  // 11.2 s from the first frame to the last
  runDownload({"frames every 2.8 s",
               {},
               slow,
               "Successfully downloaded file to: slow.txt\n",
               0,
               {{"slow.txt", "hello world"}}});
}

TEST(FileTest, DownloadFailsAfterTenSecondsWithoutAFrame) {
  ScriptedReply stalled = frames({metadata("s.txt", ""), chunk("partial")});
  // `trailer` holds back the final status after the last frame, here for longer than the ten
  // seconds of silence allowed. The chunk received earlier must stay in the file.
  stalled.trailer = std::chrono::milliseconds(11500);
  runDownload({"silence after a chunk",
               {},
               stalled,
               "failed to download file: Deadline Exceeded\n",
               1,
               {{"s.txt", "partial"}}});
}

TEST(FileTest, DownloadFailsWhenTheFirstFrameTakesTenSeconds) {
  ScriptedReply late = frames({metadata("late.txt", ""), chunk("x")});
  // `delay` holds back the first frame, so no metadata arrives and no file is created. As
  // `runDownload` also requires an infinite deadline on the call, the `Deadline Exceeded` text has
  // to come from the client's own limit on waiting.
  late.delay = std::chrono::milliseconds(11500);
  runDownload({"silence before the first frame",
               {},
               late,
               "failed to download file: Deadline Exceeded\n",
               1,
               {}});
}

// A frame that does not decode ends the download at once with a failure, whether frames follow
// it or not; what was written before it stays.
TEST(FileTest, DownloadFailsOnAFrameThatDoesNotDecode) {
  // The first byte is the field tag: `(2 << 3) | 2` is 0x12, field 2 with a length prefix. The
  // length says 3, but only `x` follows, so parsing runs out of data.
  const std::string broken("\x12\x03x", 3);  // File { chunk: 3 bytes announced, 1 sent }
  const std::string failure = "failed to download file: a frame of the stream does not decode\n";
  runDownload({"frames follow it",
               {},
               frames({metadata("b.txt", ""), chunk("ok"), broken, chunk("more")}),
               failure,
               1,
               {{"b.txt", "ok"}}});
  // With nothing after the broken frame, the stream then ends with an OK status. That ending must
  // not turn the failure into a successful download.
  runDownload({"it is the last frame",
               {},
               frames({metadata("b.txt", ""), chunk("ok"), broken}),
               failure,
               1,
               {{"b.txt", "ok"}}});
}

// With standard error on a terminal the download shows one line there, redrawn in place and
// erased before the last message.
TEST(FileTest, DownloadShowsProgressOnATerminal) {
  Session s;
  TempDir wd;
  ScriptedReply paced = frames({metadata("dir/p.txt", kHelloMd5), chunk("hello "), chunk("world")});
  paced.gap = std::chrono::milliseconds(700);
  s.manager.Script(kDownload, paced);
  ProcessOptions o = s.options({});
  // The shell runs `$0`, the program, with the remaining arguments and sends standard error to the
  // same place as standard output. Inserting at the front keeps whatever `s.options` supplied as
  // arguments of the program, and the download command goes at the end. The captured output then
  // holds the progress line and the final message in their real order.
  o.args.insert(o.args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", BinaryPath()});
  o.args.insert(o.args.end(), {"file", "download", "--id", "f-1"});
  o.stdinKind = Stdin::kTerminal;
  o.workingDir = wd.path();
  Process p(o, "/bin/sh");
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readFile(wd.file("p.txt")), "hello world");

  // Every drawing starts at the line's start and clears what an earlier one left.
  const std::regex line(
      "\r(p\\.txt  [0-9.]+ (B|KB|MB)  [0-9.]+ (B|KB|MB|GB)/s  [0-9]+:[0-9]{2})"
      "\x1b\\[K");
  const std::string erased = "\r\x1b[K";
  // The line ends in `\r\n` because the terminal turns the program's newline into a carriage
  // return and a newline.
  const std::string done = "Successfully downloaded file to: p.txt\r\n";
  // Without this check, the unsigned subtractions below would wrap around on short output and
  // `substr` would throw instead of giving a clear failure.
  ASSERT_GE(r.out.size(), erased.size() + done.size());
  EXPECT_EQ(r.out.substr(r.out.size() - erased.size() - done.size()), erased + done);
  const std::string drawings = r.out.substr(0, r.out.size() - erased.size() - done.size());
  auto begin = std::sregex_iterator(drawings.begin(), drawings.end(), line);
  size_t covered = 0;
  int count = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    // Each match must begin where the previous one ended. If the first drawing is 30 characters
    // long, the second has to start at 30. Together with the final comparison to the full size,
    // this proves that nothing but well-formed drawings was printed.
    EXPECT_EQ(static_cast<size_t>(it->position()), covered) << drawings;
    covered += it->length();
    ++count;
  }
  EXPECT_EQ(covered, drawings.size()) << drawings;
  // The metadata draws the line and the 1.4 s of chunks redraw it at least once more.
  EXPECT_GE(count, 2) << drawings;
  // The first drawing comes from the metadata frame, before any chunk has been counted, so it must
  // show zero bytes.
  EXPECT_NE(drawings.find("p.txt  0 B  "), std::string::npos) << drawings;
}

// A name that holds bytes driving the terminal is shown escaped on the line.
TEST(FileTest, DownloadProgressShowsControlBytesOfTheNameEscaped) {
  Session s;
  TempDir wd;
  s.manager.Script(kDownload, frames({metadata("e\x1b[2J.txt", ""), chunk("x")}));
  ProcessOptions o = s.options({});
  o.args.insert(o.args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", BinaryPath()});
  // The name is given with `--out` because the same name chosen by the manager would be refused
  // and no progress line would appear.
  o.args.insert(o.args.end(), {"file", "download", "--id", "f-1", "--out", "e\x1b[2J.txt"});
  o.stdinKind = Stdin::kTerminal;
  o.workingDir = wd.path();
  Process p(o, "/bin/sh");
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0);
  // Escaping affects only what is shown; the file on disk keeps the raw control byte in its name.
  EXPECT_EQ(readFile(wd.file("e\x1b[2J.txt")), "x");
  EXPECT_NE(r.out.find("\re\\x1b[2J.txt  0 B  "), std::string::npos) << r.out;
  // This covers the complete output, so the final message must not contain the raw sequence
  // either. The program's own erase sequence ends in `[K` and does not match.
  EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace e2e
