/*
 * Checks that an Error carries both a text and a cause, and that a Result holds either a value or
 * an Error. An Error tests true when it stands for a failure. Wrap() puts a prefix before the
 * text, while rpc() and IsNotExist() go on answering from the cause.
 */
#include "utils/error.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(ErrorTest, RemoteCallErrorsReadAsTheRuntimeWritesThem) {
  // Codes with no name, such as 17 and -1, are written as Code(n) and still come back unchanged
  // through rpc().
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {1, "rpc error: code = Canceled desc = m"},
      {4, "rpc error: code = DeadlineExceeded desc = m"},
      {14, "rpc error: code = Unavailable desc = m"},
      {16, "rpc error: code = Unauthenticated desc = m"},
      {17, "rpc error: code = Code(17) desc = m"},
      {-1, "rpc error: code = Code(-1) desc = m"},
  };
  for (const Case& c : cases) {
    const Error e = Error::FromRpc(c.code, "m");
    EXPECT_TRUE(e);
    EXPECT_EQ(e.text(), c.text);
    ASSERT_TRUE(e.rpc());
    EXPECT_EQ(e.rpc()->code, c.code);
    EXPECT_EQ(e.rpc()->message, "m");
  }
}

TEST(ErrorTest, WrappingPrefixesTheTextAndKeepsTheCause) {
  // The text is passed in full; ENOENT adds nothing to it and only serves as the cause.
  const Error missing = Error::FromErrno(ENOENT, "open x: no such file or directory");
  const Error wrapped = missing.Wrap("failed to read: ").Wrap("outer: ");
  EXPECT_EQ(wrapped.text(), "outer: failed to read: open x: no such file or directory");
  EXPECT_TRUE(wrapped.IsNotExist());

  const Error call = Error::FromRpc(5, "gone").Wrap("failed to get x: ");
  ASSERT_TRUE(call.rpc());
  // Prefixes go into text() alone, so the message of the call stays as received.
  EXPECT_EQ(call.rpc()->message, "gone");

  // Wrapping an empty error keeps it empty, so a success does not turn into a failure.
  EXPECT_FALSE(Error().Wrap("prefix: "));
  EXPECT_FALSE(Error::New("plain").IsNotExist());
  EXPECT_FALSE(Error::New("plain").rpc());
}

TEST(ResultTest, HoldsAValueOrAnError) {
  // Value and Error both convert implicitly, so a function returning Result can return either one
  // directly.
  Result<int> ok = 7;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  Result<int> failed = Error::New("no");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "no");
}

}  // namespace
}  // namespace util
