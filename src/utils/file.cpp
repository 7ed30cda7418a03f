/*
 * Wraps POSIX file calls so that failures come back as errors naming the operation and the path,
 * and edits path texts. Reading and writing loop, because the kernel may move fewer bytes than
 * asked and a signal may interrupt a call with EINTR. CleanPath() and BaseName() work on the text
 * alone and do not consult the file system.
 */
#include "utils/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/text.h"

namespace util {

Result<FileContent> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  // The size is only a first guess: files under /proc report 0, and a file may grow while it is
  // read.
  size_t capacity = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // One byte more than the status says, so that reaching the end needs no second buffer.
  capacity += 1;
  FileContent content;
  content.data.reset(static_cast<char*>(std::malloc(capacity)));
  for (;;) {
    if (content.data == nullptr) {
      ::close(fd);
      return PathError("read", path, ENOMEM);
    }
    // Growing a full buffer before the next read keeps the requested count above zero, so a read
    // of 0 bytes can only mean the end. With a size of 100 the buffer holds 101, and the second
    // read asks for 1 byte and gets 0.
    if (content.size == capacity) {
      capacity *= 2;
      char* grown = static_cast<char*>(std::realloc(content.data.get(), capacity));
      // A successful realloc has already disposed of the old block, so ownership is given up
      // without freeing it. After a failed one the old block is still owned, and the null pointer
      // set next is reported as ENOMEM at the top of the loop.
      if (grown != nullptr) content.data.release();
      content.data.reset(grown);
      continue;
    }
    const ssize_t n = ::read(fd, content.data.get() + content.size, capacity - content.size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    content.size += static_cast<size_t>(n);
  }
  ::close(fd);
  return content;
}

// Returns 0 once the whole of `data` is written, otherwise the errno of the failed write; part of
// the data may be out by then.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Error WriteNewFile(const std::string& path, const std::vector<std::string_view>& content) {
  // Reads errno when called, so it has to run before a close() that could change it.
  auto failed = [&path](std::string_view op) { return PathError(op, path, errno); };
  // O_EXCL also refuses a symbolic link of that name, whether or not it leads anywhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failed("open");
  std::vector<iovec> pending;
  pending.reserve(content.size());
  for (std::string_view piece : content) {
    // Empty pieces are left out: if only those remained, writev would return 0 and the loop below
    // would not advance.
    if (!piece.empty()) pending.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  size_t next = 0;
  while (next < pending.size()) {
    // writev rejects more than IOV_MAX pieces in one call.
    const int count = static_cast<int>(std::min<size_t>(pending.size() - next, IOV_MAX));
    const ssize_t n = ::writev(fd, &pending[next], count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = failed("write");
      ::close(fd);
      return err;
    }
    // Steps over the pieces written in full, then trims the one cut short. With pieces of 5 and 10
    // bytes and 8 written, the first is passed and the second goes on 3 bytes in, with 7 left.
    size_t written = static_cast<size_t>(n);
    while (written > 0 && written >= pending[next].iov_len) written -= pending[next++].iov_len;
    if (written > 0) {
      pending[next].iov_base = static_cast<char*>(pending[next].iov_base) + written;
      pending[next].iov_len -= written;
    }
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return failed("close");
  return {};
}

Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : PathError("mkdir", path, ENOTDIR);
  }
  // Finds the parent by dropping trailing slashes and the last name: "a/b/c/" gives "a/b". For
  // "/a" or "a" `start` is at most 1, which ends the recursion.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  if (start > 1) {
    if (Error err = MkdirAll(path.substr(0, start - 1), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Another process may have created the directory since the check above, which counts as
    // success. The first errno is kept because lstat can replace it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

// Syncing the directory itself makes the names created, renamed or removed in it durable, which
// syncing a file's contents does not promise.
Error SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return PathError("sync", dir, err);
  return {};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out = rooted ? "/" : "";
  const size_t floor = out.size();  // ".." never backs up past this point
  // Raised past each ".." that is kept, so a later ".." cannot cancel it: "a/../../b" becomes
  // "../b". In a rooted path the surplus is dropped instead, and "/../a" becomes "/a".
  size_t dotdot = floor;            // nor past the last ".." it could not resolve
  size_t r = 0;
  const size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Cuts the last name together with the slash before it: "/a/b" shrinks to "/a".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != floor) out += '/';
      while (r < n && path[r] != '/') out += path[r++];
    }
  }
  return out.empty() ? "." : out;
}

// "a/b/" gives "b", a path of slashes alone gives "/", and an empty one gives ".".
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace util
