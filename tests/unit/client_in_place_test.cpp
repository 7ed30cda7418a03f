/*
 * Checks decoding a reply whose content field stays in the received memory, and encoding a request
 * around bytes left where they lie. Small helpers build wire format by hand and cut it into
 * slices, so that a tag, a length or a value can straddle a boundary. Each decoding case also goes
 * through the generated parser, which keeps the table honest about what counts as valid. Pointer
 * comparisons then show that neither direction copies the large field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/in_place.h"

namespace client {
namespace {

using ExportRes = pb::Audit::Event::ExportRes;
constexpr int kContent = ExportRes::kContentFieldNumber;

// Base-128 encoding, lowest seven bits first, with the high bit set on every byte but the last.
// 300 becomes 0xAC 0x02: 300 & 0x7f is 0x2C, plus the high bit, and 300 >> 7 is 2. Zero skips the
// loop and still yields one byte.
std::string varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

// The tag is the field number shifted left by three, with wire type 2 in the low bits.
// lengthField(2, "c") gives 0x12, 0x01, 'c'.
std::string lengthField(int number, const std::string& value) {
  return varint(static_cast<uint64_t>(number) << 3 | 2) + varint(value.size()) + value;
}

// Groups carry no length; wire type 3 opens one and 4 closes it, and both tags must name the same
// field. For field 7 the start byte is 0x3b, which the table below repeats a million times.
std::string startGroup(int number) { return varint(static_cast<uint64_t>(number) << 3 | 3); }
std::string endGroup(int number) { return varint(static_cast<uint64_t>(number) << 3 | 4); }

// `depth` groups of field 7, each inside the one before, all closed.
std::string nestedGroups(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += startGroup(7);
  for (int i = 0; i < depth; ++i) out += endGroup(7);
  return out;
}

// `encoded` cut into slices of `sliceSize` bytes (one slice when 0).
grpc::ByteBuffer bufferOf(const std::string& encoded, size_t sliceSize) {
  std::vector<grpc::Slice> slices;
  // One more than the size makes the loop run once for any non-empty input. A step of 0 would
  // never advance.
  if (sliceSize == 0) sliceSize = encoded.size() + 1;
  for (size_t at = 0; at < encoded.size(); at += sliceSize) {
    slices.emplace_back(encoded.substr(at, sliceSize));
  }
  // Empty input leaves the vector empty and makes a buffer of no slices, which the decoder must
  // accept as an empty message.
  return grpc::ByteBuffer(slices.data(), slices.size());
}

std::string joined(const ReceivedBytes& bytes) {
  std::string out;
  for (std::string_view piece : bytes.pieces()) out.append(piece);
  return out;
}

TEST(DecodeInPlaceTest, DecodesAsTheMessageDecoderDoes) {
  ExportRes generated;
  generated.set_file_name("audit.csv");
  // The explicit length of 7 keeps the zero byte and what follows it; without it the string would
  // end after the first line feed.
  generated.set_content(std::string("a,b\n\0\xff\n", 7));
  struct Case {
    std::string name;
    std::string encoded;
    bool wantOk;
    std::string wantName, wantContent;
  };
  // The nesting rows lie on both sides of protobuf's default recursion limit of 100: 99 groups
  // pass and 101 fail. The far deeper rows must fail with an error instead of exhausting the
  // stack. UTF-8 is demanded of the file name but not of the content, which is plain bytes.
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
       startGroup(7) + lengthField(2, "inside") + endGroup(7) + lengthField(2, "out"), true, "",
       "out"},
      {"a known field with another wire type is skipped",
       varint(2 << 3 | 0) + varint(5) + lengthField(2, "c"), true, "", "c"},
      {"groups nested 99 deep", nestedGroups(99) + lengthField(2, "c"), true, "", "c"},
      {"groups nested 101 deep", nestedGroups(101), false, "", ""},
      {"groups nested 100 000 deep", nestedGroups(100000), false, "", ""},
      {"1 000 000 group starts", std::string(1000000, '\x3b'), false, "", ""},
      {"a content field cut short", varint(2 << 3 | 2) + varint(10) + "abc", false, "", ""},
      {"a tag cut short", std::string("\x80", 1), false, "", ""},
      {"field number 0", varint(0 << 3 | 2) + varint(0), false, "", ""},
      {"wire type 7", varint(1 << 3 | 7), false, "", ""},
      {"an end tag without a group", endGroup(1), false, "", ""},
      {"a group without an end", startGroup(7) + lengthField(2, "x"), false, "", ""},
      {"a group closed by another number", startGroup(7) + endGroup(8), false, "", ""},
      {"a varint of eleven bytes",
       varint(3 << 3 | 0) + std::string(10, '\x80') + std::string(1, '\x01'), false, "", ""},
      {"a file name that is not UTF-8", lengthField(1, "bad\xff.txt"), false, "", ""},
      {"content that is not UTF-8 is fine", lengthField(2, "\xff\xfe"), true, "", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    ExportRes decoder;
    // Run before the in-place decoder, so a wrong expectation in the table shows up as such.
    EXPECT_EQ(decoder.ParseFromString(c.encoded), c.wantOk) << c.name << ": the decoder differs";
    // Whole, and cut into pieces that split tags, lengths and values.
    for (size_t sliceSize : {0, 1, 2, 3, 5}) {
      // Inputs of this length run whole only; one-byte slices would mean up to a million of them.
      if (c.encoded.size() > 100000 && sliceSize != 0) continue;
      SCOPED_TRACE(c.name + " in slices of " + std::to_string(sliceSize));
      grpc::ByteBuffer reply = bufferOf(c.encoded, sliceSize);
      ExportRes head;
      ReceivedBytes content;
      const util::Error err = decodeInPlace(reply, kContent, &head, &content);
      EXPECT_EQ(!err, c.wantOk);
      if (err) {
        // Guards the dereferences below. Every malformed input must give this same status and
        // message, whatever was wrong with it.
        ASSERT_TRUE(err.rpc());
        EXPECT_EQ(err.rpc()->code, grpc::StatusCode::UNIMPLEMENTED);
        EXPECT_EQ(err.rpc()->message, "No message returned for unary request");
        continue;
      }
      EXPECT_EQ(head.file_name(), c.wantName);
      // The content must be reported through the pieces alone. Leaving a copy in the head would
      // defeat the purpose.
      EXPECT_TRUE(head.content().empty());
      EXPECT_EQ(joined(content), c.wantContent);
      EXPECT_EQ(content.size(), c.wantContent.size());
    }
  }
}

TEST(DecodeInPlaceTest, ContentPointsIntoTheReply) {
  // 1 MiB in all (tag, 3-byte length, content): whole slices of 4 KiB, none small enough to be
  // held inside a slice's own record.
  const std::string big((1 << 20) - 4, 'z');
  // 1048576 bytes at 4096 each make 256 full slices. The first also holds the four header bytes,
  // so its share of the content is 4092 bytes.
  grpc::ByteBuffer reply = bufferOf(lengthField(kContent, big), 4096);
  std::vector<grpc::Slice> received;
  ASSERT_TRUE(reply.Dump(&received).ok());  // the same memory, referenced
  ExportRes head;
  ReceivedBytes content;
  ASSERT_FALSE(decodeInPlace(reply, kContent, &head, &content));
  for (std::string_view piece : content.pieces()) {
    bool inside = false;
    for (const grpc::Slice& s : received) {
      const char* begin = reinterpret_cast<const char*>(s.begin());
      // A piece has to lie wholly within one slice. Touching a slice at its start is not enough.
      inside = inside || (piece.data() >= begin && piece.data() + piece.size() <= begin + s.size());
    }
    EXPECT_TRUE(inside);
  }
  // Without this check an empty list of pieces would pass the loop above.
  EXPECT_EQ(content.size(), big.size());
}

TEST(EncodeWithBytesTest, DecodesAsTheMessageAndSendsTheBytesWhereTheyLie) {
  const std::string data(100000, 'q');
  // The empty value covers a request with no bytes to send, the long one a payload whose address
  // can be checked.
  for (const std::string& bytes : {std::string(), data}) {
    pb::File::UploadReq head;
    head.set_file_name("report.txt");
    util::Result<grpc::ByteBuffer> request =
        encodeWithBytes(head, pb::File::UploadReq::kContentFieldNumber, bytes);
    ASSERT_TRUE(request.ok());
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(request->Dump(&slices).ok());
    // The slices are joined here only because the parser is given one string.
    std::string wire;
    for (const grpc::Slice& s : slices)
      wire.append(reinterpret_cast<const char*>(s.begin()), s.size());
    pb::File::UploadReq decoded;
    ASSERT_TRUE(decoded.ParseFromString(wire));
    EXPECT_EQ(decoded.file_name(), "report.txt");
    EXPECT_EQ(decoded.content(), bytes);
    if (!bytes.empty()) {
      // The last slice starts at the caller's own data, so that string must stay alive and
      // unchanged for as long as the request is used.
      EXPECT_EQ(slices.back().begin(), reinterpret_cast<const uint8_t*>(bytes.data()));
    }
  }
}

}  // namespace
}  // namespace client
