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
// Reading an export reply

std::string varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

std::string lengthField(int number, const std::string& value) {
  return varint(static_cast<uint64_t>(number) << 3 | 2) + varint(value.size()) + value;
}

// `encoded` cut into slices of `sliceSize` bytes (one slice when 0).
grpc::ByteBuffer bufferOf(const std::string& encoded, size_t sliceSize) {
  std::vector<grpc::Slice> slices;
  if (sliceSize == 0) sliceSize = encoded.size() + 1;
  for (size_t at = 0; at < encoded.size(); at += sliceSize) {
    slices.emplace_back(encoded.substr(at, sliceSize));
  }
  return grpc::ByteBuffer(slices.data(), slices.size());
}

TEST(ReadAuditExportReplyTest, ReadsAsTheMessageDecoderDoes) {
  pb::Audit::Event::ExportRes generated;
  generated.set_file_name("audit.csv");
  generated.set_content(std::string("a,b\n\0\xff\n", 7));
  struct Case {
    std::string name;
    std::string encoded;
    bool wantOk;
    std::string wantName, wantContent;
  };
  const Case cases[] = {
      {"empty message", "", true, "", ""},
      {"as encoded by the message class", generated.SerializeAsString(), true, "audit.csv",
       std::string("a,b\n\0\xff\n", 7)},
      {"content first", lengthField(2, "xyz") + lengthField(1, "n"), true, "n", "xyz"},
      {"later fields win", lengthField(2, "old") + lengthField(1, "a") + lengthField(2, "new"),
       true, "a", "new"},
      {"an empty later field wins", lengthField(2, "old") + lengthField(2, ""), true, "", ""},
      {"unknown fields of every wire type are skipped",
       varint(3 << 3 | 0) + varint(300) + varint(4 << 3 | 1) + std::string(8, 'x') +
           lengthField(5, "skip me") + varint(6 << 3 | 5) + std::string(4, 'y') +
           lengthField(2, "kept"),
       true, "", "kept"},
      {"a group is skipped whole",
       varint(7 << 3 | 3) + lengthField(2, "inside") + varint(7 << 3 | 4) + lengthField(2, "out"),
       true, "", "out"},
      {"a known field with another wire type is skipped",
       varint(2 << 3 | 0) + varint(5) + lengthField(2, "c"), true, "", "c"},
      {"a content field cut short", varint(2 << 3 | 2) + varint(10) + "abc", false, "", ""},
      {"a tag cut short", std::string("\x80", 1), false, "", ""},
      {"field number 0", varint(0 << 3 | 2) + varint(0), false, "", ""},
      {"wire type 7", varint(1 << 3 | 7), false, "", ""},
      {"an end tag without a group", varint(1 << 3 | 4), false, "", ""},
      {"a group without an end", varint(7 << 3 | 3) + lengthField(2, "x"), false, "", ""},
      {"a group closed by another number", varint(7 << 3 | 3) + varint(8 << 3 | 4), false, "", ""},
      {"a varint of eleven bytes",
       varint(3 << 3 | 0) + std::string(10, '\x80') + std::string(1, '\x01'), false, "", ""},
      {"a file name that is not UTF-8", lengthField(1, "bad\xff.txt"), false, "", ""},
      {"content that is not UTF-8 is fine", lengthField(2, "\xff\xfe"), true, "", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    // Whole, and cut into pieces that split tags, lengths and values.
    for (size_t sliceSize : {0, 1, 2, 3, 5}) {
      SCOPED_TRACE(c.name + " in slices of " + std::to_string(sliceSize));
      auditExportReply reply;
      const bool ok = readAuditExportReply(bufferOf(c.encoded, sliceSize), &reply);
      EXPECT_EQ(ok, c.wantOk);
      if (!ok || !c.wantOk) continue;
      EXPECT_EQ(reply.fileName, c.wantName);
      std::string content;
      for (std::string_view piece : reply.content) content.append(piece);
      EXPECT_EQ(content, c.wantContent);
    }
  }
}

TEST(ReadAuditExportReplyTest, ContentPointsIntoTheMessage) {
  const std::string big(1 << 20, 'z');
  const grpc::ByteBuffer message = bufferOf(lengthField(2, big), 4096);
  auditExportReply reply;
  ASSERT_TRUE(readAuditExportReply(message, &reply));
  size_t total = 0;
  for (std::string_view piece : reply.content) {
    total += piece.size();
    bool inside = false;
    for (const grpc::Slice& s : reply.held) {
      const char* begin = reinterpret_cast<const char*>(s.begin());
      inside = inside || (piece.data() >= begin && piece.data() + piece.size() <= begin + s.size());
    }
    EXPECT_TRUE(inside);
  }
  EXPECT_EQ(total, big.size());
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
