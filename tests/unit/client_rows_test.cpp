#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/interceptor.h"
#include "client/rows.h"
#include "manager/web-manager/message.pb.h"

namespace {

namespace pb = ::manager::v25::web_manager;

// `bytes` received in pieces of `piece` bytes, as a long reply arrives.
grpc::ByteBuffer received(const std::string& bytes, size_t piece) {
  std::vector<grpc::Slice> slices;
  for (size_t at = 0; at < bytes.size(); at += piece) slices.emplace_back(bytes.substr(at, piece));
  return grpc::ByteBuffer(slices.data(), slices.size());
}

struct Read {
  util::Error err;
  pb::User::List head;
  std::vector<std::string> rows;  // each row re-encoded
};

Read readUsers(const std::string& bytes, size_t piece = 7) {
  grpc::ByteBuffer reply = received(bytes, piece);
  Read out;
  pb::User::Info row;
  out.err = client::decodeRows(reply, pb::User::List::kUsersFieldNumber, &out.head, &row,
                               [&] { out.rows.push_back(row.SerializeAsString()); });
  EXPECT_EQ(reply.Length(), 0u) << "the reply is released once read";
  return out;
}

pb::User::List page() {
  pb::User::List list;
  list.set_total(3);
  list.set_page(2);
  for (int i = 0; i < 3; ++i) {
    pb::User::Info* u = list.add_users();
    u->set_account_id("id-" + std::to_string(i));
    u->set_username(i == 1 ? "用户" : "user-" + std::to_string(i));
    if (i != 1) u->mutable_phone()->set_number("555" + std::to_string(i));
    u->add_passkeys()->set_passkey_id("pk");
    u->set_device_num(i);
  }
  list.set_page_size(20);
  return list;
}

TEST(DecodeRowsTest, PassesEachRowInOrderAndTheRestToTheHead) {
  const pb::User::List list = page();
  // A field after the rows and a field that repeats land in the head as a whole decode would
  // have them; the reused row never carries a field over from the row before.
  std::string bytes = list.SerializeAsString();
  pb::User::List more;
  more.set_page(5);
  bytes += more.SerializeAsString();

  // In pieces that split rows, and in one piece.
  for (size_t piece : {size_t{7}, bytes.size()}) {
    const Read got = readUsers(bytes, piece);
    ASSERT_FALSE(got.err) << got.err.text();
    ASSERT_EQ(got.rows.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got.rows[i], list.users(i).SerializeAsString()) << i;
    EXPECT_EQ(got.head.users_size(), 0);
    EXPECT_EQ(got.head.total(), 3);
    EXPECT_EQ(got.head.page(), 5);
    EXPECT_EQ(got.head.page_size(), 20);
  }

  const Read empty = readUsers("");
  EXPECT_FALSE(empty.err);
  EXPECT_TRUE(empty.rows.empty());
}

TEST(DecodeRowsTest, RefusesWhatAWholeDecodeRefuses) {
  const std::string good = page().SerializeAsString();
  pb::User::List badText;
  badText.add_users()->set_username("\xFF\xFE");
  const std::string cases[] = {
      good.substr(0, good.size() - 3),  // cut short inside the last row
      badText.SerializePartialAsString(),
      good + std::string("\x00", 1),  // a zero tag
      good + "\x0C",                  // an end-group tag without a group
      "\x0A\x7F",                     // a row longer than the reply
  };
  for (const std::string& bytes : cases) {
    pb::User::List whole;
    ASSERT_FALSE(whole.ParseFromString(bytes));
    const Read got = readUsers(bytes);
    ASSERT_TRUE(got.err.rpc());
    EXPECT_EQ(got.err.rpc()->code, grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(got.err.rpc()->message, "No message returned for unary request");
  }
}

}  // namespace
