// Manual pages generated from a command tree: escaping, page names, which commands get a page,
// and whole pages of a leaf and of a group.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cli/man_page.h"

namespace {

// A default-built util::Error means success. Having a run function is what makes a command
// runnable, so this no-op sets list apart from topic, which has none and gets no page.
util::Error doNothing(cli::Command&, const std::vector<std::string>&) { return {}; }

// prog ─┬─ net ─┬─ list       (flags of several kinds, an example)
//       │       └─ secret     (hidden)
//       ├─ topic              (neither runnable nor a group: a help topic)
//       └─ help, completion   (the toolkit's own)
struct ManTree {
  // The flags are given the addresses of this struct's members, so a built tree must not be moved;
  // the tests build it in place as a local.
  ManTree() {
    root = cli::NewCommand("prog", "Manage things", "Manage things.\n\nSecond paragraph.");
    root->HiddenDefaultCompletionCmd = true;
    root->PersistentFlags().StringVarP(&address, "address", "a", "127.0.0.1:1",
                                       "the server's address");
    net = root->AddCommand(cli::NewCommand("net", "Manage nets"));
    // The long text starts with a dot, which the page must guard as "\&." so that roff does not
    // read a request, and its indented third line must come out after a ".br".
    auto list = cli::NewCommand("list <space>", "List nets",
                                ".hidden-looking line\nfirst\n  - an indented item\n");
    list->Example = "  prog net list -p 2 'a\\b'";
    list->SetRunE(doNothing);
    list->Flags().Int32VarP(&page, "page", "p", 1, "page number");
    list->Flags().BoolVar(&all, "all", false, "every net");
    // The backquoted word names the value in the option's heading, \fIsecret\fP, and loses its
    // quotes in the text. The line break becomes ".br".
    list->Flags().StringVar(&password, "password", "", "the `secret`\nsecond line");
    list->Flags().SetNoOptDefVal("password", "-");
    // The tree owns the command after the move, so the returned pointer is what the tests use to
    // reach the leaf.
    leaf = net->AddCommand(std::move(list));
    auto secret = cli::NewCommand("secret", "Hidden");
    secret->Hidden = true;
    secret->SetRunE(doNothing);
    net->AddCommand(std::move(secret));
    root->AddCommand(cli::NewCommand("topic", "A help topic"));
    // No test here executes the tree, so these two commands are added by hand; the list of pages
    // must then leave them out.
    root->InitDefaultHelpCmd();
    root->InitDefaultCompletionCmd();
  }

  std::unique_ptr<cli::Command> root;
  cli::Command* net = nullptr;
  cli::Command* leaf = nullptr;
  std::string address, password;
  int32_t page = 0;
  bool all = false;
};

cli::ManHeader testHeader() {
  cli::ManHeader header;
  // A fixed date keeps the expected pages the same on whatever day the tests run.
  header.date = "2026-12-14";
  header.source = "prog 1.2";
  return header;
}

TEST(ManPage, RoffEscape) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"--page-size", "\\-\\-page\\-size"},
      {"a\\b", "a\\eb"},
      {".not a request", "\\&.not a request"},
      {"'not a request", "\\&'not a request"},
      {"mid. line's", "mid. line's"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::RoffEscape(c.text), c.want) << c.text;
}

TEST(ManPage, PageNamesAndWhichCommandsGetOne) {
  ManTree tree;
  EXPECT_EQ(cli::ManPageName(*tree.leaf), "prog-net-list");
  std::vector<std::string> names;
  // The order is checked too: a parent comes before its child.
  for (const cli::Command* c : cli::ManPageCommands(*tree.root)) {
    names.push_back(cli::ManPageName(*c));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"prog", "prog-net", "prog-net-list"}));
}

TEST(ManPage, LeafPage) {
  ManTree tree;
  // Flags come out sorted by name, not in the order they were defined. The defaults false and ""
  // are not printed, while 1 is.
  EXPECT_EQ(cli::ManPage(*tree.leaf, testHeader()),
            R"(.\" Generated from the program's command tree.
.TH "PROG\-NET\-LIST" "1" "2026\-12\-14" "prog 1.2" "User Commands"
.nh
.ad l
.SH NAME
prog\-net\-list \- List nets
.SH SYNOPSIS
\fBprog net list\fP <space> [flags]
.SH DESCRIPTION
.PP
\&.hidden\-looking line
first
.br
  \- an indented item
.SH OPTIONS
.TP
\fB\-\-all\fP
every net
.TP
\fB\-h\fP, \fB\-\-help\fP
help for list
.TP
\fB\-p\fP, \fB\-\-page\fP \fIint32\fP
page number (default 1)
.TP
\fB\-\-password\fP \fIsecret\fP[="\-"]
the secret
.br
second line
.SH OPTIONS INHERITED FROM PARENT COMMANDS
.TP
\fB\-a\fP, \fB\-\-address\fP \fIstring\fP
the server's address (default "127.0.0.1:1")
.SH EXAMPLES
.PP
.RS 4
.nf
  prog net list \-p 2 'a\eb'
.fi
.RE
.SH SEE ALSO
\fBprog\-net\fP(1)
)");
}

TEST(ManPage, RootPageWithSectionsOfItsOwn) {
  ManTree tree;
  // The body is taken as ready roff, so ".TP" stays a request instead of becoming "\&.TP". The
  // section lands just before SEE ALSO, and its title is quoted because it holds a space.
  const std::vector<cli::ManSection> extra = {{"EXIT STATUS", ".TP\n0\nSuccess."}};
  EXPECT_EQ(cli::ManPage(*tree.root, testHeader(), extra),
            R"(.\" Generated from the program's command tree.
.TH "PROG" "1" "2026\-12\-14" "prog 1.2" "User Commands"
.nh
.ad l
.SH NAME
prog \- Manage things
.SH SYNOPSIS
\fBprog\fP [command]
.SH DESCRIPTION
.PP
Manage things.
.PP
Second paragraph.
.SH COMMANDS
.PD 0
.TP 5
\fBnet\fP
Manage nets
.PD
.SH OPTIONS
.TP
\fB\-a\fP, \fB\-\-address\fP \fIstring\fP
the server's address (default "127.0.0.1:1")
.TP
\fB\-h\fP, \fB\-\-help\fP
help for prog
.SH "EXIT STATUS"
.TP
0
Success.
.SH SEE ALSO
\fBprog\-net\fP(1)
)");
}

}  // namespace
