#include "term/guard.h"

#include <unistd.h>

#include <iostream>

#include "utils/quote.h"

namespace term {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByteEscape(unsigned char b, std::string& out) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xf];
}

// "\u009b" below U+10000, "\U000e0041" from there on.
void appendRuneEscape(char32_t r, std::string& out) {
  const int digits = r > 0xffff ? 8 : 4;
  out += r > 0xffff ? "\\U" : "\\u";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xf];
}

// The characters that reorder what is shown or show as nothing at all.
bool isHiddenOrReordering(char32_t r) {
  switch (r) {
    case 0x200b:  // zero-width space
    case 0x200d:  // zero-width joiner
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
    case 0xfeff:  // zero-width no-break space (byte order mark)
      return true;
    default:
      return isBidiControl(r) || (r >= 0xe0000 && r <= 0xe007f);  // tag characters
  }
}

// The number of bytes of the UTF-8 sequence that `lead` starts, 0 when it starts none.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Whether `text`, shorter than the sequence its first byte starts, can still grow into a valid
// sequence when more bytes follow.
bool isValidPrefix(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  for (size_t i = 1; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned char low = 0x80, high = 0xbf;
    if (i == 1 && lead == 0xe0) low = 0xa0;   // no overlong forms
    if (i == 1 && lead == 0xed) high = 0x9f;  // no surrogates
    if (i == 1 && lead == 0xf0) low = 0x90;
    if (i == 1 && lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    if (b < low || b > high) return false;
  }
  return true;
}

// Appends the escaped form of `text` to `out`. The tail of `text` that may be the start of a
// valid sequence cut short is left out; its length is returned, so a caller streaming text can
// decide it once the next bytes are known.
size_t escapeInto(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) {
        appendByteEscape(b, out);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    const size_t need = sequenceLength(b);
    if (need > rest.size() && isValidPrefix(rest)) return rest.size();
    const util::DecodedRune r = util::DecodeRune(rest);
    if (r.rune == 0xfffd && r.width == 1) {
      appendByteEscape(b, out);  // not UTF-8: an 8-bit terminal would act on it
    } else if (r.rune <= 0x9f || isHiddenOrReordering(r.rune)) {
      appendRuneEscape(r.rune, out);
    } else {
      out.append(rest.substr(0, r.width));
    }
    i += r.width;
  }
  return 0;
}

}  // namespace

bool isBidiControl(char32_t r) {
  return (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069) || r == 0x200e ||
         r == 0x200f || r == 0x061c;
}

std::string escapeTerminalControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t held = escapeInto(text, out);
  for (char c : text.substr(text.size() - held))
    appendByteEscape(static_cast<unsigned char>(c), out);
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
  std::string in;
  if (!pending_.empty()) {
    in = std::move(pending_);
    pending_.clear();
    in.append(text);
    text = in;
  }
  std::string out;
  out.reserve(text.size() + 8);
  const size_t held = escapeInto(text, out);
  pending_.assign(text.substr(text.size() - held));
  dest_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
}

void TerminalGuardBuf::releasePending() {
  if (pending_.empty()) return;
  std::string out;
  for (char c : pending_) appendByteEscape(static_cast<unsigned char>(c), out);
  pending_.clear();
  dest_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
}

void guardTerminalOutput() {
  // Never destroyed: the streams flush through them at exit, after static objects are gone.
  if (::isatty(STDOUT_FILENO) == 1) std::cout.rdbuf(new TerminalGuardBuf(std::cout.rdbuf()));
  if (::isatty(STDERR_FILENO) == 1) std::cerr.rdbuf(new TerminalGuardBuf(std::cerr.rdbuf()));
}

}  // namespace term
