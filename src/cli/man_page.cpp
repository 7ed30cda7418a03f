/*
 * Turns one command into a complete roff page, held in a single string. ManPage appends the
 * sections in a fixed order and skips most of those that would be empty, while the helpers render
 * running text, examples, flag entries and page references. Plain text is escaped first and
 * wrapped in roff markup afterwards, because the reverse order would escape the backslashes of the
 * markup too. The date and source come from the header argument rather than from the clock.
 * Building a page can change the command, since its default help flag is added before the flags
 * are listed.
 */
#include "cli/man_page.h"

#include <algorithm>
#include <cctype>

namespace cli {
namespace {

// Splits at line feeds; a trailing line feed ends the last line rather than starting one.
std::vector<std::string_view> splitLines(std::string_view text) {
  // The lines are views into `text`, so its storage must outlive them. "a\n\nb\n" gives "a", ""
  // and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// An empty line counts as blank too, and so does the lone "\r" left over from a CRLF line end.
bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Text for a quoted macro argument (.TH): escaped, with double quotes as the roff character.
std::string macroArgument(std::string_view text) {
  std::string out;
  // Quotes are replaced after escaping, otherwise the backslash of "\(dq" would itself be escaped.
  // A bare quote would end the macro argument early.
  for (const char c : RoffEscape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return "\"" + out + "\"";
}

std::string bold(std::string_view text) { return "\\fB" + RoffEscape(text) + "\\fP"; }

// Running text: lines filled into paragraphs, a blank line between paragraphs. A line that
// starts with white space keeps its own line (lists, aligned columns), as help shows it.
std::string paragraphs(std::string_view text) {
  // ".PP" is written only once text follows, so runs of blank lines collapse and trailing ones
  // leave nothing. "One\ntwo\n  - x" becomes ".PP", "One", "two", ".br", "  \- x".
  std::string out;
  bool inParagraph = false;
  for (const std::string_view line : splitLines(text)) {
    if (blank(line)) {
      inParagraph = false;
      continue;
    }
    if (!inParagraph) {
      out += ".PP\n";
      inParagraph = true;
    } else if (line.front() == ' ' || line.front() == '\t') {
      out += ".br\n";
    }
    out += RoffEscape(line) + "\n";
  }
  return out;
}

// Text shown exactly as written, line for line, indented (examples).
std::string verbatim(std::string_view text) {
  // ".nf" stops line filling and ".RS 4" indents; the closing ".fi" and ".RE" must undo both, or
  // the sections after it would inherit them.
  std::string out = ".PP\n.RS 4\n.nf\n";
  for (const std::string_view line : splitLines(text)) out += RoffEscape(line) + "\n";
  return out + ".fi\n.RE\n";
}

// Returns an empty string when every flag is hidden, which ManPage relies on to drop the section
// heading.
std::string flagEntries(const std::vector<Flag*>& flags) {
  std::vector<const Flag*> shown;
  for (const Flag* flag : flags) {
    if (!flag->hidden) shown.push_back(flag);
  }
  std::sort(shown.begin(), shown.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* flag : shown) {
    const FlagHelp help = DescribeFlag(*flag);
    // ".TP" takes the next input line as the tag, so both names, the value word and the no-value
    // default must stay on one line, as in "\fB\-o\fP, \fB\-\-output\fP \fIstring\fP".
    out += ".TP\n";
    if (!flag->shorthand.empty()) out += bold("-" + flag->shorthand) + ", ";
    out += bold("--" + flag->name);
    if (!help.valueName.empty()) out += " \\fI" + RoffEscape(help.valueName) + "\\fP";
    out += RoffEscape(help.noValueDefault) + "\n";
    bool first = true;
    for (const std::string_view line : splitLines(help.usage)) {
      // Without the break, filling would join the lines of a usage text.
      if (!first) out += ".br\n";
      out += RoffEscape(line) + "\n";
      first = false;
    }
  }
  return out;
}

std::string pageReference(const Command& cmd, const ManHeader& header) {
  return bold(ManPageName(cmd)) + "(" + header.section + ")";
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // "\&" prints nothing but moves the dot or quote off the start of the line: ".rc -x" becomes
  // "\&.rc \-x". Only the first character is checked, so text of several lines must be split
  // before it is escaped.
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ManPageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::vector<Command*> ManPageCommands(Command& root) {
  std::vector<Command*> out{&root};
  // The list grows while it is walked: with children a and b, and x under a, it goes from root to
  // root, a, b and then to root, a, x, b. Access is by index because insertion may move the
  // elements. A command filtered out here hides its whole subtree, but the root itself is not
  // filtered.
  for (size_t i = 0; i < out.size(); ++i) {
    std::vector<Command*> children;
    for (Command* child : out[i]->Commands()) {
      if (child->IsAvailableCommand() && !child->IsAdditionalHelpTopicCommand()) {
        children.push_back(child);
      }
    }
    // Depth first: a command's sub-commands follow it.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, children.begin(), children.end());
  }
  return out;
}

std::string ManPage(Command& cmd, const ManHeader& header, const std::vector<ManSection>& extra) {
  const std::string name = ManPageName(cmd);
  std::string title = name;
  std::transform(title.begin(), title.end(), title.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Same filter as ManPageCommands, so COMMANDS and SEE ALSO refer to sub-commands that get a page
  // of their own.
  std::vector<Command*> children;
  for (Command* child : cmd.Commands()) {
    if (child->IsAvailableCommand() && !child->IsAdditionalHelpTopicCommand()) {
      children.push_back(child);
    }
  }

  std::string out = ".\\\" Generated from the program's command tree.\n";
  out += ".TH " + macroArgument(title) + " " + macroArgument(header.section) + " " +
         macroArgument(header.date) + " " + macroArgument(header.source) + " " +
         macroArgument(header.manual) + "\n";
  // Names and paths are neither hyphenated nor stretched.
  out += ".nh\n.ad l\n";

  out += ".SH NAME\n" + RoffEscape(name) + " \\- " +
         RoffEscape(cmd.Short.empty() ? cmd.CommandPath() : cmd.Short) + "\n";

  out += ".SH SYNOPSIS\n";
  const std::string path = cmd.CommandPath();
  bool firstLine = true;
  if (cmd.Runnable()) {
    const std::string useLine = cmd.UseLine();
    // Only the path is bold when the line starts with it: "app list [name]" gives a bold "app
    // list" and a plain " [name]". Otherwise the whole line is bold.
    const bool startsWithPath = useLine.compare(0, path.size(), path) == 0;
    out += startsWithPath ? bold(path) + RoffEscape(useLine.substr(path.size())) : bold(useLine);
    out += "\n";
    firstLine = false;
  }
  if (!children.empty()) {
    if (!firstLine) out += ".br\n";
    out += bold(path) + " [command]\n";
  }

  out += ".SH DESCRIPTION\n" + paragraphs(cmd.Long.empty() ? cmd.Short : cmd.Long);

  if (!children.empty()) {
    size_t width = 0;
    for (const Command* child : children) width = std::max(width, child->Name().size());
    // ".PD 0" removes the gap between entries, and the bare ".PD" after the loop restores it for
    // later sections.
    out += ".SH COMMANDS\n.PD 0\n";
    for (const Command* child : children) {
      // The indent is the longest name plus two, so with "status" as the longest it is 8 and each
      // description starts beside its name.
      out += ".TP " + std::to_string(width + 2) + "\n" + bold(child->Name()) + "\n" +
             RoffEscape(child->Short) + "\n";
    }
    out += ".PD\n";
  }

  cmd.InitDefaultHelpFlag();
  const std::string local = flagEntries(cmd.LocalFlags());
  if (!local.empty()) out += ".SH OPTIONS\n" + local;
  const std::string inherited = flagEntries(cmd.InheritedFlags());
  if (!inherited.empty()) out += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + inherited;

  for (const ManSection& section : extra) {
    out += ".SH " + macroArgument(section.title) + "\n" + section.body;
    // The next macro is recognised only at the start of a line, so a body without a final line
    // feed gets one.
    if (!section.body.empty() && section.body.back() != '\n') out += "\n";
  }

  if (!cmd.Example.empty()) out += ".SH EXAMPLES\n" + verbatim(cmd.Example);

  std::vector<std::string> seeAlso;
  if (cmd.Parent() != nullptr) seeAlso.push_back(pageReference(*cmd.Parent(), header));
  for (const Command* child : children) seeAlso.push_back(pageReference(*child, header));
  if (!seeAlso.empty()) {
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < seeAlso.size(); ++i) {
      out += seeAlso[i] + (i + 1 < seeAlso.size() ? ",\n" : "\n");
    }
  }
  return out;
}

}  // namespace cli
