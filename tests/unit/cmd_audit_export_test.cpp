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
#include "cmd/common.h"

namespace cmd {
namespace {

TEST(AuditExportFileNameTest, LastElementWithUnsafeCharactersReplaced) {
  struct Case {
    std::string suggested, want;
  };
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

// ---------------------------------------------------------------------------------------------
// Writing the file

class WriteNewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/audit-export-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

TEST_F(WriteNewFileTest, CreatesTheFileWithThePiecesInOrder) {
  const std::string path = dir_ + "/out.csv";
  const mode_t old = ::umask(022);
  util::Error err = writeNewFile(path, {"head,", "", "tail\n", std::string_view("\0x", 2)});
  ::umask(old);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(read(path), std::string("head,tail\n\0x", 12));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(WriteNewFileTest, ModeIsNarrowedByTheUmask) {
  const std::string path = dir_ + "/narrow";
  const mode_t old = ::umask(077);
  util::Error err = writeNewFile(path, {"x"});
  ::umask(old);
  ASSERT_FALSE(err) << err.text();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WriteNewFileTest, ManyPiecesAreAllWritten) {
  // More pieces than one writev takes.
  std::vector<std::string> texts;
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(std::to_string(i) + ";");
    want += texts.back();
  }
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  ASSERT_FALSE(writeNewFile(dir_ + "/many", pieces));
  EXPECT_EQ(read(dir_ + "/many"), want);
}

TEST_F(WriteNewFileTest, NothingOfThatNameIsReplaced) {
  const std::string file = dir_ + "/.bashrc";
  { std::ofstream(file) << "mine"; }
  const std::string target = dir_ + "/target";
  { std::ofstream(target) << "kept"; }
  ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ + "/nowhere").c_str(), (dir_ + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0755), 0);

  struct Case {
    std::string path;
  };
  const Case cases[] = {{file}, {dir_ + "/link"}, {dir_ + "/dangling"}, {dir_ + "/sub"}, {dir_}};
  for (const Case& c : cases) {
    util::Error err = writeNewFile(c.path, {"export"});
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.text(), "open " + c.path + ": file exists");
  }
  EXPECT_EQ(read(file), "mine");
  EXPECT_EQ(read(target), "kept");
  EXPECT_NE(::access((dir_ + "/nowhere").c_str(), F_OK), 0);  // the link's target not created
}

TEST_F(WriteNewFileTest, OtherFailuresNameTheSystemError) {
  const std::string path = dir_ + "/missing/out.csv";
  util::Error err = writeNewFile(path, {"x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace cmd
