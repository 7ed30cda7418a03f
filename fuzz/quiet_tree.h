#pragma once

// What the targets that run the real command tree share: a fresh tree per input, its output and
// the process's standard output and error discarded, and the root's connecting pre-run hook
// replaced by one that does nothing. Everything is put back when the tree goes.

#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/root.h"

// A stream buffer that accepts and forgets everything.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class QuietTree {
 public:
  QuietTree()
      : realOut_(std::cout.rdbuf(&null_)),
        realErr_(std::cerr.rdbuf(&null_)),
        root_(cmd::newRootCmd()) {
    cmd::rootCmd = root_.get();
    root_->SetOut(&discard_);
    root_->SetErr(&discard_);
    root_->SetPersistentPreRunE(
        [](cli::Command&, const std::vector<std::string>&) { return util::Error(); });
  }
  ~QuietTree() {
    cmd::rootCmd = nullptr;
    std::cout.rdbuf(realOut_);
    std::cerr.rdbuf(realErr_);
  }
  QuietTree(const QuietTree&) = delete;
  QuietTree& operator=(const QuietTree&) = delete;

  cli::Command& root() { return *root_; }

 private:
  NullBuffer null_;
  std::ostream discard_{&null_};
  std::streambuf* realOut_;
  std::streambuf* realErr_;
  std::unique_ptr<cli::Command> root_;
};
