// UTF-8 decoding, quoting and the html/js/urlquery escapers.
#include "tmpl/escape.h"

#include <array>

namespace tmpl {
namespace {

// Converts between UTF-8 bytes and code points, and rewrites text for four contexts: the
// language's own quoted strings, HTML, JavaScript and URL queries. The quoting and JavaScript
// paths take one rune at a time from decode_rune, advance by its size, and let is_printable choose
// between copying and escaping. HTML and query escaping work byte by byte. The append functions
// only add to the end of the caller's string and keep no state between calls. Malformed UTF-8 is
// never an error: each bad byte is consumed alone, so the loops always advance.
constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kUpperHex = "0123456789ABCDEF";

struct Range {
  char32_t first;
  char32_t last;
};

// Code points outside the printable classes, by hand from the Unicode categories Cc, Cf, Zs
// (except U+0020), Zl, Zp, Cs and Co; assumed sorted.
constexpr std::array<Range, 32> kUnprintable{{
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},    {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},    {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0x3FFFF},  {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xEFFFE, 0xEFFFF}, {0xF0000, 0x10FFFF}, {0x110000, 0xFFFFFFFF},
}};

bool is_valid_rune(char32_t r) {
  return r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF);
}

// Writes exactly the lowest digits nibbles, highest first and zero-padded; higher bits are
// dropped, so callers must pick a sufficient width. With value 0xE9 and 4 digits the shifts 12, 8,
// 4, 0 give 00e9.
void append_hex(std::string& out, std::uint32_t value, int digits, std::string_view hex) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

void append_escaped_rune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Must come before the printable test, because the quote and the backslash are printable and
  // would otherwise be copied bare, ending the literal early or starting a false escape.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && is_printable(r)) : is_printable(r)) {
    append_rune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Control characters with no short form use two digits, so 0x01 becomes \x01. Larger values take
  // four digits, or eight from U+10000 up: U+1F600 becomes \U0001f600.
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    append_hex(out, r, 2, kLowerHex);
  } else if (!is_valid_rune(r) || r < 0x10000) {
    out += "\\u";
    append_hex(out, is_valid_rune(r) ? r : kReplacementRune, 4, kLowerHex);
  } else {
    out += "\\U";
    append_hex(out, r, 8, kLowerHex);
  }
}

}  // namespace

Rune decode_rune(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // Size 1 tells a bad byte from a real U+FFFD in the input, which decodes with size 3.
  // append_quoted and can_backquote depend on this difference.
  const Rune invalid{kReplacementRune, 1};
  // The bounds check comes first, so a sequence cut off by the end of the input counts as invalid
  // instead of being read past.
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80 in
  // overlong form. For C3 A9 the result is 0x03 shifted left by 6, or'ed with 0x29, which is 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1)) return invalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return invalid;
    const char32_t r = (b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    // Rejects overlong forms, such as E0 80 80 for zero, and encoded surrogates, such as ED A0 80
    // for U+D800.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return invalid;
    return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return invalid;
    const char32_t r =
        (b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return invalid;
    return {r, 4};
  }
  return invalid;
}

// The value range sets the length, one to four bytes, with six payload bits in each trailing byte.
// U+20AC gives E2 82 AC.
void append_rune(std::string& out, char32_t r) {
  if (!is_valid_rune(r)) r = kReplacementRune;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Each malformed byte counts as one rune, in step with decode_rune. ASCII bytes skip the decoder.
std::size_t rune_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_rune(s.substr(i)).size;
  }
  return count;
}

bool is_printable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  // The early return needs the table in ascending order. U+00E9 lies past the first two ranges and
  // before 0x0600, so the scan stops there and reports it printable.
  for (const Range& range : kUnprintable) {
    if (r < range.first) return true;
    if (r <= range.last) return false;
  }
  return true;
}

std::string describe_rune(char32_t r) {
  std::string out = "U+";
  // At least four digits, then five or six as needed: U+0041, U+1F600, U+10FFFF.
  append_hex(out, r, r > 0xFFFF ? (r > 0xFFFFF ? 6 : 5) : 4, kUpperHex);
  if (is_printable(r)) {
    out += " '";
    append_rune(out, r);
    out += '\'';
  }
  return out;
}

void append_quoted(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Rune rune = decode_rune(s.substr(i));
    // A malformed byte is written as its own value, so a lone 0xFF becomes \xff and stays distinct
    // from a real U+FFFD.
    if (rune.size == 1 && rune.value == kReplacementRune) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[i]), 2, kLowerHex);
    } else {
      append_escaped_rune(out, rune.value, '"', ascii_only);
    }
    i += rune.size;
  }
  out += '"';
}

void append_quoted_rune(std::string& out, char32_t r, bool ascii_only) {
  // Replaced before escaping, so a surrogate is treated as the printable U+FFFD.
  if (!is_valid_rune(r)) r = kReplacementRune;
  out += '\'';
  append_escaped_rune(out, r, '\'', ascii_only);
  out += '\'';
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

bool can_backquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Rune rune = decode_rune(s.substr(i));
    i += rune.size;
    if (rune.size > 1) {
      if (rune.value == 0xFEFF) return false;  // invisible, so it must not hide in back quotes
      continue;
    }
    // Multi-byte runes have already been handled above, so this matches only malformed bytes; a
    // real U+FFFD is accepted.
    if (rune.value == kReplacementRune) return false;
    // Tab is the one control character allowed. Newlines are refused, as is the back quote, which
    // would end the literal.
    if ((rune.value < ' ' && rune.value != '\t') || rune.value == '`' || rune.value == 0x7F) {
      return false;
    }
  }
  return true;
}

void append_html_escaped(std::string& out, std::string_view s) {
  // Going byte by byte cannot split a character, since every byte of a multi-byte UTF-8 sequence
  // is 0x80 or above and matches none of the cases. A NUL is replaced by the UTF-8 bytes of
  // U+FFFD.
  for (const char c : s) {
    switch (c) {
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
        break;
    }
  }
}

void append_js_escaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const Rune rune = decode_rune(s.substr(i));
      // An invalid byte passes through unchanged, as a decoder would read it as U+FFFD anyway.
      if (is_printable(rune.value)) {
        out.append(s.substr(i, rune.size));
      } else {
        out += "\\u";
        append_hex(out, rune.value, rune.value > 0xFFFF ? (rune.value > 0xFFFFF ? 6 : 5) : 4,
                   kUpperHex);
      }
      i += rune.size;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      // Spelled as escapes so that the result cannot close a script element or an attribute.
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (c < ' ') {
          out += "\\u00";
          append_hex(out, c, 2, kUpperHex);
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
    ++i;
  }
}

void append_query_escaped(std::string& out, std::string_view s) {
  for (const char ch : s) {
    // The unsigned cast keeps bytes from 0x80 up positive where char is signed. They are encoded
    // one by one, so U+00E9 becomes %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += ch;
    } else if (c == ' ') {
      // A space becomes a plus sign, so a literal plus must not pass through; it falls to the
      // branch below and becomes %2B.
      out += '+';
    } else {
      out += '%';
      append_hex(out, c, 2, kUpperHex);
    }
  }
}

}  // namespace tmpl
