// Writes the manual pages of zorv-manager-cli, one per command path, from the same command tree
// the program runs (cmd::newRootCmd()), so that a page and the command's --help cannot disagree.
// A build-time tool: it is not installed, and the program gains no command for it.
//
//   zorv_manpages OUTPUT_DIR DATE VERSION
//
// writes OUTPUT_DIR/<page name>.1 for each command ("zorv-manager-cli.1",
// "zorv-manager-cli-network-list.1", ...) and prints nothing else. Exit status 1 when a page
// cannot be written, 2 for a wrong command line.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/man_page.h"
#include "cmd/root.h"

namespace {

// The troubleshooting guide, the README's own section in roff.
std::string troubleshooting() {
  // The text is one roff string joined from adjacent literals, so a roff line begins after a line
  // feed, not where a source line begins: the piece that opens with three dots continues the line
  // before it and is not read as a request. A request such as .SS or .PP needs the piece before it
  // to end in a line feed. A doubled backslash reaches roff as one; \- prints a minus sign and \fP
  // returns to the previous font. Each .RS and .nf needs its .fi and .RE, or the text after it
  // stays indented and unfilled.
  return ".SS The manager's certificate comes from a private CA\n"
         "Every command then waits about 6 seconds and prints \\fIConnection attempt N failed: "
         "... certificate verify failed: unable to get local issuer certificate\\fP (or "
         "\\fIself\\-signed certificate\\fP). Trust the CA in the system's store, for every "
         "program of the machine:\n"
         ".PP\n"
         ".RS\n"
         ".nf\n"
         "sudo cp company\\-ca.pem /usr/local/share/ca\\-certificates/company\\-ca.crt\n"
         "sudo update\\-ca\\-certificates\n"
         ".fi\n"
         ".RE\n"
         ".PP\n"
         "or for one run, with the variables OpenSSL's own tools read: \\fBSSL_CERT_FILE\\fP "
         "names a PEM file of trusted roots, \\fBSSL_CERT_DIR\\fP a directory of them with hash "
         "links (\\fBopenssl rehash\\fP \\fIDIR\\fP makes them):\n"
         ".PP\n"
         ".RS\n"
         ".nf\n"
         "SSL_CERT_FILE=company\\-ca.pem zorv\\-manager\\-cli \\-m manager.example.net:7926 "
         "statistics\n"
         ".fi\n"
         ".RE\n"
         ".PP\n"
         "When either is set, the roots they name are the only ones trusted. The RPC library's own "
         "setting, \\fBGRPC_DEFAULT_SSL_ROOTS_FILE_PATH\\fP, comes before them; the system's store "
         "comes after. \\fIPeer name ... is not in peer certificate\\fP means the certificate is "
         "valid but issued for another name: use the name (or the IP address) it holds in its "
         "subject alternative names with \\fB\\-m\\fP.\n"
         ".SS The plaintext warning\n"
         "\\fIwarning: the manager at ... does not use TLS; passwords and tokens are sent "
         "unencrypted\\fP: the manager answered without TLS, so the program fell back to "
         "plaintext, and anyone on the way can read the password of a login and reuse the tokens "
         "of every call. Give the manager a certificate, or reach it through a tunnel "
         "(\\fBssh \\-L 7926:127.0.0.1:7926\\fP \\fIhost\\fP, then \\fB\\-m 127.0.0.1:7926\\fP). "
         "A manager on this machine's loopback is used without the warning. The program never "
         "falls back to plaintext for a manager that speaks TLS, whatever is wrong with its "
         "certificate.\n"
         ".SS What did it do, and where did the time go?\n"
         "\\fB\\-\\-trace\\fP (left out of help) writes to standard error, as it happens, a line "
         "per step: the connection's attempts (and why TLS failed, in OpenSSL's words, and why it "
         "fell back to plaintext), the trusted roots, each call with its status, the manager's "
         "error code, its duration and the sizes of the request and the reply, a download's "
         "frames and bytes, each repair (a refresh, a repeat with the pair another run stored, an "
         "MFA check) and the time spent waiting for the token file's lock. Each line starts with "
         "\\fItrace:\\fP and the milliseconds since the start. It never shows a token, a "
         "password, a code or any field of a request or a reply (metadata by name, count and size "
         "only), so a trace can be pasted into a ticket. Standard output is the same with and "
         "without it, \\fB\\-\\-output json\\fP included.\n"
         ".SS The token file's lock\n"
         "\\fIcannot lock the token file .../tokens.json.lock: another zorv\\-manager\\-cli holds "
         "it\\fP: each run holds that lock while it renews or saves the tokens (a refresh, a "
         "logout, the end of a login), and another run has held it for more than the 10 seconds "
         "this one waited: usually one stopped with Ctrl\\-Z, or runs queued behind a manager "
         "that does not answer. \\fBfuser \\-v ~/.config/zorv\\-manager\\-cli/tokens.json.lock\\fP "
         "(package psmisc) names it; let it finish or stop it. The lock goes with the process "
         "that holds it, so the lock file itself is never in the way: leave it.\n"
         ".SS Starting over\n"
         "The session lives in the token file (see \\fBFILES\\fP). \\fBzorv\\-manager\\-cli auth "
         "logout\\fP ends it at the manager and removes the file; when the manager cannot be "
         "reached, removing the file by hand is enough locally. Then \\fBauth login\\fP again.\n"
         ".SS One session, one manager\n"
         "\\fIthe saved session is for the manager at ...\\fP: a session belongs to the manager "
         "that issued it (see \\fBFILES\\fP), and a command at another \\fB\\-m\\fP sends it none "
         "of the tokens. Add \\fB\\-m\\fP with the address the message names, or log in to the "
         "new manager, which replaces the session. The addresses are compared as written, "
         "without resolving names: \\fIlocalhost\\fP and \\fI127.0.0.1\\fP are two managers.\n"
         ".SS Through a proxy\n"
         "The RPC library reads the usual variables itself (see \\fBENVIRONMENT\\fP): "
         "\\fBgrpc_proxy\\fP, \\fBhttps_proxy\\fP or \\fBhttp_proxy\\fP names an HTTP proxy that "
         "forwards the connection (\\fIhttp://proxy.example.net:3128\\fP), and "
         "\\fBno_grpc_proxy\\fP or \\fBno_proxy\\fP lists the hosts reached directly. TLS still "
         "runs end to end, between the program and the manager.\n";
}

// What the root page says beyond the tree: the token file, the environment it is found through,
// the exit status, and how to find what went wrong.
std::vector<cli::ManSection> rootSections() {
  // Each entry is a heading and its roff body. The troubleshooting text refers to FILES and
  // ENVIRONMENT by name, so renaming either heading means changing it there too. The line after
  // .TP is a tag and what follows is its indented text; .TQ adds a second tag to the same text, as
  // for SSL_CERT_FILE and SSL_CERT_DIR. In the proxy tags .B starts in bold, \fR sets the comma in
  // roman and \fP goes back to bold. File modes and exit statuses are plain words tied to no
  // constant, so a change of behaviour has to be repeated here.
  return {
      {"OUTPUT FOR SCRIPTS",
       "With the global flag \\fB\\-\\-output json\\fP (left out of help), every command writes "
       "exactly one JSON document on standard output, followed by a line feed: the manager's "
       "reply in protobuf's JSON mapping with the schema's field names, several replies as one "
       "object with a member per reply, or a small object naming what was done (a download's "
       "path, size and MD5 sum, for one). Prompts, menus, progress lines and notices go to "
       "standard error. A failure exits with status 1 and writes "
       "\\fI{\"error\":{\"description\":...,\"code\":...,\"status\":...}}\\fP, where "
       "\\fIcode\\fP is the manager's error code and \\fIstatus\\fP the call's status "
       "(\\fINOT_FOUND\\fP, for one), each present only when known. "
       "\\fB\\-\\-output text\\fP, the default, is the text that help describes.\n"},
      {"EXIT STATUS",
       ".TP\n"
       "0\n"
       "The command succeeded, or help was shown.\n"
       ".TP\n"
       "1\n"
       "The command failed; its error is printed on standard output.\n"},
      {"ENVIRONMENT",
       ".TP\n"
       ".B XDG_CONFIG_HOME\n"
       "The user's configuration directory, which holds the token file, when set to an absolute "
       "path.\n"
       ".TP\n"
       ".B HOME\n"
       "The user's home directory; without an absolute \\fBXDG_CONFIG_HOME\\fP the configuration "
       "directory is \\fI$HOME/.config\\fP.\n"
       ".TP\n"
       ".B GRPC_DEFAULT_SSL_ROOTS_FILE_PATH\n"
       "A PEM file of the roots a manager's certificate must chain to: the RPC library's own "
       "setting, read first.\n"
       ".TP\n"
       ".B SSL_CERT_FILE\n"
       ".TQ\n"
       ".B SSL_CERT_DIR\n"
       "A PEM file of trusted roots, and a directory of them with hash links (made by "
       "\\fBopenssl rehash\\fP), as OpenSSL's own tools read them. When either is set (and "
       "\\fBGRPC_DEFAULT_SSL_ROOTS_FILE_PATH\\fP is not), the roots they name are the only ones "
       "trusted; when neither is, the system's store is.\n"
       ".TP\n"
       ".B grpc_proxy\\fR, \\fPhttps_proxy\\fR, \\fPhttp_proxy\n"
       "The HTTP proxy that forwards the connection to the manager (the first of the three that "
       "is set), read by the RPC library.\n"
       ".TP\n"
       ".B no_grpc_proxy\\fR, \\fPno_proxy\n"
       "The hosts reached without the proxy.\n"},
      {"FILES",
       ".TP\n"
       ".I $XDG_CONFIG_HOME/zorv\\-manager\\-cli/tokens.json\n"
       "The access and refresh tokens of the account logged in with \\fBauth login\\fP, read "
       "by every command that calls the manager, renewed when the manager asks for it, and "
       "removed by \\fBauth logout\\fP. A session belongs to the manager that issued it, whose "
       "address (host in lower case, and port) the file holds: a command run against another "
       "manager sends that manager none of the tokens and fails where it needs a session, "
       "until \\fBauth login\\fP there replaces it. The folder is kept at mode 0700 and the file "
       "is written with mode 0600, through a temporary file that replaces it whole; a symbolic "
       "link in either place is refused. Without an absolute \\fBXDG_CONFIG_HOME\\fP the file is "
       "\\fI$HOME/.config/zorv\\-manager\\-cli/tokens.json\\fP.\n"
       ".TP\n"
       ".I $XDG_CONFIG_HOME/zorv\\-manager\\-cli/tokens.json.lock\n"
       "Held while a command reads, renews and saves the tokens, so that programs run in "
       "parallel renew them one at a time; created with mode 0600 and never removed.\n"},
      {"TROUBLESHOOTING", troubleshooting()},
  };
}

}  // namespace

