#include "term/guard.h"

#include <unistd.h>

#include <iostream>

namespace term {

namespace {

constexpr char kLead = '\xC2';  // the first byte of U+0080 to U+00BF in UTF-8
constexpr char kHex[] = "0123456789abcdef";

bool isC0orDel(unsigned char b) { return (b < 0x20 && b != '\n' && b != '\t') || b == 0x7f; }
bool isC1Trail(unsigned char b) { return b >= 0x80 && b <= 0x9f; }

// Appends the escaped form of `text` to `out`. A trailing 0xC2 is left out and reported, so a
// caller streaming text can decide it once the next byte is known.
bool escapeInto(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (isC0orDel(b)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
      ++i;
    } else if (text[i] == kLead && i + 1 == text.size()) {
      return true;
    } else if (text[i] == kLead && isC1Trail(static_cast<unsigned char>(text[i + 1]))) {
      const auto c = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      i += 2;
    } else {
      out += text[i];
      ++i;
    }
  }
  return false;
}

}  // namespace

std::string escapeTerminalControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (escapeInto(text, out)) out += kLead;
  return out;
}

TerminalGuardBuf::~TerminalGuardBuf() { releasePending(); }

TerminalGuardBuf::int_type TerminalGuardBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  put(std::string_view(&c, 1));
  return ch;
}

std::streamsize TerminalGuardBuf::xsputn(const char* s, std::streamsize n) {
  put(std::string_view(s, static_cast<size_t>(n)));
  return n;
}

int TerminalGuardBuf::sync() {
  releasePending();
  return dest_->pubsync();
}

void TerminalGuardBuf::put(std::string_view text) {
  if (text.empty()) return;
  std::string out;
  out.reserve(text.size() + 1);
  if (pendingLead_) {
    pendingLead_ = false;
    if (isC1Trail(static_cast<unsigned char>(text[0]))) {
      out += "\\u00";
      out += kHex[static_cast<unsigned char>(text[0]) >> 4];
      out += kHex[static_cast<unsigned char>(text[0]) & 0xf];
      text.remove_prefix(1);
    } else {
      out += kLead;
    }
  }
  pendingLead_ = escapeInto(text, out);
  dest_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
}

void TerminalGuardBuf::releasePending() {
  if (!pendingLead_) return;
  pendingLead_ = false;
  dest_->sputc(kLead);
}

void guardTerminalOutput() {
  // Never destroyed: the streams flush through them at exit, after static objects are gone.
  if (::isatty(STDOUT_FILENO) == 1) std::cout.rdbuf(new TerminalGuardBuf(std::cout.rdbuf()));
  if (::isatty(STDERR_FILENO) == 1) std::cerr.rdbuf(new TerminalGuardBuf(std::cerr.rdbuf()));
}

}  // namespace term
