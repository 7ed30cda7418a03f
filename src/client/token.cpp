/*
 * Stores, loads and removes a login session as one JSON file, and guards it with a lock file
 * beside it. Save, load and clear check the directory and the file's type before they touch the
 * file, all through the same two path globals. A save encodes the record into a temporary file and
 * renames it over the target; a load reads the file and decodes it, and LoadSession then compares
 * managers. None of these takes the lock itself, so a caller that reads, changes and writes holds
 * LockTokenFile's result around the whole sequence.
 */
#include "client/token.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "client/trace.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/text.h"

namespace client {
namespace {

constexpr char kNotFound[] =
    "token file not found. Please login first: zorv-manager-cli auth login";
// LoadSession starts its message with this text and IsForeignSession looks for it there, so a
// prefix added to that error hides it from the test.
constexpr std::string_view kForeignSession = "the saved session is for the manager at ";

// The paths from the environment, once, before anything else runs.
TokenPaths StartupTokenPaths() {
  // getenv gives null for an unset variable, which a string_view must not be built from; the empty
  // string stands for unset.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  return tokenPathsFor(xdg ? xdg : "", home ? home : "");
}

std::string EncodeTokens(const TokenStore& tokens) {
  std::string out = "{\"access_token\":";
  util::AppendJSONString(out, tokens.AccessToken);
  out += ",\"refresh_token\":";
  util::AppendJSONString(out, tokens.RefreshToken);
  out += ",\"manager\":";
  util::AppendJSONString(out, tokens.Manager);
  out += '}';
  return out;
}

// The handlers fill a local record, so a failure at a later member discards the fields already
// read.
util::Result<TokenStore> DecodeTokens(std::string_view data) {
  util::Result<util::JSON> doc = util::ParseJSON(data);
  if (!doc.ok()) return doc.error().Wrap("failed to unmarshal tokens: ");
  TokenStore tokens;
  util::Error err = util::DecodeJSONObject(
      *doc, {
                {"access_token",
                 [&](const util::JSON& v) {
                   return util::DecodeJSONString(v, "access_token", tokens.AccessToken);
                 }},
                {"refresh_token",
                 [&](const util::JSON& v) {
                   return util::DecodeJSONString(v, "refresh_token", tokens.RefreshToken);
                 }},
                {"manager",
                 [&](const util::JSON& v) {
                   return util::DecodeJSONString(v, "manager", tokens.Manager);
                 }},
            });
  if (err) return err.Wrap("failed to unmarshal tokens: ");
  return tokens;
}

// The temporary file of one save: closed and removed on every way out unless the save has
// renamed it into place.
class TempFile {
 public:
  // Takes over `fd`: the caller must not close it from here on.
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes the descriptor; the errno of a failed close, else 0.
  int close() {
    const int rc = ::close(fd_);
    // Cleared even when close fails, so the destructor never closes a number that may by then
    // belong to another file.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void markRenamed() { renamed_ = true; }

 private:
  int fd_;
  std::string path_;
  bool renamed_ = false;
};

}  // namespace

// A relative XDG_CONFIG_HOME is ignored: "conf" with HOME "/home/u" gives
// "/home/u/.config/zorv-manager-cli". With both empty, the paths depend on the working directory.
TokenPaths tokenPathsFor(std::string_view xdgConfigHome, std::string_view home) {
  std::string base;
  if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') {
    base = xdgConfigHome;
  } else if (!home.empty()) {
    base = std::string(home) + "/.config";
  } else {
    base = ".";
  }
  TokenPaths paths;
  paths.dir = util::CleanPath(base + "/zorv-manager-cli");
  paths.file = util::CleanPath(paths.dir + "/tokens.json");
  return paths;
}

// Splits host from port, normalises each and joins them again, so that spellings of one target
// compare equal: "Host:0443", "host:" and "HOST" all give "host:443".
std::string canonicalManager(std::string_view address) {
  std::string host(address);
  std::string port = "443";
  const size_t colon = address.rfind(':');
  const size_t close = address.rfind(']');
  if (address.starts_with('[')) {
    // "[v6]:port" or "[v6]"
    if (close == std::string_view::npos) return std::string(address);
    // For "[::1]:80" `close` is 4: the host is the 3 characters from index 1, and the port starts
    // at index 6.
    host = address.substr(1, close - 1);
    if (close + 1 < address.size()) {
      if (address[close + 1] != ':') return std::string(address);
      port = address.substr(close + 2);
    }
  } else if (colon != std::string_view::npos && address.find(':') == colon) {
    // "host:port"
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  // else: no port, or an IPv6 literal without brackets (and so without a port)
  if (port.empty()) port = "443";
  // Leading zeros go from an all-digit port: "0080" becomes "80" and "000" becomes "0". Any other
  // port text stays as it is.
  const size_t digits = port.find_first_not_of('0');
  if (port.find_first_not_of("0123456789") == std::string::npos)
    port = digits == std::string::npos ? "0" : port.substr(digits);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.find(':') != std::string::npos) {
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return std::string(address);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    host = std::string("[") + text + "]";
  }
  return host + ":" + port;
}

// Must stay above the two globals: initialisation within a file follows the order of definition,
// and they copy from it.
static const TokenPaths startupPaths = StartupTokenPaths();
// Point both globals elsewhere together: a save creates its temporary in tokenDir and renames it
// to tokenFile, which works only within one file system.
std::string tokenDir = startupPaths.dir;
std::string tokenFile = startupPaths.file;

util::Error secureTokenDir() {
  struct stat st;
  // lstat describes a link itself; stat would follow it, and the symlink test below could never
  // hold.
  if (lstat(tokenDir.c_str(), &st) != 0) {
    return util::PathError("lstat", tokenDir, errno)
        .Wrap("failed to inspect config directory " + tokenDir + ": ");
  }
  if (S_ISLNK(st.st_mode)) {
    return util::Error::New("refusing to use token directory symlink " + tokenDir);
  }
  if (!S_ISDIR(st.st_mode)) return util::Error::New("token path is not a directory " + tokenDir);
  // Only a directory that has another mode is changed, and one that is private already (a
  // read-only one of mode 0500) is used as it is when it cannot be changed.
  if ((st.st_mode & 07777) != 0700 && chmod(tokenDir.c_str(), 0700) != 0 &&
      (st.st_mode & 077) != 0) {
    // Reached, for example, with mode 0750 when chmod fails, since 0750 & 077 is 050; with 0500
    // the result is 0 and the directory passes.
    return util::PathError("chmod", tokenDir, errno)
        .Wrap("failed to secure config directory " + tokenDir + ": ");
  }
  return {};
}

util::Error secureTokenFilePath(std::string_view action) {
  if (util::Error err = secureTokenDir()) return err;
  struct stat st;
  if (lstat(tokenFile.c_str(), &st) != 0) {
    util::Error err = util::PathError("lstat", tokenFile, errno);
    // Left unwrapped as a normal case: a save goes on, a load asks for a login and a clear
    // succeeds.
    if (err.IsNotExist()) return err;
    return err.Wrap("failed to inspect tokens file " + tokenFile + ": ");
  }
  const std::string act(action);
  if (S_ISLNK(st.st_mode)) {
    return util::Error::New("refusing to " + act + " tokens through symlink " + tokenFile);
  }
  if (S_ISDIR(st.st_mode)) {
    return util::Error::New("refusing to " + act + " tokens from directory " + tokenFile);
  }
  return {};
}

util::Error makeTokenDir() {
  if (util::Error err = util::MkdirAll(tokenDir, 0700)) {
    return err.Wrap("failed to create config directory " + tokenDir + ": ");
  }
  // Checked after the creation, so that a directory that was already there is covered too.
  return secureTokenDir();
}

TokenFileLock& TokenFileLock::operator=(TokenFileLock&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose the lock.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TokenFileLock::~TokenFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

std::string tokenLockFile() { return tokenFile + ".lock"; }

util::Result<TokenFileLock> LockTokenFileIfThere() {
  // The error is dropped on purpose; the empty hold has descriptor -1, so its destructor does
  // nothing.
  if (secureTokenDir()) return TokenFileLock();
  return LockTokenFile();
}

util::Result<TokenFileLock> LockTokenFile() {
  if (util::Error err = secureTokenDir()) return err;
  const std::string path = tokenLockFile();
  const auto failed = [&path](const util::Error& err) {
    return err.Wrap("cannot lock the token file " + path + ": ");
  };
  // O_NOFOLLOW makes a symlink fail with ELOOP, O_NONBLOCK keeps the open from waiting on a
  // special file, and O_CLOEXEC keeps an executed program from inheriting the descriptor and with
  // it the lock.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return util::Error::New("refusing to lock tokens through symlink " + path);
    return failed(util::PathError("open", path, errno));
  }
  // Owns the descriptor from here, so each early return below closes it.
  TokenFileLock lock(fd);
  struct stat st;
  // fstat and fchmod work on the opened file, so the checks and the mode change concern the same
  // file even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) return failed(util::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return util::Error::New("token lock path is not a regular file " + path);
  // A hard link at the name would have its mode changed, and its other name locked.
  if (st.st_nlink != 1)
    return util::Error::New("refusing to lock tokens through a file with more than one link " +
                            path);
  if (st.st_uid != geteuid())
    return util::Error::New("refusing to lock tokens through a file of another user " + path);
  if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    return failed(util::PathError("chmod", path, errno));
  }
  // flock cannot wait with a time limit; a few tries a second cost nothing while another run
  // refreshes, which takes one call.
  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + kTokenLockWait;
  // The pauses run 5, 10, 20, 40 and then 50 ms.
  auto pause = std::chrono::milliseconds(5);
  bool waited = false;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failed(util::PathError("flock", path, errno));
    // Tested only after a failed try, so a free lock is taken whatever the time; the wait can
    // overrun the limit by about one pause.
    if (std::chrono::steady_clock::now() >= giveUp) {
      trace::lockWait(start, false);
      return util::Error::New("cannot lock the token file " + path +
                              ": another zorv-manager-cli holds it");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
    waited = true;
  }
  if (waited) trace::lockWait(start, true);
  // The move into the result leaves -1 in the local, whose destructor then releases nothing.
  return lock;
}

