// What reaches a terminal: text from the manager holding terminal controls is shown escaped on a
// terminal and passed byte for byte through a pipe.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

TEST(TerminalTest, ControlsFromTheManagerAreEscapedOnlyOnATerminal) {
  const std::string id =
      "sp\x1b]0;pwned\x07\xc2\x9b"
      "2J";
  const struct {
    Stdin kind;
    std::string want;
  } cases[] = {
      {Stdin::kFile, "Successfully created space 'Lab' with ID '" + id + "'\n"},
      {Stdin::kTerminal,
       "Successfully created space 'Lab' with ID 'sp\\x1b]0;pwned\\x07\\u009b2J'\r\n"},
  };
  for (const auto& c : cases) {
    Session s;
    pb::Space::Id created;
    created.set_space_id(id);
    s.manager.Reply("SpaceCreate", created);
    ProcessOptions options = s.options({"space", "create", "-n", "Lab"});
    options.stdinKind = c.kind;
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.want);
  }
}

// Bytes that are not UTF-8 (which an 8-bit terminal takes for controls) and the controls that
// reorder text are escaped on a terminal too; a pipe still gets every byte.
TEST(TerminalTest, InvalidUtf8AndBidirectionalControlsAreEscapedOnlyOnATerminal) {
  const std::string text =
      "report\xe2\x80\xaegpj.exe \x9b"
      "31m \xff \xe2\x81\xa6x\xe2\x81\xa9";
  const struct {
    Stdin kind;
    std::string want;
  } cases[] = {
      {Stdin::kPipe, "failed to delete user: " + text + "\n"},
      {Stdin::kTerminal,
       "failed to delete user: report\\u202egpj.exe \\x9b31m \\xff \\u2066x\\u2069\r\n"},
  };
  for (const auto& c : cases) {
    Session s;
    s.manager.Fail("UserDelete", grpc::StatusCode::INVALID_ARGUMENT, text);
    ProcessOptions options = s.options({"user", "delete", "--account-id", "acc-1"});
    options.stdinKind = c.kind;
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.want);
  }
}

// Direction marks, line and paragraph separators, characters that show as nothing and tags are
// escaped on a terminal; a pipe and a file still get every byte.
TEST(TerminalTest, InvisibleCharactersAreEscapedOnlyOnATerminal) {
  const std::string text =
      "a\u200eb\u200fc\u061cd\u2028e\u2029f\u200bg\u200dh\ufeffi\U000e0001\U000e0041\U000e007f";
  const struct {
    Stdin kind;
    std::string want;
  } cases[] = {
      {Stdin::kPipe, "failed to delete user: " + text + "\n"},
      {Stdin::kFile, "failed to delete user: " + text + "\n"},
      {Stdin::kTerminal,
       "failed to delete user: a\\u200eb\\u200fc\\u061cd\\u2028e\\u2029f\\u200bg\\u200dh\\ufeffi"
       "\\U000e0001\\U000e0041\\U000e007f\r\n"},
  };
  for (const auto& c : cases) {
    Session s;
    s.manager.Fail("UserDelete", grpc::StatusCode::INVALID_ARGUMENT, text);
    ProcessOptions options = s.options({"user", "delete", "--account-id", "acc-1"});
    options.stdinKind = c.kind;
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(TerminalTest, AnErrorTextFromTheManagerIsEscapedOnATerminal) {
  const struct {
    Stdin kind;
    std::string want;
  } cases[] = {
      {Stdin::kFile, "failed to delete user: bad\x1b[8m\n"},
      {Stdin::kTerminal, "failed to delete user: bad\\x1b[8m\r\n"},
  };
  for (const auto& c : cases) {
    Session s;
    s.manager.Fail("UserDelete", grpc::StatusCode::INVALID_ARGUMENT, "bad\x1b[8m");
    ProcessOptions options = s.options({"user", "delete", "--account-id", "acc-1"});
    options.stdinKind = c.kind;
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.want);
  }
}

}  // namespace
}  // namespace e2e
