/*
 * Checks that allocations made while a scope is alive come from a separate memory region, and that
 * large replies are decoded into it. The first tests replace nothing themselves: they call
 * operator new and ask where the pointer lies. The decoding tests then compare a small page with a
 * large one, and confirm that malformed replies give the same error at either size. What is
 * expected of the region depends on the build, through one constant.
 */
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/interceptor.h"
#include "client/reply_memory.h"
#include "manager/web-manager/message.pb.h"

namespace {

namespace pb = ::manager::v25::web_manager;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the region is expected to stay unused, so the placement checks turn into
// their opposite while the rest of each test still applies.
constexpr bool kRegionInUse = false;
#else
constexpr bool kRegionInUse = true;
#endif

grpc::ByteBuffer bufferOf(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

// A page of `rows` accounts, each with a few strings and sub-records.
pb::User::List userPage(int rows) {
  pb::User::List list;
  list.set_total(rows);
  for (int i = 0; i < rows; ++i) {
    pb::User::Info* u = list.add_users();
    // Starting at 100000000 keeps the number nine digits long for every row used here.
    u->set_account_id("3b9f6c1e-8a2d-4f7b-9c0e-" + std::to_string(100000000 + i));
    // Every tenth name is not ASCII, so decoding also meets multi-byte text.
    u->set_username(i % 10 == 0 ? "用户-" + std::to_string(i) : "user-" + std::to_string(i));
    u->set_email("user" + std::to_string(i) + "@example.org");
    u->mutable_phone()->set_number("555" + std::to_string(i));
    u->mutable_wechat()->set_bound(i % 2 == 0);
    u->set_device_num(i % 5);
  }
  return list;
}

TEST(ReplyMemoryTest, ScopeRoutesThisThreadsAllocations) {
  // 100 characters do not fit inside the string object, so each such string makes two allocations:
  // the object and its text.
  auto outside = std::make_unique<std::string>(100, 'x');
  EXPECT_FALSE(client::inReplyMemory(outside.get()));

  // Declared outside the scope so that the string outlives it and can be read and freed
  // afterwards.
  std::unique_ptr<std::string> inside;
  void* otherThread = nullptr;
  {
    client::ReplyMemoryScope scope;
    inside = std::make_unique<std::string>(100, 'y');
    // The scope belongs to one thread. The join makes the other thread allocate while the scope is
    // still alive, so its pointer shows that it was not affected.
    std::thread([&] { otherThread = ::operator new(64); }).join();
  }
  EXPECT_EQ(client::inReplyMemory(inside.get()), kRegionInUse);
  EXPECT_EQ(client::inReplyMemory(inside->data()), kRegionInUse);
  EXPECT_FALSE(client::inReplyMemory(otherThread));
  ::operator delete(otherThread);
  // Released memory of the region stays readable until the process ends.
  EXPECT_EQ(*inside, std::string(100, 'y'));
  // Deletion happens with no scope active, so delete has to recognise memory of the region by
  // itself.
  inside.reset();

  auto after = std::make_unique<std::string>(100, 'z');
  EXPECT_FALSE(client::inReplyMemory(after.get()));
}

TEST(ReplyMemoryTest, AllocationsKeepTheAlignmentTheirSizeCanNeed) {
  client::ReplyMemoryScope scope;
  // Odd sizes first, so that every later allocation starts from an unaligned position.
  for (size_t size :
       std::vector<size_t>{1, 3, 8, 24, 16, 5, 32, 48, 7, 64, 4096, size_t{5} << 20}) {
    void* p = ::operator new(size);
    const auto address = reinterpret_cast<uintptr_t>(p);
    // The alignment a type of this size could need: 48 asks for 16, 24 for 8 and 5 for 1, as a
    // type's size is a multiple of its alignment.
    const size_t need = size % 16 == 0 ? 16 : size % 8 == 0 ? 8 : size % 4 == 0 ? 4 : 1;
    EXPECT_EQ(address % need, 0u) << "size " << size;
    std::memset(p, 0xAB, size);  // the whole allocation is usable
    ::operator delete(p);
  }
  void* empty1 = ::operator new(0);
  void* empty2 = ::operator new(0);
  EXPECT_NE(empty1, empty2) << "every allocation has an address of its own";
  ::operator delete(empty1);
  ::operator delete(empty2);
}

TEST(DecodeReplyTest, LargeRepliesDecodeIntoReplyMemoryAndSmallOnesOnTheHeap) {
  struct Case {
    int rows;
    bool inRegion;
  };
  // Three rows must stay on the heap; 5000 rows are large enough for the region.
  for (const Case& c : {Case{3, false}, Case{5000, kRegionInUse}}) {
    const pb::User::List sent = userPage(c.rows);
    const std::string bytes = sent.SerializeAsString();
    grpc::ByteBuffer reply = bufferOf(bytes);
    pb::User::List received;
    ASSERT_FALSE(client::decodeReply(reply, &received)) << c.rows;
    EXPECT_EQ(received.SerializeAsString(), bytes) << c.rows;
    // Both the record and a string within it are checked, since they are separate allocations.
    EXPECT_EQ(client::inReplyMemory(&received.users(0)), c.inRegion) << c.rows;
    EXPECT_EQ(client::inReplyMemory(&received.users(0).username()), c.inRegion) << c.rows;
    EXPECT_EQ(reply.Length(), 0u) << "the reply is released once decoded";
  }
}

TEST(DecodeReplyTest, AReplyThatDoesNotDecodeFailsAsTheGeneratedStubDoes) {
  // Two short replies and one of 307200 bytes, so that failure is covered for small and large
  // input.
  for (const std::string& bytes : {std::string("\x22\x05\x0a", 3), std::string("\xff\xff", 2),
                                   std::string(300 << 10, '\xff')}) {
    grpc::ByteBuffer reply = bufferOf(bytes);
    pb::User::List received;
    const util::Error err = client::decodeReply(reply, &received);
    // Without an RPC status the two lines below would dereference nothing.
    ASSERT_TRUE(err.rpc());
    EXPECT_EQ(err.rpc()->code, grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(err.rpc()->message, "No message returned for unary request");
  }
}

}  // namespace
