// The program's spine end to end: help, the help pre-scan, unknown words, `version`, the
// completion scripts, and how errors end the process. Unless a test says otherwise no manager
// is listening: the commands under test must not need one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_manager.h"
#include "process.h"

namespace e2e {
namespace {

// The root help must begin with this sentence, followed by a blank line and the usage block.
constexpr const char* kRootLong =
    "A CLI application for managing users, authentication, and related operations.";

// An address on which nothing listens: a port the system handed out and took back.
std::string closedAddress() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero from the initialiser, which asks the system to pick a free one.
  // The socket is bound but never put into listening state.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  // Overwrites addr with the address really bound, including the chosen port. It has to run before
  // close, while the descriptor still names the socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Runs the program against a closed port with a fresh HOME.
ProcessResult runOffline(std::vector<std::string> args) {
  // The temporary HOME has to outlive the run, so it is a local that is removed only after RunCli
  // has returned. Being fresh, it holds no token file.
  TempDir home;
  // The address goes first so that the words under test end the command line. A row such as
  // {"version", "-m"} depends on this: its last flag really has nothing after it.
  std::vector<std::string> all = {"-m", closedAddress()};
  all.insert(all.end(), args.begin(), args.end());
  return RunCli(all, home.path());
}

// Gives the reference text for other tests by asking the program itself, with --help after the
// command's words. An empty path yields the root help. Comparisons with it show that two spellings
// agree, not that the wording is right, and the exit status is left to the callers.
std::string helpOf(const std::vector<std::string>& path) {
  std::vector<std::string> args = path;
  args.push_back("--help");
  return runOffline(args).out;
}

// The output of a run without arguments is checked in parts first and then serves as the reference
// for the other spellings.
TEST(SpineTest, RootAloneAndEveryHelpSpellingPrintTheRootHelp) {
  const ProcessResult alone = RunCli({});
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_EQ(alone.err, "");
  EXPECT_TRUE(alone.out.starts_with(std::string(kRootLong) +
                                    "\n\nUsage:\n  zorv-manager-cli [command]\n\n"))
      << alone.out;
  EXPECT_NE(alone.out.find("\n  version         Get version\n"), std::string::npos) << alone.out;
  EXPECT_NE(alone.out.find("\n  -m, --manager string   specify the manager server address, "
                           "default to 127.0.0.1:7926 (default \"127.0.0.1:7926\")\n"),
            std::string::npos)
      << alone.out;
  // The completion tree is hidden.
  EXPECT_EQ(alone.out.find("completion"), std::string::npos) << alone.out;

  // Less obvious spellings are included: an empty word, a word after "--", which does not select
  // the network command, and a manager address with no command. Every row has at least one word,
  // since args[0] labels the failures.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {""}, {"--", "network"}, {"-m", "x:1"}}) {
    const ProcessResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, alone.out) << args[0];
  }
}

// A stray word after a group is not an error, unlike at the root, where "frobnicate" alone ends
// with status 1. The port is closed, so status 0 and an empty stderr also show that no connection
// was tried: a failed attempt is reported on stderr.
TEST(SpineTest, GroupsAloneOrWithAStrayWordPrintTheirHelpWithoutConnecting) {
  const std::vector<std::pair<std::string, std::string>> groups = {
      {"network",
       "Commands for managing networks, including creating, deleting, listing and add/remove "
       "server"},
      {"auth",
       "Commands for authentication related operations including login, logout, bind/unbind "
       "email, etc"},
      {"feedback", "Commands for managing feedbacks, including list, info, reply and close"},
  };
  for (const auto& [group, longText] : groups) {
    const ProcessResult alone = runOffline({group});
    EXPECT_EQ(alone.exitCode, 0) << group;
    EXPECT_EQ(alone.err, "") << group;
    EXPECT_TRUE(alone.out.starts_with(longText + "\n\n")) << alone.out;
    const ProcessResult stray = runOffline({group, "frobnicate"});
    EXPECT_EQ(stray.exitCode, 0) << group;
    EXPECT_EQ(stray.out, alone.out) << group;
  }
  // A command one level down behaves the same way when nothing follows it.
  const ProcessResult update = runOffline({"user", "update"});
  EXPECT_EQ(update.exitCode, 0);
  EXPECT_TRUE(
      update.out.starts_with("Update a regular user's device limit and MFA enabled flag\n\n"))
      << update.out;
}

