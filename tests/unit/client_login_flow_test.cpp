/*
 * Tests the steps of the login dialogue that need no server: choosing a verification method, its
 * labels, trimming a prefix and describing the device. The menu runs against a scripted console
 * that feeds input through a pipe and collects the output. Each menu case checks the result, the
 * exact text shown and the input left over, since later prompts read from the same reader.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "client/login_flow.h"
#include "utils/device_id.h"

namespace client {
namespace {

// Stands in for a pipe: it reports that it is no terminal, and disabling echo fails.
class NoTerminal final : public term::Terminal {
 public:
  bool isTerminal() override { return false; }
  util::Error disableEcho() override { return util::Error::New("not a terminal"); }
  void restoreEcho() override {}
};

// A console whose input is `input` (through a pipe, as a shell would give it) and whose output
// is collected.
class ScriptedConsole {
 public:
  explicit ScriptedConsole(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // All input is written before anything reads it, which works because these scripts fit in the
    // pipe's buffer; a longer one would block here. Closing the write end afterwards lets the
    // reader see end of input instead of waiting.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    fd_ = fds[0];
    reader_ = std::make_unique<term::LineReader>(fd_);
    // Needs the reader, so it is built last. It is also declared last among the members, and so
    // destroyed before the reader, stream and terminal it was given.
    console_ = std::make_unique<term::Console>(term::Console{*reader_, out_, terminal_});
  }
  ~ScriptedConsole() { ::close(fd_); }

  term::Console& console() { return *console_; }
  std::string output() const { return out_.str(); }
  // What is left of the input after the menu.
  std::string rest() {
    // Reads through the same reader as the menu, so that anything it has already buffered counts
    // as left over. The loop ends at the first error, and whatever the last call put in the line
    // is added without a line feed.
    std::string line, all;
    while (!reader_->readLine(line)) all += line + "\n";
    return all + line;
  }

 private:
  int fd_ = -1;
  std::ostringstream out_;
  NoTerminal terminal_;
  std::unique_ptr<term::LineReader> reader_;
  std::unique_ptr<term::Console> console_;
};

const std::string kMenu3 =
    "Please select a method:\n"
    "  1. TOTP\n"
    "  2. Email (a***@example.com)\n"
    "  3. SMS\n";
const std::string kAsk3 = "Enter your choice (1-3) or 'quit' to cancel: ";
const std::string kInvalid3 = "Invalid choice. Please enter a number between 1 and 3.\n";

struct MenuCase {
  const char* name;
  std::vector<std::string> labels;
  std::string input;
  int chosen;         // -1 when the menu ends with an error
  std::string error;  // when it does
  std::string output;
  std::string rest;  // input left for the next prompt
};

TEST(SelectMfaMethodTest, MenuTable) {
  const std::vector<std::string> three = {"TOTP", "Email (a***@example.com)", "SMS"};
  // Numbers typed count from 1 and results from 0, so "3" gives 2. A refused line repeats the
  // question but not the menu: the row with six lines shows five refusals and asks six times. In
  // the last row "2" would be in range, but without its line feed it is not taken as a choice, and
  // the end of input is reported instead.
  const MenuCase cases[] = {
      {"one factor is chosen without asking",
       {"Email (a***@example.com)"},
       "next\n",
       0,
       "",
       "Using Email (a***@example.com) for verification.\n",
       "next\n"},
      {"a number in range", three, "3\nnext\n", 2, "", kMenu3 + kAsk3 + "Selected: SMS\n",
       "next\n"},
      {"text after the number is ignored", three, "2x\n", 1, "",
       kMenu3 + kAsk3 + "Selected: Email (a***@example.com)\n", ""},
      {"white space around the number and a plus sign", three, "  +1 \t\n", 0, "",
       kMenu3 + kAsk3 + "Selected: TOTP\n", ""},
      {"out of range, not a number and empty are asked again", three, "0\n9\nabc\n\n-1\n2\n", 1, "",
       kMenu3 + kAsk3 + kInvalid3 + kAsk3 + kInvalid3 + kAsk3 + kInvalid3 + kAsk3 + kInvalid3 +
           kAsk3 + kInvalid3 + kAsk3 + "Selected: Email (a***@example.com)\n",
       ""},
      {"a number too large for any integer", three, "99999999999999999999999\n1\n", 0, "",
       kMenu3 + kAsk3 + kInvalid3 + kAsk3 + "Selected: TOTP\n", ""},
      {"quit in any letter case", three, " QuIt \n1\n", -1, "login cancelled by user",
       kMenu3 + kAsk3, "1\n"},
      {"end of input", three, "", -1, "error reading input: EOF", kMenu3 + kAsk3, ""},
      {"end of input after an invalid choice without a line feed", three, "x\n2", -1,
       "error reading input: EOF", kMenu3 + kAsk3 + kInvalid3 + kAsk3, ""},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole sc(c.input);
    // With a single label the menu reads nothing, which is why "next" is still there afterwards in
    // the first case.
    util::Result<size_t> choice = selectMfaMethod(c.labels, sc.console());
    if (c.chosen >= 0) {
      ASSERT_TRUE(choice.ok()) << choice.error().text();
      EXPECT_EQ(*choice, static_cast<size_t>(c.chosen));
    } else {
      ASSERT_FALSE(choice.ok());
      EXPECT_EQ(choice.error().text(), c.error);
    }
    EXPECT_EQ(sc.output(), c.output);
    // The menu must consume its own lines and no more, or the next prompt would lose its answer.
    EXPECT_EQ(sc.rest(), c.rest);
  }
}

TEST(MfaMethodLabelTest, KnownAndUnknownMethods) {
  // A method without a name keeps its number in the label, negative ones included.
  const std::pair<int, std::string> cases[] = {
      {1, "TOTP"}, {2, "Email"}, {3, "SMS"}, {0, "Method(0)"}, {7, "Method(7)"}, {-2, "Method(-2)"},
  };
  for (const auto& [method, label] : cases) EXPECT_EQ(mfaMethodLabel(method), label) << method;
}

TEST(WithoutLeadingPlusTest, RemovesOnlyLeadingPlusSigns) {
  // Every plus sign at the front goes, so "+" becomes empty, while one after a digit stays.
  const std::pair<std::string, std::string> cases[] = {
      {"86", "86"}, {"+86", "86"}, {"++86", "86"}, {"+", ""}, {"", ""}, {"8+6", "8+6"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutLeadingPlus(in), out) << in;
}

TEST(NewDeviceInfoTest, DescribesThisMachine) {
  util::Result<pb::Device::Info> info = newDeviceInfo();
  ASSERT_TRUE(info.ok()) << info.error().text();
  // Zero-filled, and gethostname is told one byte less, so the name ends in a zero byte even if it
  // is cut.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // The serial number must equal what a separate call returns, so the identifier has to be stable
  // between calls.
  util::Result<std::string> id = util::GetDeviceID();
  ASSERT_TRUE(id.ok());

  pb::Device::Info want;
  want.set_category(7);
  want.set_type(4);
  want.set_os("linux");
  want.set_language(1);
  want.set_name(host[0] ? host : "UnknownDevice");
  want.set_model("manager-cli");
  want.set_serial_number(*id);
  want.set_version(buildinfo::kVersion);
  // Comparing the encoded form also catches a field that is set but not expected here.
  EXPECT_EQ(info->SerializeAsString(), want.SerializeAsString()) << info->ShortDebugString();
}

}  // namespace
}  // namespace client
