#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// One code point decoded from UTF-8 the way Go's utf8.DecodeRuneInString does it: an invalid or
// truncated sequence, an overlong form, a surrogate or a value past U+10FFFF decodes as
// U+FFFD with width 1.
struct DecodedRune {
  char32_t rune;
  size_t width;
};
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of `r` (U+FFFD for a surrogate or a value past U+10FFFF).
void AppendRune(std::string& out, char32_t r);

// Whether Go counts `r` as printable: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(char32_t r);

// `s` in double quotes with Go's escapes (the text of `%q` for a string): \" and \\, \a \b \f
// \n \r \t \v, \xNN for other control bytes and for bytes that are not valid UTF-8, \uNNNN or
// \UNNNNNNNN for code points that are not printable. Printable non-ASCII text stays as it is.
std::string Quote(std::string_view s);

// `r` in single quotes with the same escapes (the text of `%q` for a single character); `'` is
// escaped, `"` is not.
std::string QuoteRune(char32_t r);

// Whether `s` can be written between back quotes unchanged: valid UTF-8 without control
// characters other than tab, without a back quote and without U+FEFF.
bool CanBackquote(std::string_view s);

// The text of `%#q` for a list of strings: "[" then each item in back quotes where possible, in
// double quotes otherwise, separated by spaces, then "]".
std::string QuoteListBackquoted(const std::vector<std::string>& items);

// `s` as a string of the one-line Protocol Buffers text form: in double quotes, with \" \\ \n
// \r \t, \xNN for other control bytes, DEL and bytes that are not UTF-8, and \u00NN for the C1
// controls; other text as it is. The text 8, 6, tab, é gives "86\té" (quotes included).
std::string QuoteProtoText(std::string_view s);

}  // namespace util
