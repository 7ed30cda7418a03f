#pragma once

// Questions asked on the terminal: the no-echo password prompt and the line prompts of the login
// flow. Every prompt of a process reads standard input through one shared line reader, so piped
// answers are taken line by line and nothing read ahead is lost between prompts. Prompts are
// written to standard output and leave the cursor after the prompt.

#include <iostream>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace term {

// Reads lines from a file descriptor through its own buffer.
class LineReader {
 public:
  // `name` names the input in read errors ("read /dev/stdin: input/output error").
  explicit LineReader(int fd, std::string name = "/dev/stdin") : fd_(fd), name_(std::move(name)) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads through the next line feed and stores the text before it in `line`. When the input
  // ends before a line feed, `line` holds the text read and the error reads "EOF" (see isEOF);
  // a failed read gives the system's error.
  util::Error readLine(std::string& line);

 private:
  int fd_;
  std::string name_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Whether `err` is the end of input reported by LineReader::readLine.
bool isEOF(const util::Error& err);

// Whether `fd` refers to a terminal.
bool isTerminal(int fd);

// The terminal behind a prompt's input, as far as prompts need it. Abstract so that tests can
// stand in for a real terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual bool isTerminal() = 0;
  // Switches echo off until restoreEcho(). Fails with the system's error when the input is not a
  // terminal ("inappropriate ioctl for device").
  virtual util::Error disableEcho() = 0;
  // Puts the terminal back as disableEcho() found it.
  virtual void restoreEcho() = 0;
};

// Where prompts read, write and switch echo.
struct Console {
  LineReader& in;
  std::ostream& out;
  Terminal& terminal;
};

// Standard input (shared reader, the terminal on file descriptor 0) and a stream writing to
// standard output's buffer as it was at the first call (its buffer may be replaced). While
// echo is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT put the terminal back before they take their
// default action; a signal the process ignores stays ignored.
Console& stdConsole();

// Prints `prompt`, reads one line with echo switched off and prints a line feed, also after a
// failure. Gives the line without its line feed; at the end of input, what was typed before it
// (or the error "EOF" when nothing was). Standard input must be a terminal; otherwise the
// terminal's error is returned unchanged. A backspace byte removes the character before it and
// carriage returns are dropped.
util::Result<std::string> readPassword(std::string_view prompt, Console& console = stdConsole());

// Reads the next line and trims white space at both ends. A read failure (the end of input
// included) gives "error reading input: <cause>", the cause at the end of input being "EOF".
util::Result<std::string> readTrimmedLine(Console& console = stdConsole());

// Reads a line as readTrimmedLine does; "quit" in any letter case gives "login cancelled by
// user". Other answers, empty ones included, are given with their letter case unchanged.
util::Result<std::string> readAnswer(Console& console = stdConsole());

// Prints `prompt` and reads an answer as readAnswer does; an empty answer gives
// "verification code cannot be empty".
util::Result<std::string> promptCode(std::string_view prompt, Console& console = stdConsole());

// Prints `prompt` and reads an answer as readAnswer does; an empty answer gives
// "value cannot be empty".
util::Result<std::string> promptValue(std::string_view prompt, Console& console = stdConsole());

}  // namespace term