// `manager` is stored as given; it must come from canonicalManager, or LoadSession will take the
// session for a foreign one.
util::Error SaveTokens(const std::string& accessToken, const std::string& refreshToken,
                       const std::string& manager) {
  if (util::Error err = makeTokenDir()) return err;
  const std::string data = EncodeTokens({accessToken, refreshToken, manager});
  // A missing file is normal on a first save; a link or a directory stops the save before a
  // temporary exists.
  if (util::Error err = secureTokenFilePath("write"); err && !err.IsNotExist()) return err;

  std::string name = tokenDir + "/.tokens-XXXXXX.json";
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  // mkostemps replaces the six X's in place, hence the writable, null-terminated copy; 5 is the
  // length of the ".json" suffix.
  const int fd = mkostemps(templ.data(), 5, O_CLOEXEC);
  name = templ.data();
  if (fd < 0) {
    return util::PathError("open", name, errno)
        .Wrap("failed to create temporary tokens file in " + tokenDir + ": ");
  }
  TempFile temp(fd, name);
  if (fchmod(temp.fd(), 0600) != 0) {
    return util::PathError("chmod", temp.path(), errno)
        .Wrap("failed to secure temporary tokens file " + temp.path() + ": ");
  }
  if (int err = util::WriteAll(temp.fd(), data)) {
    return util::PathError("write", temp.path(), err)
        .Wrap("failed to write temporary tokens file " + temp.path() + ": ");
  }
  // Flushed before the rename, or a crash could leave the final name on a file whose data never
  // reached the disk.
  if (fsync(temp.fd()) != 0) {
    return util::PathError("sync", temp.path(), errno)
        .Wrap("failed to sync temporary tokens file " + temp.path() + ": ");
  }
  // Closed explicitly because some file systems report a write error only here, and the destructor
  // would ignore it.
  if (int err = temp.close()) {
    return util::PathError("close", temp.path(), err)
        .Wrap("failed to close temporary tokens file " + temp.path() + ": ");
  }
  if (rename(temp.path().c_str(), tokenFile.c_str()) != 0) {
    // Saved first, as building the message could change errno.
    const int err = errno;
    return util::Error::FromErrno(
               err, "rename " + temp.path() + " " + tokenFile + ": " + util::ErrnoText(err))
        .Wrap("failed to replace tokens file " + tokenFile + ": ");
  }
  temp.markRenamed();
  // The rename changes the directory, which the file's own fsync does not cover.
  if (util::Error err = util::SyncDir(tokenDir)) {
    return err.Wrap("failed to sync config directory " + tokenDir + ": ");
  }
  if (chmod(tokenFile.c_str(), 0600) != 0) {
    return util::PathError("chmod", tokenFile, errno)
        .Wrap("failed to secure tokens file " + tokenFile + ": ");
  }
  return {};
}