TEST(SpineTest, HelpPreScanShowsTheDeepestCommandNamed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> helpOf;  // the command whose help is expected
  };
  // Each row pairs a command line with the path given to helpOf. In the row with "--bogus" between
  // "user" and "update", the unknown flag swallows "update", so the walk stops at user. With "-h"
  // in front, nothing is swallowed and the walk goes on to the next word.
  const std::vector<Case> cases = {
      {{"version", "--bogus", "-h"}, {"version"}},        // the pre-scan wins over a bad flag
      {{"version", "extra", "--help"}, {"version"}},      // and over a bad argument count
      {{"-m", "10.0.0.5:7926", "user", "-h"}, {"user"}},  // -m's value is not a command word
      {{"user", "update", "-h", "--page", "x"}, {"user", "update"}},
      {{"-h", "network"}, {"network"}},  // -h never takes the next word
      {{"completion", "-h", "bash"}, {"completion", "bash"}},
      {{"--help", "user", "update"}, {"user", "update"}},
      {{"user", "--bogus", "update", "-h"}, {"user"}},  // an unknown flag takes the next word
      {{"network", "frobnicate", "-h"}, {"network"}},
      {{"frobnicate", "-h"}, {}},  // the root
      {{"help", "-h"}, {"help"}},
  };
  for (const Case& c : cases) {
    const ProcessResult r = runOffline(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    // The message reads args[1], so a new row needs at least two words.
    EXPECT_EQ(r.out, helpOf(c.helpOf)) << c.args[0] << " " << c.args[1];
  }
}

TEST(SpineTest, AFlagThatDoesNotParseBeforeACommandNameLetsTheLineRunNormally) {
  // The walk fails on --bogus=1 (it is parsed on the root before "user"), so the line runs and
  // fails on the unknown flag.
  const ProcessResult r = runOffline({"--bogus=1", "user", "-h"});
  // Contrast this with the pre-scan row where --bogus follows "user": there the walk has already
  // reached a command and help is printed with status 0.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "unknown flag: --bogus\n");
  EXPECT_EQ(r.err, "");
}

TEST(SpineTest, ErrorsGoToStdoutWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Linux limits a single argument to 131072 bytes with its terminator, so this length still
  // starts the program while testing that the word is echoed whole.
  const std::string longWord(100000, 'x');  // near the system's limit for one argument
  // Every row runs against a closed port and still gets its own message, so these errors are found
  // before any connection. Only "versio" is close enough to a real command to earn a suggestion.
  // Bytes that are not UTF-8, and control characters such as the tab, are printed as escapes
  // inside the quotes.
  const std::vector<Case> cases = {
      {{"frobnicate"}, "unknown command \"frobnicate\" for \"zorv-manager-cli\"\n"},
      {{"versio"},
       "unknown command \"versio\" for \"zorv-manager-cli\"\n\nDid you mean this?\n\tversion\n\n"},
      {{"version", "extra"}, "unknown command \"extra\" for \"zorv-manager-cli version\"\n"},
      {{"completion", "bash", "extra"},
       "unknown command \"extra\" for \"zorv-manager-cli completion bash\"\n"},
      {{"version", "--bogus"}, "unknown flag: --bogus\n"},
      {{"version", "-z"}, "unknown shorthand flag: 'z' in -z\n"},
      {{"version", "-m"}, "flag needs an argument: 'm' in -m\n"},
      {{"version", "--manager"}, "flag needs an argument: --manager\n"},
      {{"completion", "bash", "--no-descriptions=maybe"},
       "invalid argument \"maybe\" for \"--no-descriptions\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax\n"},
      {{"\xff\xfe"}, "unknown command \"\\xff\\xfe\" for \"zorv-manager-cli\"\n"},
      {{"tab\there"}, "unknown command \"tab\\there\" for \"zorv-manager-cli\"\n"},
      {{longWord}, "unknown command \"" + longWord + "\" for \"zorv-manager-cli\"\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = runOffline(c.args);
    // The expected text labels the failure, cut to 80 characters so that the row with the long
    // word does not flood the log.
    EXPECT_EQ(r.exitCode, 1) << c.out.substr(0, 80);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "") << c.out.substr(0, 80);
  }
}

