#pragma once

// The token store: the user's access and refresh tokens, kept between runs in one small JSON
// file, zorv-manager-cli/tokens.json under the user's configuration directory. The directory is
// kept at mode 0700 and the file at 0600; neither may be a symbolic link, and the file may not be
// a directory. Every save replaces the file whole, so a reader never sees half a record. Nothing
// is cached: every load reads the file again. No operation prints anything.
//
// Several runs may use the file at once (scripts run the program in parallel). A run that changes
// the file (a login, a refresh, a resumed MFA check, a logout) holds the token file's lock,
// tokens.json.lock beside it, from reading what it replaces until the new file is in place, so
// that a refresh token, which the manager accepts once, is spent by one run only.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.h"

namespace client {

// The token file's record. Tokens are opaque text, sent as they are.
struct TokenStore {
  std::string AccessToken;
  std::string RefreshToken;
};

// Where the token directory and file are.
struct TokenPaths {
  std::string dir;
  std::string file;
};

// The paths for the given values of XDG_CONFIG_HOME and HOME (empty meaning unset): the
// configuration directory is XDG_CONFIG_HOME when it is absolute, else $HOME/.config, else ".";
// the token directory is its "zorv-manager-cli" and the file that directory's "tokens.json".
// Paths are cleaned (no "." or ".." components, no doubled or trailing slashes).
TokenPaths tokenPathsFor(std::string_view xdgConfigHome, std::string_view home);

// The process-wide paths, worked out from the environment when the program starts. Tests may
// point them elsewhere.
extern std::string tokenDir;
extern std::string tokenFile;

// Saves the pair, creating the token directory (and its parents) when missing. The file is
// replaced atomically through a temporary ".tokens-XXXXXX.json" in the same directory, which is
// flushed to disk before the rename, and the directory is flushed after it, so after a crash the
// file holds the old pair or the new one; when the save fails, the previous file is untouched and
// no temporary is left behind. Callers that save outside a test hold the token file's lock.
util::Error SaveTokens(const std::string& accessToken, const std::string& refreshToken);

// Reads the pair. Without a token directory or file: "token file not found. Please login first:
// zorv-manager-cli auth login". Any JSON object reads: absent members leave a token empty, other
// members are ignored.
util::Result<TokenStore> LoadTokens();

// Removes the token file. A missing directory or file is success.
util::Error ClearTokens();

// Creates the token directory (and its parents) with mode 0700 when missing and secures it as
// secureTokenDir does: what a save does first.
util::Error makeTokenDir();

// An exclusive hold on the token file's lock, released when the object goes (or the process
// ends). Two holds never exist at once, in one process or in several.
class TokenFileLock {
 public:
  TokenFileLock() = default;
  TokenFileLock(TokenFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TokenFileLock& operator=(TokenFileLock&& other) noexcept;
  TokenFileLock(const TokenFileLock&) = delete;
  TokenFileLock& operator=(const TokenFileLock&) = delete;
  ~TokenFileLock();

 private:
  friend util::Result<TokenFileLock> LockTokenFile();
  explicit TokenFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file: tokenFile followed by ".lock".
std::string tokenLockFile();

// How long LockTokenFile waits for another run to release the lock.
inline constexpr std::chrono::seconds kTokenLockWait{10};

// Takes the token file's lock, waiting up to kTokenLockWait while another run holds it. The lock
// file is created with mode 0600 when missing and never removed; it may not be a symbolic link.
// The token directory must exist: without it the error wraps the "does not exist" cause
// (IsNotExist holds) and nothing is created. Still held after the wait: "cannot lock the token
// file <lock file>: another zorv-manager-cli holds it".
util::Result<TokenFileLock> LockTokenFile();

// Checks that the token directory is a real directory and sets its mode to 0700. When it is
// missing, the error wraps the "does not exist" cause (IsNotExist holds).
util::Error secureTokenDir();

// secureTokenDir, then checks that the token file is neither a symbolic link nor a directory;
// `action` ("write", "read" or "clear") names the refused operation in the message. A missing
// file gives the "does not exist" error unchanged.
util::Error secureTokenFilePath(std::string_view action);

}  // namespace client