util::Result<TokenStore> LoadTokens() {
  if (util::Error err = secureTokenFilePath("read")) {
    if (err.IsNotExist()) return util::Error::New(kNotFound);
    return err;
  }
  util::Result<util::FileContent> data = util::ReadFile(tokenFile);
  if (!data.ok()) {
    // The file can vanish between the check and the read, for instance through a logout in another
    // run.
    if (data.error().IsNotExist()) return util::Error::New(kNotFound);
    return data.error().Wrap("failed to read tokens file " + tokenFile + ": ");
  }
  return DecodeTokens(data->view());
}

util::Result<TokenStore> LoadSession(std::string_view address) {
  util::Result<TokenStore> tokens = LoadTokens();
  // A failed load is returned as it is. The address is normalised before the comparison, so "Host"
  // matches a saved "host:443".
  if (!tokens.ok() || tokens->Manager.empty() || tokens->Manager == canonicalManager(address))
    return tokens;
  const std::string& other = tokens->Manager;
  const std::string here(address);
  return util::Error::New(std::string(kForeignSession) + other + ": add -m " + other +
                          ", or log in to " + here + " first: zorv-manager-cli -m " + here +
                          " auth login");
}

bool IsForeignSession(const util::Error& err) { return err.text().starts_with(kForeignSession); }

util::Error ClearTokens() {
  if (util::Error err = secureTokenFilePath("clear")) {
    if (err.IsNotExist()) return {};
    return err;
  }
  // ENOENT means that the file went away after the check, which is the result wanted.
  if (unlink(tokenFile.c_str()) != 0 && errno != ENOENT) {
    return util::PathError("remove", tokenFile, errno).Wrap("failed to remove token file: ");
  }
  return {};
}

}  // namespace client
