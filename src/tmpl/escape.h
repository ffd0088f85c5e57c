// UTF-8 decoding, quoting in the language's own string syntax (for %q and for error texts), and
// the escapers behind the html, js and urlquery functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tmpl {

inline constexpr char32_t kReplacementRune = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t size;  // bytes consumed; an invalid byte is consumed alone as U+FFFD
};

// Decodes the rune at the start of the non-empty `s`.
Rune decode_rune(std::string_view s);
// Appends `r` as UTF-8; surrogates and values beyond U+10FFFF become U+FFFD.
void append_rune(std::string& out, char32_t r);
std::size_t rune_count(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space. Without the full Unicode
// tables, non-ASCII code points count as printable unless they are controls, format
// characters, separators other than U+0020, surrogates, private-use or non-characters.
bool is_printable(char32_t r);

// "U+0041 'A'" for a printable rune, "U+0001" otherwise.
std::string describe_rune(char32_t r);

// Double-quoted form with backslash escapes; `ascii_only` escapes every non-ASCII rune too.
void append_quoted(std::string& out, std::string_view s, bool ascii_only = false);
// Single-quoted form of one rune.
void append_quoted_rune(std::string& out, char32_t r, bool ascii_only = false);
std::string quote(std::string_view s);
// Whether `s` can stand between back quotes unchanged.
bool can_backquote(std::string_view s);

void append_html_escaped(std::string& out, std::string_view s);
void append_js_escaped(std::string& out, std::string_view s);
void append_query_escaped(std::string& out, std::string_view s);

}  // namespace tmpl
