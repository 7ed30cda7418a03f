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

}  // namespace
}  // namespace cmd
