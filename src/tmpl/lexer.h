// Splits a page into tokens: text between actions and the words of each action. A pull lexer
// over the page's bytes: tokens are views of the input and nothing is allocated but an error
// message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl {

enum class TokenKind : std::uint8_t {
  error,  // text is the message
  eof,
  text,
  left_delim,
  right_delim,
  space,
  boolean,
  char_constant,
  complex,  // 1+2i as one constant
  assign,   // =
  declare,  // :=
  field,    // .Name
  identifier,
  left_paren,
  number,
  pipe,
  raw_string,
  right_paren,
  character,  // any other printable ASCII byte, such as ','
  string,
  variable,  // $ or $name
  // Keywords.
  kw_block,
  kw_break,
  kw_continue,
  kw_dot,
  kw_define,
  kw_else,
  kw_end,
  kw_if,
  kw_nil,
  kw_range,
  kw_template,
  kw_with,
};

inline bool is_keyword(TokenKind kind) {
  return kind >= TokenKind::kw_block;
}

struct Token {
  TokenKind kind = TokenKind::eof;
  std::string_view text;
  std::size_t pos = 0;   // byte offset in the page
  std::size_t line = 1;  // counted from 1 by line feeds
};

// The end of the number literal starting at `pos`, and whether it is well formed.
struct NumberScan {
  std::size_t end;
  bool ok;
};
NumberScan scan_number(std::string_view s, std::size_t pos);

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // After the end or an error, keeps returning that last token.
  Token next();

 private:
  enum class State : std::uint8_t { text, left_delim, action, right_paren_error, done };

  bool lex_text(Token& out);
  bool lex_left_delim(Token& out);
  Token lex_inside_action();
  Token lex_right_delim(bool trim);
  Token lex_space();
  Token lex_quoted(char quote, std::string_view unterminated);
  Token lex_raw_string();
  Token lex_number();
  Token lex_field_or_variable(TokenKind kind);
  Token lex_identifier();

  bool at_right_delim(std::size_t p, bool& trim) const;
  bool at_terminator(std::size_t p) const;
  std::size_t alnum_size(std::size_t p) const;  // 0 if no letter, digit or '_' at p
  std::size_t line_at(std::size_t offset);
  Token make(TokenKind kind, std::size_t start, std::size_t end);
  Token fail(std::string message, std::size_t at);
  Token finish(Token token);

  std::string_view input_;
  std::size_t pos_ = 0;
  int paren_depth_ = 0;
  State state_ = State::text;
  std::size_t counted_pos_ = 0;
  std::size_t counted_line_ = 1;
  Token last_;
  std::string error_;
};

}  // namespace tmpl
