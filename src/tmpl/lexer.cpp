// The page lexer: text, delimiters with their trim markers, comments and action words.
#include "tmpl/lexer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tmpl/escape.h"

namespace tmpl {
namespace {

// lex_space spells the right delimiter out as "-}}", so a change to these delimiters must be made
// there as well.
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// The underscore counts as a letter, so it may start or continue a name.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// "- " (or tab, CR, LF) right after "{{".
bool has_left_trim_marker(std::string_view s) {
  // The space is what tells a trim marker from a sign: "{{-3}}" holds the number -3, while "{{-
  // 3}}" trims the text before it and holds 3.
  return s.size() >= 2 && s[0] == '-' && is_space(s[1]);
}
// " -" right before "}}".
bool has_right_trim_marker(std::string_view s) {
  return s.size() >= 2 && is_space(s[0]) && s[1] == '-';
}

std::size_t leading_space(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_space(s[n])) ++n;
  return n;
}

std::size_t trailing_space(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_space(s[s.size() - 1 - n])) ++n;
  return n;
}

struct Keyword {
  std::string_view word;
  TokenKind kind;
};

// Words with a token kind of their own. "true" and "false" are left to lex_identifier because they
// share one kind.
constexpr std::array<Keyword, 11> kKeywords{{
    {"block", TokenKind::kw_block},
    {"break", TokenKind::kw_break},
    {"continue", TokenKind::kw_continue},
    {"define", TokenKind::kw_define},
    {"else", TokenKind::kw_else},
    {"end", TokenKind::kw_end},
    {"if", TokenKind::kw_if},
    {"nil", TokenKind::kw_nil},
    {"range", TokenKind::kw_range},
    {"template", TokenKind::kw_template},
    {"with", TokenKind::kw_with},
}};

// Takes one character if it is in `valid` and moves `p` past it. At the end of the input it
// returns false, so optional parts can be tried without a bounds check.
bool accept(std::string_view s, std::size_t& p, std::string_view valid) {
  if (p < s.size() && valid.find(s[p]) != std::string_view::npos) {
    ++p;
    return true;
  }
  return false;
}

void accept_run(std::string_view s, std::size_t& p, std::string_view valid) {
  while (accept(s, p, valid)) {
  }
}

}  // namespace

// Finds where a number ends by its shape: sign, prefix, digits, fraction, exponent and a final
// 'i'. It does not compute a value or check that the digits make sense. "0x1F.8p-2" is taken as
// the prefix, "1F", ".8" and "p-2".
NumberScan scan_number(std::string_view s, std::size_t pos) {
  constexpr std::string_view kDecimal = "0123456789_";
  constexpr std::string_view kHex = "0123456789abcdefABCDEF_";
  std::size_t p = pos;
  accept(s, p, "+-");
  std::string_view digits = kDecimal;
  if (accept(s, p, "0")) {
    // A leading 0 alone is octal for integers but not for floats; conversion sorts that out.
    if (accept(s, p, "xX")) {
      digits = kHex;
    } else if (accept(s, p, "oO")) {
      digits = "01234567_";
    } else if (accept(s, p, "bB")) {
      digits = "01_";
    }
  }
  accept_run(s, p, digits);
  if (accept(s, p, ".")) accept_run(s, p, digits);
  // 'e' is itself a hexadecimal digit, so hexadecimal numbers mark their exponent with 'p' and the
  // 'e' form is kept to decimal ones.
  if (digits == kDecimal && accept(s, p, "eE")) {
    accept(s, p, "+-");
    accept_run(s, p, kDecimal);
  }
  if (digits == kHex && accept(s, p, "pP")) {
    accept(s, p, "+-");
    accept_run(s, p, kDecimal);
  }
  accept(s, p, "i");
  // A letter or digit directly after the number makes it malformed. The returned end includes that
  // character so that the error can show it: "12ab" is reported as "12a".
  if (p < s.size()) {
    const bool ascii = static_cast<unsigned char>(s[p]) < 0x80;
    const bool alnum = ascii ? is_ascii_alnum(s[p]) : is_printable(decode_rune(s.substr(p)).value);
    if (alnum) return {p + (ascii ? 1 : decode_rune(s.substr(p)).size), false};
  }
  return {p, true};
}