// Builds the tree once and writes its pages one after another, stopping at the first that fails.
// The date and version come from the caller and no clock is read here, so the build decides what
// the pages are stamped with. The commands are described, not executed.
int main(int argc, char** argv) {
  // argc counts the program's own name, so three arguments make 4. A date or version with spaces
  // in it must be quoted to stay one argument.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR DATE VERSION\n", argv[0]);
    return 2;
  }
  // The directory is taken as given and not created: if it is missing, opening the first page
  // fails and the run ends with status 1.
  const std::string dir = argv[1];
  // The section is not set here, so it keeps the default of ManHeader; the loop reads it back as
  // the file extension.
  cli::ManHeader header;
  header.date = argv[2];
  // The std::string is needed because two C strings cannot be joined with a plus.
  header.source = std::string("zorv-manager-cli ") + argv[3];

  // The tree must outlive the loop, which works with raw pointers to its commands and compares
  // them with the root's address.
  std::unique_ptr<cli::Command> root = cmd::newRootCmd();
  for (cli::Command* command : cli::ManPageCommands(*root)) {
    // With the directory "man", the page name "zorv-manager-cli-network-list" and section 1, the
    // path is man/zorv-manager-cli-network-list.1. Page names have to be unique, since a second
    // page of the same name would replace the first.
    const std::string path = dir + "/" + cli::ManPageName(*command) + "." + header.section;
    // The root is recognised by address, not by name, so just that page gets the extra sections.
    // The empty vector is spelled out with its type because both branches of the conditional must
    // yield the same type.
    const std::string page = cli::ManPage(
        *command, header, command == root.get() ? rootSections() : std::vector<cli::ManSection>{});
    // Truncating matters when a page is rebuilt shorter than before: the old tail would otherwise
    // remain. Binary mode keeps the line feeds as they are.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page;
    // Closing flushes what is still buffered, so an error such as a full disk may show up only
    // now. Left to the destructor, it would go unnoticed.
    out.close();
    // One test covers all three steps, because a failed open or write leaves the stream in a
    // failed state that closing does not clear.
    if (!out) {
      std::fprintf(stderr, "zorv_manpages: cannot write %s\n", path.c_str());
      // Pages written earlier in the loop stay on disk, and the failed one may be there in part,
      // so a caller should go by the exit status and not by which files exist.
      return 1;
    }
  }
  return 0;
}
