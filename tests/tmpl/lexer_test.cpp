// The lexer's tokens for each kind of input, their lines, and the trim markers and comments it
// removes.
#include "tmpl/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using tmpl::TokenKind;

// Punctuation is labelled by its own spelling, so a left delimiter shows up as "{{:{{". Kinds
// without a case fall through to "keyword", the lone dot among them, and a kind added to the lexer
// will read as "keyword" until it gets a case here. "char" is a quoted constant such as 'a', while
// "char_" is a bare character such as a comma.
std::string_view kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::error:
      return "error";
    case TokenKind::eof:
      return "eof";
    case TokenKind::text:
      return "text";
    case TokenKind::left_delim:
      return "{{";
    case TokenKind::right_delim:
      return "}}";
    case TokenKind::space:
      return "space";
    case TokenKind::boolean:
      return "bool";
    case TokenKind::char_constant:
      return "char";
    case TokenKind::complex:
      return "complex";
    case TokenKind::assign:
      return "=";
    case TokenKind::declare:
      return ":=";
    case TokenKind::field:
      return "field";
    case TokenKind::identifier:
      return "ident";
    case TokenKind::left_paren:
      return "(";
    case TokenKind::number:
      return "number";
    case TokenKind::pipe:
      return "|";
    case TokenKind::raw_string:
      return "raw";
    case TokenKind::right_paren:
      return ")";
    case TokenKind::character:
      return "char_";
    case TokenKind::string:
      return "string";
    case TokenKind::variable:
      return "var";
    default:
      return "keyword";
  }
}

// "kind:text" for each token up to the end or the first error.
std::vector<std::string> lex(std::string_view input) {
  tmpl::Lexer lexer(input);
  std::vector<std::string> out;
  for (;;) {
    const tmpl::Token token = lexer.next();
    out.push_back(std::string(kind_name(token.kind)) + ":" + std::string(token.text));
    // The closing token is pushed before this check, so each list ends in "eof:" or an error.
    // Stopping on errors matters as much as stopping at the end: the lexer repeats its last token,
    // and the loop would never finish.
    if (token.kind == TokenKind::eof || token.kind == TokenKind::error) return out;
  }
}

using Tokens = std::vector<std::string>;

// Read each expected string as label, colon, token text: ":=::=" is the label ":=" followed by the
// text ":=", and "=:=" is a plain assignment. Trim markers leave no token of their own and their
// delimiters still read "{{" and "}}", so "a {{- . -}} b" gives the same list as "a{{.}}b". A
// minus with no space after it is a sign, as in "{{-3}}". A comment vanishes together with its
// delimiters. Tokens found before an error are still delivered ahead of it.
TEST(Lexer, Tokens) {
  struct Case {
    std::string_view input;
    Tokens want;
  };
  for (const Case& c : std::vector<Case>{
           {"", {"eof:"}},
           {"a{{.}}b", {"text:a", "{{:{{", "keyword:.", "}}:}}", "text:b", "eof:"}},
           {"a {{- . -}} b", {"text:a", "{{:{{", "keyword:.", "}}:}}", "text:b", "eof:"}},
           // Of a run of spaces before "-}}", the last belongs to the trim marker.
           {"a \n{{-\t. \n-}}\r\n b",
            {"text:a", "{{:{{", "keyword:.", "space: ", "}}:}}", "text:b", "eof:"}},
           {"{{-3}}", {"{{:{{", "number:-3", "}}:}}", "eof:"}},
           {"{{ $x := 1 }}",
            {"{{:{{", "space: ", "var:$x", "space: ", ":=::=", "space: ", "number:1",
             "space: ", "}}:}}", "eof:"}},
           {"{{$ = $x}}",
            {"{{:{{", "var:$", "space: ", "=:=", "space: ", "var:$x", "}}:}}", "eof:"}},
           {"{{.A.B $x.C}}",
            {"{{:{{", "field:.A", "field:.B", "space: ", "var:$x", "field:.C", "}}:}}", "eof:"}},
           {R"({{1+2i 'a' "s\"" `r`}})",
            {"{{:{{", "complex:1+2i", "space: ", "char:'a'", "space: ", R"(string:"s\"")",
             "space: ", "raw:`r`", "}}:}}", "eof:"}},
           {"{{(x)|y,z}}",
            {"{{:{{", "(:(", "ident:x", "):)", "|:|", "ident:y", "char_:,", "ident:z", "}}:}}",
             "eof:"}},
           {"{{0x1F .5 1e-3 0b1_0 true}}",
            {"{{:{{", "number:0x1F", "space: ", "number:.5", "space: ", "number:1e-3",
             "space: ", "number:0b1_0", "space: ", "bool:true", "}}:}}", "eof:"}},
           {"{{if else end range with define template block break continue nil}}",
            {"{{:{{",   "keyword:if",       "space: ", "keyword:else",  "space: ", "keyword:end",
             "space: ", "keyword:range",    "space: ", "keyword:with",  "space: ", "keyword:define",
             "space: ", "keyword:template", "space: ", "keyword:block", "space: ", "keyword:break",
             "space: ", "keyword:continue", "space: ", "keyword:nil",   "}}:}}",   "eof:"}},
           {"{{h\xC3\xA9}}", {"{{:{{", "ident:h\xC3\xA9", "}}:}}", "eof:"}},
           {"a{{/* c */}}b{{- /* d */ -}} c", {"text:a", "text:b", "text:c", "eof:"}},
           {"{{1)}}", {"{{:{{", "number:1", "):)", "error:unexpected right paren"}},
           {"{{", {"{{:{{", "error:unclosed action"}},
       }) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(lex(c.input), c.want);
  }
}

TEST(Lexer, LinesAndPositions) {
  tmpl::Lexer lexer("a\n{{\n.}}\n\nb");
  // One statement per token keeps the calls in input order, as each call to next moves the lexer
  // on.
  const tmpl::Token text = lexer.next();
  const tmpl::Token delim = lexer.next();
  const tmpl::Token space = lexer.next();
  const tmpl::Token dot = lexer.next();
  const tmpl::Token close = lexer.next();
  const tmpl::Token tail = lexer.next();
  const tmpl::Token end = lexer.next();
  EXPECT_EQ(text.line, 1u);
  EXPECT_EQ(delim.line, 2u);
  EXPECT_EQ(delim.pos, 2u);
  EXPECT_EQ(space.line, 2u);
  EXPECT_EQ(dot.line, 3u);
  EXPECT_EQ(dot.pos, 5u);
  EXPECT_EQ(close.line, 3u);
  EXPECT_EQ(tail.line, 3u);
  EXPECT_EQ(end.kind, TokenKind::eof);
  EXPECT_EQ(end.line, 5u);
}

// Calling next again after the end or an error is allowed and gives the same answer. The quote
// opened here never closes, so the second token is the error and the third call repeats its text.
TEST(Lexer, StaysAtItsLastToken) {
  tmpl::Lexer lexer("{{\"x");
  EXPECT_EQ(lexer.next().kind, TokenKind::left_delim);
  const tmpl::Token error = lexer.next();
  EXPECT_EQ(error.kind, TokenKind::error);
  EXPECT_EQ(error.text, "unterminated quoted string");
  EXPECT_EQ(lexer.next().text, error.text);
  tmpl::Lexer done("x");
  // Takes the text token "x". The next call reaches the end, and the one after it shows that the
  // lexer stays there.
  done.next();
  EXPECT_EQ(done.next().kind, TokenKind::eof);
  EXPECT_EQ(done.next().kind, TokenKind::eof);
}

}  // namespace
