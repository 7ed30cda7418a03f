#pragma once

// The operating system's files, behind a few functions that keep their promises on every way
// out: whole reads and writes that retry interrupted and short calls, directories made with
// their parents, and paths reduced the way Go's path/filepath reduces them. Failures read as Go's
// *PathError does: "<operation> <path>: <system error>" (util::PathError), with the errno kept.

#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace util {

// A file's whole content in one buffer of its own, which stays where it is while the value lives
// (callers may hand out pointers into it).
struct FileContent {
  std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free};
  size_t size = 0;

  std::string_view view() const { return {data.get(), size}; }
};

// Reads the whole file at `path` into one buffer sized from the file's status (and grown when
// the file turns out longer, as files under /proc do). Failures read "open <path>: …" or
// "read <path>: …" ("read /tmp: is a directory").
Result<FileContent> ReadFile(const std::string& path);

// Writes all of `data` to `fd`. Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view data);

// Creates the file `path` with the permission bits rw-r--r-- (before the file-creation mask) and
// writes `content` to it. The file must not exist yet: when anything of that name is there (a
// file, a directory, a symbolic link even if it dangles), nothing is written or changed and the
// failure reads "open <path>: file exists". Other failures read "<operation> <path>: <system
// error>"; a file that failed part-way is left as it is.
Error WriteNewFile(const std::string& path, const std::vector<std::string_view>& content);

// Creates `path` and any missing parents with `mode`. An existing directory (also through a
// symbolic link) is success; an existing non-directory is ENOTDIR ("mkdir <path>: not a
// directory").
Error MkdirAll(const std::string& path, mode_t mode);

// Flushes the directory entry changes of `dir` to disk.
Error SyncDir(const std::string& dir);

// `path` reduced lexically to its shortest equivalent: no "." components, ".." resolved where a
// named parent precedes it (and dropped after the root), no doubled or trailing slashes; "" gives
// ".". "a//b/../c/." gives "a/c".
std::string CleanPath(std::string_view path);

// The last element of `path`: trailing slashes are ignored, "" gives "." and a path of slashes
// only gives "/". "dir/report.txt/" gives "report.txt".
std::string BaseName(std::string_view path);

}  // namespace util
