/*
 * Checks with tables of literal inputs how a suggested export name is reduced to one path element,
 * and how that name is then joined to a directory into a cleaned path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/audit.h"
#include "cmd/shared/common.h"

namespace cmd {
namespace {

TEST(AuditExportFileNameTest, LastElementWithUnsafeCharactersReplaced) {
  struct Case {
    std::string suggested, want;
  };
  // Trailing slashes go before the last element is taken, so a//b// gives b, while a name of
  // slashes alone gives an underscore. A colon becomes a dash and a backslash an underscore.
  const Case cases[] = {
      {"", "audit_events.txt"},
      {"events.csv", "events.csv"},
      {"reports/2024-01-01T10:00.csv", "2024-01-01T10-00.csv"},
      {"/etc/passwd", "passwd"},
      {"../../.bashrc", ".bashrc"},
      {"a/b/", "b"},
      {"a//b//", "b"},
      {"/", "_"},
      {"///", "_"},
      {"C:\\logs\\x.txt", "C-_logs_x.txt"},
      {"a:b:c", "a-b-c"},
      {".", "."},
      {"..", ".."},
      {"dir/..", ".."},
      {"\u5ba1\u8ba1:\u65e5\u5fd7.txt", "\u5ba1\u8ba1-\u65e5\u5fd7.txt"},
      {" spaced name ", " spaced name "},
  };
  for (const Case& c : cases) EXPECT_EQ(auditExportFileName(c.suggested), c.want) << c.suggested;
}

TEST(AuditExportPathTest, JoinedAndCleaned) {
  struct Case {
    std::string dir, name, want;
  };
  // Dot names are resolved: /home/u with .. gives /home, and / stays /.
  const Case cases[] = {
      {"/home/u", "a.txt", "/home/u/a.txt"},
      {"/", "a.txt", "/a.txt"},
      {"/home/u", ".", "/home/u"},
      {"/home/u", "..", "/home"},
      {"/home", "..", "/"},
      {"/", "..", "/"},
      {"/", ".", "/"},
      {"/home/u", "...", "/home/u/..."},
      {"/home/u", ".bashrc", "/home/u/.bashrc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auditExportPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
  }
}

}  // namespace
}  // namespace cmd