std::size_t Lexer::line_at(std::size_t offset) {
  // Tokens come in page order, so the count only ever moves forward.
  if (offset > counted_pos_) {
    // Counts just the newlines since the last counted offset, so the whole page is scanned for
    // them at most once, however many tokens it has.
    counted_line_ += static_cast<std::size_t>(
        std::count(input_.begin() + static_cast<std::ptrdiff_t>(counted_pos_),
                   input_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    counted_pos_ = offset;
  }
  return counted_line_;
}

// The token's text is a view into the page, so no text is copied and the page must outlive the
// token.
Token Lexer::make(TokenKind kind, std::size_t start, std::size_t end) {
  return Token{kind, input_.substr(start, end - start), start, line_at(start)};
}

Token Lexer::fail(std::string message, std::size_t at) {
  // The token holds a view of the message, so the message is kept in a member, and must be stored
  // before the token is built.
  error_ = std::move(message);
  state_ = State::done;
  last_ = Token{TokenKind::error, error_, at, line_at(at)};
  return last_;
}

// Ends the scan with a token that next() will repeat on every later call.
Token Lexer::finish(Token token) {
  state_ = State::done;
  last_ = token;
  return token;
}

// Runs the state machine until there is a token to return. Text leads to a left delimiter, which
// opens an action or skips a comment, and a right delimiter leads back to text. The text and
// delimiter steps return false when they move on without a token, hence the loop. After the end or
// an error, the same last token is returned each time.
Token Lexer::next() {
  Token token;
  for (;;) {
    switch (state_) {
      case State::text:
        if (lex_text(token)) return token;
        break;
      case State::left_delim:
        if (lex_left_delim(token)) return token;
        break;
      case State::action:
        return lex_inside_action();
      case State::right_paren_error:
        // The state was set just after the extra ")" was delivered, so that parenthesis is one
        // byte back.
        return fail("unexpected right paren", pos_ - 1);
      case State::done:
        return last_;
    }
  }
}

bool Lexer::lex_text(Token& out) {
  const std::size_t delim = input_.find(kLeftDelim, pos_);
  if (delim == std::string_view::npos) {
    if (pos_ < input_.size()) {
      out = make(TokenKind::text, pos_, input_.size());
      pos_ = input_.size();
      return true;
    }
    out = finish(make(TokenKind::eof, input_.size(), input_.size()));
    return true;
  }
  std::size_t text_end = delim;
  if (has_left_trim_marker(input_.substr(delim + kLeftDelim.size()))) {
    // Looks back no further than `pos_`, so trimming cannot reach into an earlier action. "a \n{{-
    // .X}}" gives the text "a".
    text_end -= trailing_space(input_.substr(pos_, delim - pos_));
  }
  const std::size_t start = pos_;
  // Moves to the delimiter itself, past any trimmed space; the old position was saved above
  // because the token still needs it.
  pos_ = delim;
  state_ = State::left_delim;
  if (text_end > start) {
    out = make(TokenKind::text, start, text_end);
    return true;
  }
  // Empty text, or text that was all trimmed away, produces no token.
  return false;
}

// Starts at the "{{" that lex_text stopped at.
bool Lexer::lex_left_delim(Token& out) {
  const std::size_t delim = pos_;
  const std::size_t after_delim = delim + kLeftDelim.size();
  const bool trim = has_left_trim_marker(input_.substr(after_delim));
  // Skips the '-' and the one space that makes it a marker; any further space is lexed inside the
  // action.
  const std::size_t body = after_delim + (trim ? 2 : 0);
  if (input_.substr(body).starts_with(kLeftComment)) {
    const std::size_t close = input_.find(kRightComment, body + kLeftComment.size());
    if (close == std::string_view::npos) {
      out = fail("unclosed comment", body);
      return true;
    }
    std::size_t p = close + kRightComment.size();
    bool trim_after = false;
    if (!at_right_delim(p, trim_after)) {
      out = fail("comment ends before closing delimiter", body);
      return true;
    }
    p += (trim_after ? 2 : 0) + kRightDelim.size();
    if (trim_after) p += leading_space(input_.substr(p));
    pos_ = p;
    state_ = State::text;
    return false;
  }
  out = make(TokenKind::left_delim, delim, after_delim);
  pos_ = body;
  // Parentheses are counted per action, so each one starts again from zero.
  paren_depth_ = 0;
  state_ = State::action;
  return true;
}

// Reports whether the action ends at `p`, and through `trim` whether it ends in " -}}". `p` may
// lie past the end of the page; it is clamped because substr throws there.
bool Lexer::at_right_delim(std::size_t p, bool& trim) const {
  const std::string_view rest = input_.substr(std::min(p, input_.size()));
  trim = has_right_trim_marker(rest) && rest.substr(2).starts_with(kRightDelim);
  return trim || rest.starts_with(kRightDelim);
}

// Tells whether a name or field may end at `p`. The '.' lets ".A.B" split into two fields, and a
// space also covers the start of " -}}".
bool Lexer::at_terminator(std::size_t p) const {
  if (p >= input_.size()) return true;
  const char c = input_[p];
  if (is_space(c)) return true;
  switch (c) {
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      return input_.substr(p).starts_with(kRightDelim);
  }
}

// Byte length of the name character at `p`, or 0 if there is none, so a caller can loop until it
// gets 0. Outside ASCII every printable character counts, not just letters.
std::size_t Lexer::alnum_size(std::size_t p) const {
  if (p >= input_.size()) return 0;
  if (static_cast<unsigned char>(input_[p]) < 0x80) return is_ascii_alnum(input_[p]) ? 1 : 0;
  const Rune rune = decode_rune(input_.substr(p));
  // The replacement character itself takes three bytes in UTF-8, so finding it with size 1 means a
  // byte that does not decode.
  const bool letter =
      !(rune.size == 1 && rune.value == kReplacementRune) && is_printable(rune.value);
  return letter ? rune.size : 0;
}

Token Lexer::lex_right_delim(bool trim) {
  // Steps over the " -", so that the token's text is just "}}".
  if (trim) pos_ += 2;
  const std::size_t start = pos_;
  pos_ += kRightDelim.size();
  Token token = make(TokenKind::right_delim, start, pos_);
  // The space that opens the following text is dropped here, before lex_text can see it.
  if (trim) pos_ += leading_space(input_.substr(pos_));
  state_ = State::text;
  return token;
}

Token Lexer::lex_inside_action() {
  const std::size_t start = pos_;
  bool trim = false;
  // Must come before the test for space, since " -}}" begins with one.
  if (at_right_delim(pos_, trim)) {
    if (paren_depth_ == 0) return lex_right_delim(trim);
    return fail("unclosed left paren", start);
  }
  if (pos_ >= input_.size()) return fail("unclosed action", start);
  const char c = input_[pos_];
  if (is_space(c)) return lex_space();
  switch (c) {
    case '=':
      ++pos_;
      return make(TokenKind::assign, start, pos_);
    case ':':
      if (pos_ + 1 >= input_.size() || input_[pos_ + 1] != '=') return fail("expected :=", start);
      pos_ += 2;
      return make(TokenKind::declare, start, pos_);
    case '|':
      ++pos_;
      return make(TokenKind::pipe, start, pos_);
    case '"':
      return lex_quoted('"', "unterminated quoted string");
    case '\'':
      return lex_quoted('\'', "unterminated character constant");
    case '`':
      return lex_raw_string();
    case '$':
      // lex_field_or_variable expects to start just after the '$' or '.', and steps back one byte
      // to include it.
      ++pos_;
      return lex_field_or_variable(TokenKind::variable);
    case '(':
      ++pos_;
      ++paren_depth_;
      return make(TokenKind::left_paren, start, pos_);
    case ')':
      ++pos_;
      // The parenthesis itself is still delivered; the error follows it.
      if (--paren_depth_ < 0) state_ = State::right_paren_error;
      return make(TokenKind::right_paren, start, pos_);
    case '.':
      // ".5" is a number; "." alone or before a name is the data or a field.
      if (pos_ + 1 >= input_.size() || !is_digit(input_[pos_ + 1])) {
        ++pos_;
        return lex_field_or_variable(TokenKind::field);
      }
      return lex_number();
    case '+':
    case '-':
      return lex_number();
    default:
      break;
  }
  // Must come before the test for names, because alnum_size accepts digits too.
  if (is_digit(c)) return lex_number();
  if (alnum_size(pos_) > 0) return lex_identifier();
  // Other printable ASCII, such as a comma, is delivered as it stands for the parser to judge.
  if (static_cast<unsigned char>(c) < 0x80 && c >= ' ' && c != 0x7F) {
    ++pos_;
    return make(TokenKind::character, start, pos_);
  }
  return fail(
      "unrecognized character in action: " + describe_rune(decode_rune(input_.substr(pos_)).value),
      start);
}

Token Lexer::lex_space() {
  const std::size_t start = pos_;
  const std::size_t n = leading_space(input_.substr(pos_));
  pos_ += n;
  // The last space may belong to a " -}}" that closes the action.
  if (input_.substr(pos_).starts_with("-}}")) {
    // Leaves the last space to the marker: two spaces before "-}}" give a token of one space, and
    // the next call finds " -}}" whole.
    --pos_;
    if (n == 1) return lex_right_delim(true);
  }
  return make(TokenKind::space, start, pos_);
}

// Finds the closing quote without decoding anything: the token keeps its quotes and escapes. A
// newline ends the search with an error, even after a backslash.
Token Lexer::lex_quoted(char quote, std::string_view unterminated) {
  const std::size_t start = pos_++;
  for (;;) {
    if (pos_ >= input_.size()) return fail(std::string(unterminated), start);
    const char c = input_[pos_++];
    if (c == '\\') {
      if (pos_ >= input_.size() || input_[pos_] == '\n') {
        return fail(std::string(unterminated), start);
      }
      ++pos_;
    } else if (c == '\n') {
      return fail(std::string(unterminated), start);
    } else if (c == quote) {
      break;
    }
  }
  return make(quote == '"' ? TokenKind::string : TokenKind::char_constant, start, pos_);
}

// Backslashes have no meaning here and newlines are allowed, so the next backquote closes the
// string.
Token Lexer::lex_raw_string() {
  const std::size_t start = pos_;
  const std::size_t close = input_.find('`', pos_ + 1);
  if (close == std::string_view::npos) return fail("unterminated raw quoted string", start);
  pos_ = close + 1;
  return make(TokenKind::raw_string, start, pos_);
}

Token Lexer::lex_number() {
  const std::size_t start = pos_;
  NumberScan scan = scan_number(input_, pos_);
  // A sign directly after a number can only continue a complex constant. The second scan starts at
  // that sign: for "1+2i" the first ends at 1 and the second takes "+2i". "1+2" lacks the 'i' and
  // is reported as bad number syntax.
  if (scan.ok && scan.end < input_.size() && (input_[scan.end] == '+' || input_[scan.end] == '-')) {
    // A complex constant such as 1+2i: no spaces, and it must end in 'i'.
    scan = scan_number(input_, scan.end);
    if (scan.ok && input_[scan.end - 1] != 'i') scan.ok = false;
    if (scan.ok) {
      pos_ = scan.end;
      return make(TokenKind::complex, start, pos_);
    }
  }
  if (!scan.ok) {
    return fail("bad number syntax: " + quote(input_.substr(start, scan.end - start)), start);
  }
  pos_ = scan.end;
  return make(TokenKind::number, start, pos_);
}

Token Lexer::lex_field_or_variable(TokenKind kind) {
  const std::size_t start = pos_ - 1;
  // Nothing follows the mark: "$" alone is still a variable, while "." alone is the data.
  if (at_terminator(pos_)) {
    return make(kind == TokenKind::variable ? TokenKind::variable : TokenKind::kw_dot, start, pos_);
  }
  while (const std::size_t n = alnum_size(pos_)) pos_ += n;
  // The name stopped at something that cannot follow it, so ".A-1" is an error, not a subtraction.
  if (!at_terminator(pos_)) {
    return fail("bad character " + describe_rune(decode_rune(input_.substr(pos_)).value), start);
  }
  return make(kind, start, pos_);
}

Token Lexer::lex_identifier() {
  const std::size_t start = pos_;
  while (const std::size_t n = alnum_size(pos_)) pos_ += n;
  if (!at_terminator(pos_)) {
    return fail("bad character " + describe_rune(decode_rune(input_.substr(pos_)).value), start);
  }
  const std::string_view word = input_.substr(start, pos_ - start);
  // The whole word is compared, so "iffy" is an identifier and not "if" with something after it.
  for (const Keyword& keyword : kKeywords) {
    if (keyword.word == word) return make(keyword.kind, start, pos_);
  }
  if (word == "true" || word == "false") return make(TokenKind::boolean, start, pos_);
  return make(TokenKind::identifier, start, pos_);
}

}  // namespace tmpl
