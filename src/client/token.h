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
//
// A session belongs to the manager that issued it: the file names that manager, and a run that
// talks to another one neither sends its tokens nor replaces them, except by a login (LoadSession).

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.h"

namespace client {

// The token file's record. Tokens are opaque text, sent as they are. `Manager` is the manager
// that issued them, as canonicalManager writes it; empty in a file saved before sessions named
// their manager.
struct TokenStore {
  std::string AccessToken;
  std::string RefreshToken;
  std::string Manager;
};

// The manager at `address` (as given to --manager) as the token file names it: the host in lower
// case, an IPv6 literal in brackets and in its shortest form, then ":" and the port the
// connection uses (443 when the address names none, as for any gRPC target):
// "LocalHost:7926" gives "localhost:7926", "[::0:1]:7926" gives "[::1]:7926". No name is
// resolved: a name and its address are two managers. An address of another form (a target
// with a scheme) is kept as it is.
std::string canonicalManager(std::string_view address);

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

// Saves the pair issued by `manager` (canonicalManager) as
// {"access_token":"…","refresh_token":"…","manager":"…"}, creating the token directory (and its
// parents) when missing. The file is replaced atomically through a temporary
// ".tokens-XXXXXX.json" in the same directory, which is flushed to disk before the rename, and the
// directory is flushed after it, so after a crash the file holds the old pair or the new one; when
// the save fails, the previous file is untouched and no temporary is left behind. Callers that
// save outside a test hold the token file's lock.
util::Error SaveTokens(const std::string& accessToken, const std::string& refreshToken,
                       const std::string& manager);

// Reads the record, whichever manager it names. Without a token directory or file: "token file
// not found. Please login first: zorv-manager-cli auth login". Any JSON object reads: absent
// members leave a field empty, other members are ignored.
util::Result<TokenStore> LoadTokens();

// Reads the session this run may use with the manager at `address` (as the user gave it, or the
// default): LoadTokens, and then, when the file names another manager, the error "the saved
// session is for the manager at OTHER: add -m OTHER, or log in to ADDRESS first:
// zorv-manager-cli -m ADDRESS auth login" (IsForeignSession holds). A file that names no manager
// is used with any.
util::Result<TokenStore> LoadSession(std::string_view address);

// Whether `err`, as LoadSession returned it, says the session belongs to another manager.
bool IsForeignSession(const util::Error& err);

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
// file is created with mode 0600 when missing and never removed; it must be a regular file of
// this user with one link (not a symbolic or a hard link), checked before its mode is set.
// The token directory must exist: without it the error wraps the "does not exist" cause
// (IsNotExist holds) and nothing is created. Still held after the wait: "cannot lock the token
// file <lock file>: another zorv-manager-cli holds it".
util::Result<TokenFileLock> LockTokenFile();

// Takes the token file's lock as LockTokenFile does, unless the token directory is missing or
// refused (a link, not a directory): then there is nothing to guard and the hold is empty, and
// each token operation reports that directory with its own message.
util::Result<TokenFileLock> LockTokenFileIfThere();

// Checks that the token directory is a real directory and sets its mode to 0700 unless it has
// that mode already. A directory that cannot be changed (a read-only file system) passes when
// its mode gives nothing to group and others (0700, 0500); any other mode is a failure. When it
// is missing, the error wraps the "does not exist" cause (IsNotExist holds).
util::Error secureTokenDir();

// secureTokenDir, then checks that the token file is neither a symbolic link nor a directory;
// `action` ("write", "read" or "clear") names the refused operation in the message. A missing
// file gives the "does not exist" error unchanged.
util::Error secureTokenFilePath(std::string_view action);

}  // namespace client
