/*
 * Checks path cleaning as plain text work, and the file helpers against a real file system.
 * FileTest gives each test its own temporary directory and removes it afterwards. Failures are
 * compared by their whole text, in the form "operation path: reason". The umask belongs to the
 * whole process, so tests that change it put it back straight after the call.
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

#include "utils/file.h"

namespace util {
namespace {

TEST(CleanPathTest, ShortestEquivalent) {
  struct Case {
    std::string path, want;
  };
  // Only the text counts; no file has to exist. In "a//b/../c/." the double slash, the pair "b/.."
  // and the dot go, leaving "a/c". A ".." above the root is dropped, but a relative path has to
  // keep it: in "a/../../b" the first ".." cancels "a" and the second stays, giving "../b". Three
  // dots are an ordinary name.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b/../c/.", "a/c"},
      {"/a/b/", "/a/b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"..", ".."},
      {"../..", "../.."},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"/home/u/.config/zorv-manager-cli", "/home/u/.config/zorv-manager-cli"},
      {"./x/./y", "x/y"},
      {"...", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
}

TEST(BaseNameTest, LastElement) {
  struct Case {
    std::string path, want;
  };
  // Trailing slashes are ignored, and a path of nothing but slashes gives "/". The path is not
  // cleaned first, so "a/.." gives ".." as its last element.
  const Case cases[] = {
      {"", "."},       {"/", "/"},   {"///", "/"},
      {"a", "a"},      {"a/b", "b"}, {"dir/report.txt/", "report.txt"},
      {"/x/y//", "y"}, {".", "."},   {"a/..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(BaseName(c.path), c.want) << c.path;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/utils-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The quotes keep the path one shell word. rm removes symbolic links themselves and does not
  // follow them.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  static std::string read(const std::string& path) {
    // A missing file and an empty one both come back as empty text, so a check on this result
    // proves that the file exists only when text is expected.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

TEST_F(FileTest, ReadFileReadsAllAndWriteAllWritesAll) {
  const std::string path = dir_ + "/data";
  std::string data;
  // The bytes run from 0 to 250, so zero bytes and bytes above 127 are covered. A period of 251
  // does not divide the usual power-of-two buffer sizes, so a swapped or repeated block would
  // change the data.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i % 251);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteAll(fd, data), 0);
  ::close(fd);
  Result<FileContent> got = ReadFile(path);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->view(), data);
}

TEST_F(FileTest, ReadFileFailuresNameTheOperation) {
  struct Case {
    std::string path, want;
  };
  // A directory can be opened for reading and fails only at the read, hence the different
  // operation in the second text.
  const Case cases[] = {
      {dir_ + "/missing", "open " + dir_ + "/missing: no such file or directory"},
      {dir_, "read " + dir_ + ": is a directory"},
  };
  for (const Case& c : cases) {
    Result<FileContent> got = ReadFile(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST_F(FileTest, MkdirAllMakesParentsAndAcceptsADirectory) {
  const std::string deep = dir_ + "/a/b/c";
  // The returned Error is false on success, and the same call on the existing directory below must
  // succeed as well.
  ASSERT_FALSE(MkdirAll(deep, 0700));
  struct stat st;
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 0700 has no group or other bits, so the common umask values leave it unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(MkdirAll(deep, 0700));
  { std::ofstream(dir_ + "/file") << "x"; }
  // A regular file of that name is not accepted in place of the directory.
  Error err = MkdirAll(dir_ + "/file", 0700);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + dir_ + "/file: not a directory");
}

TEST_F(FileTest, WriteNewFileWritesThePiecesInOrder) {
  const std::string path = dir_ + "/out.csv";
  // Fixing the mask makes the expected 0644 independent of the environment. It is restored before
  // the assertions, since a failed ASSERT leaves the function at once.
  const mode_t old = ::umask(022);
  // The last piece needs its explicit length, because a view built from the literal alone would
  // end at the zero byte. The sizes 5 + 0 + 5 + 2 give the 12 bytes compared below.
  Error err = WriteNewFile(path, {"head,", "", "tail\n", std::string_view("\0x", 2)});
  ::umask(old);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(read(path), std::string("head,tail\n\0x", 12));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileTest, WriteNewFileModeIsNarrowedByTheUmask) {
  const std::string path = dir_ + "/narrow";
  const mode_t old = ::umask(077);
  Error err = WriteNewFile(path, {"x"});
  ::umask(old);
  ASSERT_FALSE(err) << err.text();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A mask of 077 takes away all group and other bits, so only the owner's read and write remain.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, WriteNewFileWritesManyPieces) {
  // More pieces than one writev takes.
  std::vector<std::string> texts;
  std::string want;
  // Linux takes at most 1024 pieces in one writev, so 5000 need at least five calls that continue
  // where the last one stopped.
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(std::to_string(i) + ";");
    want += texts.back();
  }
  // Views are taken only once texts is complete, because a growing vector moves its strings and
  // would leave earlier views dangling.
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  ASSERT_FALSE(WriteNewFile(dir_ + "/many", pieces));
  EXPECT_EQ(read(dir_ + "/many"), want);
}

TEST_F(FileTest, WriteNewFileReplacesNothingOfThatName) {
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
  // An existing name is refused whatever it is: a file, a link to a file, a link to nothing or a
  // directory. The dangling link matters because opening it for plain creation would make the file
  // it points to. Directories also give "file exists".
  const Case cases[] = {{file}, {dir_ + "/link"}, {dir_ + "/dangling"}, {dir_ + "/sub"}, {dir_}};
  for (const Case& c : cases) {
    Error err = WriteNewFile(c.path, {"export"});
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.text(), "open " + c.path + ": file exists");
  }
  EXPECT_EQ(read(file), "mine");
  EXPECT_EQ(read(target), "kept");
  EXPECT_NE(::access((dir_ + "/nowhere").c_str(), F_OK), 0);  // the link's target not created
}

TEST_F(FileTest, WriteNewFileFailuresNameTheSystemError) {
  // The parent directory is missing, and WriteNewFile does not create it.
  const std::string path = dir_ + "/missing/out.csv";
  Error err = WriteNewFile(path, {"x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace util