TEST(SpineTest, VersionPrintsTheBuildVersionWithoutAManager) {
  const ProcessResult r = runOffline({"version"});
  EXPECT_EQ(r.exitCode, 0);
  // The version is spelled out here, so this line has to change together with the program's
  // version.
  EXPECT_EQ(r.out, "Current manager CLI version: v26.10.1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.elapsed.count(), 1500);  // far below one connection attempt's pause
}

TEST(SpineTest, CompletionScriptsArePrintedWithoutAManager) {
  struct Case {
    std::string shell;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {"bash", "# bash completion for zorv-manager-cli"},
      {"zsh", "#compdef zorv-manager-cli"},
      {"fish", "# fish completion for zorv-manager-cli"},
      {"powershell", "# powershell completion for zorv-manager-cli"},
  };
  for (const Case& c : cases) {
    const ProcessResult full = runOffline({"completion", c.shell});
    EXPECT_EQ(full.exitCode, 0) << c.shell;
    EXPECT_EQ(full.err, "") << c.shell;
    EXPECT_TRUE(full.out.starts_with(c.firstLine + "\n")) << full.out;
    // The spaces around the word matter: "__completeNoDesc" also begins with "__complete", and
    // without the trailing space the two kinds of script could not be told apart here or in the
    // checks below.
    EXPECT_NE(full.out.find(" __complete "), std::string::npos) << c.shell;
    const ProcessResult bare = runOffline({"completion", c.shell, "--no-descriptions"});
    EXPECT_EQ(bare.exitCode, 0) << c.shell;
    EXPECT_NE(bare.out.find(" __completeNoDesc "), std::string::npos) << c.shell;
    EXPECT_EQ(bare.out.find(" __complete "), std::string::npos) << c.shell;
  }
}

// The help command differs from the --help flag, which answers offline with status 0. Here the
// connection comes first, and its failure replaces the help.
TEST(SpineTest, HelpCommandConnectsFirst) {
  const ProcessResult r = runOffline({"help", "network"});
  EXPECT_EQ(r.exitCode, 1);
  // The connection's error, not the help.
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
  EXPECT_NE(r.out, "");
  EXPECT_NE(r.err.find("Connection attempt 1 failed: "), std::string::npos) << r.err;
  // Finding attempts 1 and 3 shows that the connection is retried before the program gives up.
  EXPECT_NE(r.err.find("Connection attempt 3 failed: "), std::string::npos) << r.err;
}

TEST(SpineTest, HelpCommandPrintsHelpOnceConnected) {
  FakeManager manager;
  TempDir home;
  const ProcessResult r = RunCli({"-m", manager.address(), "help", "network"}, home.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, helpOf({"network"}));
  EXPECT_EQ(r.err, "");
  // The probe is the only call made, so printing help needs nothing else from the manager, nor a
  // saved session in this fresh HOME.
  EXPECT_EQ(manager.Methods(), std::vector<std::string>{"ManagerGetConfiguration"});

  const ProcessResult unknown =
      RunCli({"-m", manager.address(), "help", "frobnicate"}, home.path());
  EXPECT_EQ(unknown.exitCode, 0);
  // For an unknown topic the program prints one line and then the root help without its opening
  // description. The expected text is therefore cut from the real root help, starting at "Usage:",
  // and follows it when commands are added. The status remains 0.
  const std::string rootHelp = RunCli({}).out;
  const std::string rootUsage = rootHelp.substr(rootHelp.find("Usage:"));
  EXPECT_EQ(unknown.out, "Unknown help topic [`frobnicate`]\n" + rootUsage);
}

TEST(SpineTest, RequiredFlagsAreCheckedOnlyAfterConnecting) {
  const ProcessResult offline = runOffline({"device", "rename"});
  EXPECT_EQ(offline.exitCode, 1);
  EXPECT_NE(offline.err.find("Connection attempt 3 failed: "), std::string::npos) << offline.err;
  // The flags are missing here too, but the connection's failure ends the run before they are
  // looked at.
  EXPECT_EQ(offline.out.find("required flag"), std::string::npos) << offline.out;

  FakeManager manager;
  TempDir home;
  const ProcessResult r =
      RunCli({"-m", manager.address(), "device", "rename", "--new-name", "x"}, home.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "required flag(s) \"account-id\", \"device-id\" not set\n");
  EXPECT_EQ(r.err, "");
  // With one of the three flags given, the other two are reported after the probe has succeeded,
  // and no rename request is sent.
  EXPECT_EQ(manager.Methods(), std::vector<std::string>{"ManagerGetConfiguration"});
}

// The word completion offers for `line` (the words after the program name, the last one being
// completed), asked of the bash script exactly as bash would call it.
std::string bashComplete(const std::string& address, const std::vector<std::string>& line,
                         bool descriptions = true) {
  // Holds the generated script, and must exist until bash has sourced it.
  TempDir dir;
  const ProcessResult script =
      RunCli(descriptions ? std::vector<std::string>{"completion", "bash"}
                          : std::vector<std::string>{"completion", "bash", "--no-descriptions"});
  const std::string scriptPath = dir.write("completion.bash", script.out);
  // Builds the contents of a bash array literal. Each word is put in single quotes, which keeps an
  // empty last word as an element of its own; a word containing a single quote would break the
  // literal. The address is part of the line so that a completion that did connect would reach the
  // given manager.
  std::string words = "'" + BinaryPath() + "' -m '" + address + "'";
  for (const std::string& w : line) words += " '" + w + "'";
  ProcessOptions options;
  // The two options keep the user's startup files out of the shell. The script then sets the
  // variables bash would set, with the cursor at the end of the last word: for {"vers"} the array
  // has four elements, program, -m, address and word, so COMP_CWORD is 3. The candidates are
  // printed one per line.
  options.args = {"--norc", "--noprofile", "-c",
                  "source '" + scriptPath +
                      "'\n"
                      "COMP_WORDS=(" +
                      words +
                      ")\n"
                      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                      "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
                      "COMP_POINT=${#COMP_LINE}\n"
                      "__zorv_manager_cli_complete\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\"\n"};
  // The second argument makes the runner start bash in place of the program under test.
  const ProcessResult r = Run(options, "/bin/bash");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(SpineTest, BashCompletionCompletesCommandWords) {
  FakeManager manager;
  // A single candidate comes back as the bare word even with descriptions on, since it is what
  // would be inserted into the command line.
  EXPECT_EQ(bashComplete(manager.address(), {"vers"}), "version\n");
  EXPECT_EQ(bashComplete(manager.address(), {"user", "upd"}), "update\n");
  EXPECT_EQ(bashComplete(manager.address(), {"version", "--he"}), "--help\n");
  // Several candidates: each with its description, aligned.
  const std::string several = bashComplete(manager.address(), {""});
  // The newline in front ties the match to the start of a line. Both descriptions begin after 17
  // characters: "version" has ten spaces after it and "help" thirteen.
  EXPECT_NE(several.find("\nversion          (Get version)\n"), std::string::npos) << several;
  EXPECT_NE(several.find("\nhelp             (Help about any command)\n"), std::string::npos)
      << several;
  const std::string bare = bashComplete(manager.address(), {"vers"}, false);
  EXPECT_EQ(bare, "version\n");
  // The fake manager was listening during all these completions, so an empty list shows that none
  // of them called it.
  EXPECT_EQ(manager.Methods(), std::vector<std::string>{});
}

// No completion needs the manager: a completion request answers with the manager unreachable,
// and with one listening it does not connect.
TEST(SpineTest, CompletionRequestsNeverConnect) {
  FakeManager manager;
  for (const std::string& address : {closedAddress(), manager.address()}) {
    SCOPED_TRACE(address);
    const ProcessResult r = RunCli({"-m", address, "__complete", "net"});
    EXPECT_EQ(r.exitCode, 0);
    // The reply is one line per candidate, name and description separated by a tab, and then a
    // closing line. The request without descriptions drops the tab and what follows it.
    EXPECT_EQ(r.out, "network\tManage networks\n:4\n");
    EXPECT_EQ(r.err, "");
    const ProcessResult bare = RunCli({"-m", address, "__completeNoDesc", "vers"});
    EXPECT_EQ(bare.out, "version\n:4\n");
    EXPECT_EQ(bare.err, "");
  }
  EXPECT_EQ(manager.Methods(), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The runner every end-to-end test relies on, checked against the shell.
TEST(ProcessTest, StdinFromAFileAPipeOrATerminal) {
  for (Stdin kind : {Stdin::kFile, Stdin::kPipe}) {
    ProcessOptions options;
    // The shell copies stdin to stdout until end of input, so it finishes only if the runner ends
    // the input for files and pipes alike. The separate stderr line and status 3 check that
    // neither is mixed up or lost.
    options.args = {"-c", "cat; echo err >&2; exit 3"};
    options.stdinKind = kind;
    options.input = "line one\nline two\n";
    // The qualifier is needed: inside a test body an unqualified Run would find the member of
    // testing::Test and not this namespace's function.
    const ProcessResult r = e2e::Run(options, "/bin/sh");
    EXPECT_EQ(r.out, "line one\nline two\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.exitCode, 3);
  }

  ProcessOptions options;
  // Echo is turned off before the second prompt is printed, so whoever has seen "Secret: " knows
  // the terminal is already silent. The order of the steps below relies on that.
  options.args = {"-c",
                  "printf 'Name: '; read name; stty -echo; printf 'Secret: '; read secret; "
                  "stty echo; echo; echo \"$name/$secret\"; echo done >&2"};
  options.stdinKind = Stdin::kTerminal;
  Process p(options, "/bin/sh");
  ASSERT_TRUE(p.expect("Name: "));
  p.send("ann");
  // Waiting here comes before both the echo check and the second send; without it the check could
  // run while echo is still on.
  ASSERT_TRUE(p.expect("Secret: "));
  EXPECT_FALSE(p.terminalEchoes());
  p.send("hidden");
  ASSERT_TRUE(p.expect("ann/hidden"));
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0);
  // There is no carriage return in this text, so stderr did not pass through the terminal, which
  // turns each newline into "\r\n" on stdout.
  EXPECT_EQ(r.err, "done\n");
  EXPECT_NE(r.out.find("ann\r\n"), std::string::npos) << r.out;       // echoed while echo was on
  // The offset 4 is the length of "ann/". An echoed secret would put "hidden\r\n" earlier in the
  // output than the result line, and the two positions would no longer agree.
  EXPECT_EQ(r.out.find("hidden\r\n"), r.out.find("ann/hidden") + 4);  // only in the result
}

TEST(ProcessTest, KillsAChildAtItsTimeout) {
  ProcessOptions options;
  options.args = {"-c", "echo started; sleep 30"};
  // The limit is far shorter than the 30 seconds of sleep, so the child can end in time only by
  // being killed. Output written before that must still be returned, and the 5000 bound below
  // leaves room for a slow machine.
  options.timeout = std::chrono::milliseconds(300);
  const ProcessResult r = e2e::Run(options, "/bin/sh");
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(r.elapsed.count(), 5000);
}

}  // namespace
}  // namespace e2e
