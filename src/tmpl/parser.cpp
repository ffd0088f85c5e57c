// Recursive-descent parser over the lexer's tokens, with three tokens of look-ahead. Hostile
// pages cannot exhaust the stack: parentheses and control structures each have a depth limit.
#include "tmpl/parser.h"

#include <utility>
#include <vector>

#include "tmpl/escape.h"
#include "tmpl/lexer.h"
#include "tmpl/literal.h"

namespace tmpl {
namespace {

// Turns a page's tokens into node lists and stores the page, its definitions and its blocks in the
// tree by name. parse() loops over the top level; bodies recurse through text_or_action, action,
// control and item_list, and expressions through pipeline, command, operand and term. These
// methods share the token buffer, the list of visible variables and the depth counters. A false
// return means that error_ is already set, so callers pass it straight up; parse_page then empties
// the tree's templates and returns the text.
constexpr int kMaxParenDepth = 10000;
// Far beyond any real page, and low enough that parsing and executing the deepest allowed
// page stays well inside a thread's default stack.
constexpr int kMaxControlDepth = 10000;

bool is_blank_text(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// Whitespace-only bodies do not count as definitions, so they never replace one.
bool is_empty_body(const List& list) {
  // An empty list counts as an empty body too. A single action, even one that prints nothing,
  // makes the body a real definition.
  for (const Node& node : list) {
    if (node.kind != NodeKind::text || !is_blank_text(node.text)) return false;
  }
  return true;
}

// These are the kinds term() accepts, and the two lists must stay in step. pipeline() asks here
// before it calls command(), so a kind missing from this list would be refused at the start of a
// command yet accepted as a later argument.
bool starts_operand(TokenKind kind) {
  switch (kind) {
    case TokenKind::boolean:
    case TokenKind::char_constant:
    case TokenKind::complex:
    case TokenKind::kw_dot:
    case TokenKind::field:
    case TokenKind::identifier:
    case TokenKind::number:
    case TokenKind::kw_nil:
    case TokenKind::raw_string:
    case TokenKind::string:
    case TokenKind::variable:
    case TokenKind::left_paren:
      return true;
    default:
      return false;
  }
}

// How a token reads in "unexpected X in Y".
std::string describe(const Token& token) {
  if (token.kind == TokenKind::eof) return "EOF";
  if (token.kind == TokenKind::error) return std::string(token.text);
  if (is_keyword(token.kind)) return "<" + std::string(token.text) + ">";
  // The test counts bytes, but the loop advances by the size decode_rune() reports, so the cut
  // falls between characters. A 14-letter ASCII word is shown as its first 10 letters in quotes,
  // then three dots.
  if (token.text.size() > 10) {
    std::size_t cut = 0;
    for (int n = 0; n < 10 && cut < token.text.size(); ++n) {
      cut += decode_rune(token.text.substr(cut)).size;
    }
    return quote(token.text.substr(0, cut)) + "...";
  }
  return quote(token.text);
}

// Parsing methods take tokens through next(), peek() and their helpers, not from the lexer itself,
// because tokens that were put back wait in token_ and would be passed over.
class Parser {
 public:
  explicit Parser(Tree& tree) : tree_(tree), lexer_(tree.text) {}

  bool parse();
  std::string& error() { return error_; }

 private:
  // How an item list ended: not yet, at {{end}} or at {{else}}. The list parser only reports it;
  // its caller decides whether that ending is allowed.
  enum class Stop { none, end, else_ };

  Token next();
  void backup() { ++peek_count_; }
  void backup2(const Token& t1);
  void backup3(const Token& t2, const Token& t1);
  Token peek();
  Token next_non_space();
  Token peek_non_space();

  // Error paths build their text out of line, keeping the recursive frames small.
  bool fail(std::string_view message, std::string_view more = {});
  bool fail_quoted(std::string_view before, std::string_view quoted, std::string_view after = {});
  bool fail_stage(std::size_t stage);
  bool number_constant(const Token& token, Operand& out);
  bool unexpected(const Token& token, std::string_view context);
  bool expect(TokenKind kind, std::string_view context);

  bool parse_definition();
  bool item_list(List& list, Stop& stop);
  bool own_template_body(std::string_view context, List& body);
  bool text_or_action(List& list, Stop& stop);
  bool action(List& list, Stop& stop);
  bool control(NodeKind kind, std::string_view context, List& list);
  bool parse_control(std::string_view context, Node& node);
  bool block_control(List& list);
  bool template_control(List& list);
  bool loop_control(NodeKind kind, const Token& keyword, List& list);
  bool else_control(Stop& stop);
  bool pipeline(std::string_view context, TokenKind end, Pipeline& pipe);
  bool declarations(std::string_view context, Pipeline& pipe);
  bool check_pipeline(const Pipeline& pipe, std::string_view context);
  bool command(Command& cmd, bool& ended_with_pipe);
  bool operand(std::vector<Operand>& args);
  bool field_chain(Operand& node);
  bool term(Operand& out, bool& found);
  bool string_constant(const Token& token, Operand& out);
  bool template_name(const Token& token, std::string_view context, std::string& name);
  bool has_variable(std::string_view name) const;
  void add_template(std::string name, List body);

  Tree& tree_;
  Lexer lexer_;
  // Read from the top down: token_[0] is the token furthest into the page, and token_[peek_count_
  // - 1] is the one next() hands out first.
  Token token_[3];
  int peek_count_ = 0;
  // Names are appended as they are declared, so leaving a scope is a cut back to an earlier
  // length.
  std::vector<std::string_view> vars_{"$"};
  int range_depth_ = 0;
  int paren_depth_ = 0;
  // Counts open control structures and blocks together. Unlike range_depth_ it carries on into a
  // block's body, because the recursion does too.
  int control_depth_ = 0;
  std::size_t action_line_ = 0;  // line of the "{{" being parsed, 0 outside actions
  std::string error_;
};

// The count drops first and then serves as the index, so a count of 3 yields token_[2], token_[1],
// token_[0]. With nothing waiting, a fresh token overwrites token_[0] and the count stays 0.
Token Parser::next() {
  if (peek_count_ > 0) {
    --peek_count_;
  } else {
    token_[0] = lexer_.next();
  }
  return token_[peek_count_];
}

// Puts back t1 and the newest token, which is still in token_[0]; next() then returns them in that
// order. The count is set, not raised, so this works whether the newest token was taken or only
// peeked at.
void Parser::backup2(const Token& t1) {
  token_[1] = t1;
  peek_count_ = 2;
}

// next() will return t2, then t1, then the token in token_[0]. The buffer is full after this.
void Parser::backup3(const Token& t2, const Token& t1) {
  token_[1] = t1;
  token_[2] = t2;
  peek_count_ = 3;
}

Token Parser::peek() {
  if (peek_count_ > 0) return token_[peek_count_ - 1];
  peek_count_ = 1;
  token_[0] = lexer_.next();
  return token_[0];
}

// Skipped spaces are dropped for good: a backup() afterwards restores only the token returned
// here.
Token Parser::next_non_space() {
  Token token;
  do {
    token = next();
  } while (token.kind == TokenKind::space);
  return token;
}

Token Parser::peek_non_space() {
  const Token token = next_non_space();
  backup();
  return token;
}

// Returns false so that callers can return its result directly. It replaces error_, so it must not
// be called again after a failed step, or the first and more exact message is lost.
[[gnu::noinline, gnu::cold]] bool Parser::fail(std::string_view message, std::string_view more) {
  // The line is that of the furthest token read, which is where the fault was noticed.
  error_ = "template: " + tree_.name + ":" + std::to_string(token_[0].line) + ": ";
  error_ += message;
  error_ += more;
  return false;
}

[[gnu::noinline, gnu::cold]] bool Parser::fail_quoted(std::string_view before,
                                                      std::string_view quoted,
                                                      std::string_view after) {
  return fail(std::string(before) + quote(quoted), after);
}

[[gnu::noinline, gnu::cold]] bool Parser::fail_stage(std::size_t stage) {
  return fail("non executable command in pipeline stage ", std::to_string(stage));
}

[[gnu::noinline, gnu::cold]] bool Parser::unexpected(const Token& token, std::string_view context) {
  if (token.kind == TokenKind::error) {
    std::string message(token.text);
    if (action_line_ != 0 && action_line_ != token.line) {
      // Point back to where a multi-line action began.
      message += std::string_view(message).ends_with(" action") ? " started at "
                                                                : " in action started at ";
      message += tree_.name + ":" + std::to_string(action_line_);
    }
    return fail(message);
  }
  return fail("unexpected " + describe(token) + " in ", context);
}

bool Parser::expect(TokenKind kind, std::string_view context) {
  const Token token = next_non_space();
  return token.kind == kind || unexpected(token, context);
}

bool Parser::parse() {
  List body;
  while (peek().kind != TokenKind::eof) {
    if (peek().kind == TokenKind::left_delim) {
      const Token delim = next();
      // A definition is recognised only here, at the top level. Inside a body the define keyword
      // reaches action(), which has no case for it, and pipeline() refuses it as a token that
      // starts no operand.
      if (next_non_space().kind == TokenKind::kw_define) {
        if (!parse_definition()) return false;
        continue;
      }
      // Both tokens go back, because text_or_action() has to see the {{ itself to note its line.
      backup2(delim);
    }
    Stop stop = Stop::none;
    if (!text_or_action(body, stop)) return false;
    if (stop == Stop::end) return fail("unexpected {{end}}");
    if (stop == Stop::else_) return fail("unexpected {{else}}");
  }
  // The page's own body is stored after its definitions. If a definition bears the page's name, a
  // blank page body therefore leaves it in place, and any other body replaces it.
  add_template(tree_.name, std::move(body));
  return true;
}

bool Parser::parse_definition() {
  constexpr std::string_view kContext = "define clause";
  std::string name;
  if (!template_name(next_non_space(), kContext, name) ||
      !expect(TokenKind::right_delim, kContext)) {
    return false;
  }
  List body;
  if (!own_template_body(kContext, body)) return false;
  add_template(std::move(name), std::move(body));
  return true;
}

// The body of a definition or a block is a template of its own: it sees none of the
// variables around it and is inside no range.
bool Parser::own_template_body(std::string_view context, List& body) {
  // The whole list is swapped out, since cutting by length as parse_control() does would leave the
  // outer names visible. Both values are put back before the result is looked at, on failure as
  // well.
  std::vector<std::string_view> outer_vars = std::exchange(vars_, {"$"});
  const int outer_range_depth = std::exchange(range_depth_, 0);
  Stop stop = Stop::none;
  const bool ok = item_list(body, stop);
  vars_ = std::move(outer_vars);
  range_depth_ = outer_range_depth;
  if (!ok) return false;
  if (stop != Stop::end) return fail("unexpected {{else}} in ", context);
  return true;
}

// Appends items until an action sets stop. Running out of tokens first is an error, because the
// callers have a structure open that still needs its {{end}}.
bool Parser::item_list(List& list, Stop& stop) {
  stop = Stop::none;
  while (peek_non_space().kind != TokenKind::eof) {
    if (!text_or_action(list, stop)) return false;
    if (stop != Stop::none) return true;
  }
  return fail("unexpected EOF");
}

bool Parser::text_or_action(List& list, Stop& stop) {
  const Token token = next_non_space();
  switch (token.kind) {
    case TokenKind::text: {
      Node& node = list.emplace_back();
      node.kind = NodeKind::text;
      node.pos = token.pos;
      node.text = token.text;
      return true;
    }
    case TokenKind::left_delim: {
      // Kept for unexpected() and cleared afterwards, so that a later fault in the page is not
      // traced to a finished action.
      action_line_ = token.line;
      const bool ok = action(list, stop);
      action_line_ = 0;
      return ok;
    }
    default:
      return unexpected(token, "input");
  }
}

// Called with the {{ already consumed. The else and end cases report through stop and add no node;
// the others append theirs to list.
[[gnu::noinline]] bool Parser::action(List& list, Stop& stop) {
  const Token token = next_non_space();
  switch (token.kind) {
    case TokenKind::kw_block:
      return block_control(list);
    case TokenKind::kw_break:
      return loop_control(NodeKind::break_, token, list);
    case TokenKind::kw_continue:
      return loop_control(NodeKind::continue_, token, list);
    case TokenKind::kw_else:
      return else_control(stop);
    case TokenKind::kw_end:
      stop = Stop::end;
      return expect(TokenKind::right_delim, "end");
    case TokenKind::kw_if:
      return control(NodeKind::if_, "if", list);
    case TokenKind::kw_range:
      return control(NodeKind::range, "range", list);
    case TokenKind::kw_with:
      return control(NodeKind::with, "with", list);
    case TokenKind::kw_template:
      return template_control(list);
    default:
      break;
  }
  backup();
  Node& node = list.emplace_back();
  node.kind = NodeKind::action;
  node.pos = peek().pos;
  node.pipeline = std::make_unique<Pipeline>();
  // Variables declared here live until the end of the enclosing control structure.
  return pipeline("command", TokenKind::right_delim, *node.pipeline);
}

bool Parser::control(NodeKind kind, std::string_view context, List& list) {
  // Each link of an else-if chain passes here one level deeper, so an if with 10000 else-ifs fails
  // just as 10001 nested ifs do.
  if (control_depth_ >= kMaxControlDepth) return fail("max control nesting depth exceeded");
  ++control_depth_;
  // Only this node's own lists grow while its body is parsed, so the reference stays valid.
  Node& node = list.emplace_back();
  node.kind = kind;
  const bool ok = parse_control(context, node);
  --control_depth_;
  return ok;
}

bool Parser::parse_control(std::string_view context, Node& node) {
  // The first of two marks in the variable list. With only "$" visible, {{if $x := .A}} gives
  // outer_vars 1 and branch_vars 2: the else branch still sees $x, and after the {{end}} it is
  // gone.
  const std::size_t outer_vars = vars_.size();
  node.pipeline = std::make_unique<Pipeline>();
  if (!pipeline(context, TokenKind::right_delim, *node.pipeline)) return false;
  node.pos = node.pipeline->pos;
  const std::size_t branch_vars = vars_.size();
  const bool is_range = node.kind == NodeKind::range;
  // Raised after the header and lowered before the else branch, so only the repeated body counts
  // as being inside the range. In the else branch of an outermost range, break and continue are
  // refused.
  range_depth_ += is_range ? 1 : 0;
  Stop stop = Stop::none;
  const bool ok = item_list(node.list, stop);
  range_depth_ -= is_range ? 1 : 0;
  if (!ok) return false;
  if (stop == Stop::else_) {
    // Variables declared in the first branch are gone when the else branch runs.
    vars_.resize(branch_vars);
    node.has_else = true;
    // "else if" and "else with" open a structure that shares this one's {{end}}.
    if (node.kind == NodeKind::if_ && peek().kind == TokenKind::kw_if) {
      next();
      // The nested call consumes the shared {{end}}, so no ending is left to check here. Its node
      // becomes the whole content of else_list.
      if (!control(NodeKind::if_, "if", node.else_list)) return false;
    } else if (node.kind == NodeKind::with && peek().kind == TokenKind::kw_with) {
      next();
      if (!control(NodeKind::with, "with", node.else_list)) return false;
    } else {
      // A keyword that does not suit the structure, such as {{else with}} after an if, also lands
      // here and fails in text_or_action(), which takes only text or a {{.
      if (!item_list(node.else_list, stop)) return false;
      if (stop != Stop::end) return fail("expected end; found {{else}}");
    }
  }
  vars_.resize(outer_vars);
  return true;
}

// Defines and calls a template in one step: the node in list calls it by name, and the body up to
// {{end}} is stored under that name. The argument is required, since pipeline() fails when it
// finds no command.
[[gnu::noinline]] bool Parser::block_control(List& list) {
  constexpr std::string_view kContext = "block clause";
  const Token token = next_non_space();
  Node& node = list.emplace_back();
  node.kind = NodeKind::template_call;
  node.pos = token.pos;
  node.pipeline = std::make_unique<Pipeline>();
  if (!template_name(token, kContext, node.name) ||
      !pipeline(kContext, TokenKind::right_delim, *node.pipeline)) {
    return false;
  }
  if (control_depth_ >= kMaxControlDepth) return fail("max control nesting depth exceeded");
  ++control_depth_;
  List body;
  const bool ok = own_template_body(kContext, body);
  --control_depth_;
  if (!ok) return false;
  add_template(node.name, std::move(body));
  return true;
}

[[gnu::noinline]] bool Parser::template_control(List& list) {
  constexpr std::string_view kContext = "template clause";
  const Token token = next_non_space();
  Node& node = list.emplace_back();
  node.kind = NodeKind::template_call;
  node.pos = token.pos;
  if (!template_name(token, kContext, node.name)) return false;
  // A bare {{template "x"}} ends here and gets no pipeline. Any other token is put back and read
  // as the start of the argument.
  if (next_non_space().kind != TokenKind::right_delim) {
    backup();
    node.pipeline = std::make_unique<Pipeline>();
    return pipeline(kContext, TokenKind::right_delim, *node.pipeline);
  }
  return true;
}

[[gnu::noinline]] bool Parser::loop_control(NodeKind kind, const Token& keyword, List& list) {
  const std::string_view word = kind == NodeKind::break_ ? "{{break}}" : "{{continue}}";
  const Token token = next_non_space();
  if (token.kind != TokenKind::right_delim) return unexpected(token, word);
  if (range_depth_ == 0) return fail(word, " outside {{range}}");
  Node& node = list.emplace_back();
  node.kind = kind;
  node.pos = keyword.pos;
  return true;
}

// For "else if" and "else with" the keyword stays unread and no }} is expected yet, because
// parse_control() goes on from that keyword.
bool Parser::else_control(Stop& stop) {
  stop = Stop::else_;
  const TokenKind following = peek_non_space().kind;
  if (following == TokenKind::kw_if || following == TokenKind::kw_with) return true;
  return expect(TokenKind::right_delim, "else");
}

// Takes the names in front of := or = and leaves other input to be read as commands. In "range $i,
// $x := .L" the first turn stores $i at the comma, the second stores $x at the := and returns.
bool Parser::declarations(std::string_view context, Pipeline& pipe) {
  for (;;) {
    const Token variable = peek_non_space();
    if (variable.kind != TokenKind::variable) return true;
    next();
    // Spaces are tokens, so telling "$x := …" from the argument in "$x foo" takes three.
    const Token after_variable = peek();
    const Token following = peek_non_space();
    if (following.kind == TokenKind::assign || following.kind == TokenKind::declare) {
      pipe.is_assign = following.kind == TokenKind::assign;
      next_non_space();
      pipe.decl.push_back(variable.text);
      return true;
    }
    if (following.kind == TokenKind::character && following.text == ",") {
      next_non_space();
      pipe.decl.push_back(variable.text);
      // Tested after the push: the first name makes the size 1 and may be followed by another, the
      // second makes it 2, so a further comma is one too many. Outside range the first comma
      // already is.
      if (context == "range" && pipe.decl.size() < 2) {
        // A closing token passes as well: the next turn returns, and pipeline() then reports the
        // missing value or the stray parenthesis.
        const TokenKind second = peek_non_space().kind;
        if (second == TokenKind::variable || second == TokenKind::right_delim ||
            second == TokenKind::right_paren) {
          continue;
        }
        return fail("range can only initialize variables");
      }
      return fail("too many declarations in ", context);
    }
    // The space must go back too, because command() takes it as the sign that another argument may
    // follow. Without it "$x foo" would fail at foo.
    if (after_variable.kind == TokenKind::space) {
      backup3(variable, after_variable);
    } else {
      backup2(variable);
    }
    return true;
  }
}

// Reads commands up to the token kind in end and consumes that token. A closing token of the other
// kind starts no operand and is refused below.
bool Parser::pipeline(std::string_view context, TokenKind end, Pipeline& pipe) {
  pipe.pos = peek_non_space().pos;
  if (!declarations(context, pipe)) return false;
  bool after_pipe = false;
  for (;;) {
    const Token token = next_non_space();
    if (token.kind == end) {
      // command() has consumed the | itself, so after "a |" only this flag shows that another
      // command is due.
      if (after_pipe) return fail("missing command after | in ", context);
      if (!check_pipeline(pipe, context)) return false;
      // Declared names become visible after their own pipeline.
      for (const std::string_view name : pipe.decl) {
        // In "$x := $x" the right-hand $x was looked up before this point, so it must be an
        // earlier variable. An assignment adds no name and needs one that exists.
        if (!pipe.is_assign) {
          vars_.push_back(name);
        } else if (!has_variable(name)) {
          return fail_quoted("undefined variable ", name);
        }
      }
      return true;
    }
    if (!starts_operand(token.kind)) return unexpected(token, context);
    backup();
    pipe.cmds.emplace_back();
    if (!command(pipe.cmds.back(), after_pipe)) return false;
  }
}

bool Parser::check_pipeline(const Pipeline& pipe, std::string_view context) {
  if (pipe.cmds.empty()) return fail("missing value for ", context);
  // Only the first command may be a plain value; later ones receive the previous result.
  for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
    // args[0] exists because command() fails on an empty argument list.
    switch (pipe.cmds[i].args[0].kind) {
      case OperandKind::dot:
      case OperandKind::nil:
      case OperandKind::constant:
        // Stages are counted from 1: in ".A | 2" the constant has index 1 and is reported as stage
        // 2.
        return fail_stage(i + 1);
      default:
        break;
    }
  }
  return true;
}

// Collects operands separated by spaces. A | is consumed and reported through ended_with_pipe,
// while a closing token is put back for pipeline() to judge.
bool Parser::command(Command& cmd, bool& ended_with_pipe) {
  ended_with_pipe = false;
  cmd.pos = peek_non_space().pos;
  for (;;) {
    peek_non_space();
    // May add nothing: after the space in ".A }}" the second turn finds no operand, and the }}
    // then ends the command.
    if (!operand(cmd.args)) return false;
    const Token token = next();
    if (token.kind == TokenKind::space) continue;
    if (token.kind == TokenKind::right_delim || token.kind == TokenKind::right_paren) {
      backup();
    } else if (token.kind == TokenKind::pipe) {
      ended_with_pipe = true;
    } else {
      // Operands must be set apart by spaces, so one followed directly by an opening parenthesis
      // ends up here.
      return unexpected(token, "operand");
    }
    break;
  }
  if (cmd.args.empty()) return fail("empty command");
  return true;
}

bool Parser::operand(std::vector<Operand>& args) {
  // Built in place: an inner parenthesised pipeline fills its own argument lists, not `args`.
  Operand& node = args.emplace_back();
  bool found = false;
  if (!term(node, found)) return false;
  if (!found) {
    args.pop_back();
    return true;
  }
  // peek() does not skip spaces, so ".A.B" is one operand with two fields and ".A .B" is two
  // operands.
  return peek().kind != TokenKind::field || field_chain(node);
}

// The leading dot of each field token is cut off before the name is stored. "$x.A.B" stays a
// variable with the fields A and B, while "(.F 1).A" becomes a chain around the parenthesised
// pipeline.
[[gnu::noinline]] bool Parser::field_chain(Operand& node) {
  const std::size_t chain_pos = peek().pos;
  std::vector<std::string_view> fields;
  while (peek().kind == TokenKind::field) fields.push_back(next().text.substr(1));
  switch (node.kind) {
    case OperandKind::field:
    case OperandKind::variable:
      node.fields.insert(node.fields.end(), fields.begin(), fields.end());
      node.pos = chain_pos;
      return true;
    case OperandKind::constant:
    case OperandKind::nil:
    case OperandKind::dot:
      return fail_quoted("unexpected . after term ", render(node));
    default: {
      // The old operand moves to the heap before node is reset and reused as the chain, so the
      // chain takes the same slot in the argument list.
      auto inner = std::make_unique<Operand>(std::move(node));
      node = Operand{};
      node.kind = OperandKind::chain;
      node.pos = chain_pos;
      node.fields = std::move(fields);
      node.inner = std::move(inner);
      return true;
    }
  }
}

// Reads one value without the fields after it. Finding none is no failure: the token goes back,
// found becomes false and the result is still true.
bool Parser::term(Operand& out, bool& found) {
  found = true;
  const Token token = next_non_space();
  out.pos = token.pos;
  out.text = token.text;
  switch (token.kind) {
    case TokenKind::identifier: {
      const BuiltinInfo* info = find_builtin(token.text);
      // Functions are looked up while parsing, so an unknown name fails the page even in a branch
      // that would not run.
      if (info == nullptr) return fail_quoted("function ", token.text, " not defined");
      out.kind = OperandKind::function;
      out.function = info->id;
      return true;
    }
    case TokenKind::kw_dot:
      out.kind = OperandKind::dot;
      return true;
    case TokenKind::kw_nil:
      out.kind = OperandKind::nil;
      return true;
    case TokenKind::variable:
      if (!has_variable(token.text)) return fail_quoted("undefined variable ", token.text);
      out.kind = OperandKind::variable;
      return true;
    case TokenKind::field:
      out.kind = OperandKind::field;
      out.fields.push_back(token.text.substr(1));
      return true;
    case TokenKind::boolean:
      out.kind = OperandKind::constant;
      out.constant = Value::of_bool(token.text == "true");
      return true;
    case TokenKind::char_constant:
    case TokenKind::complex:
    case TokenKind::number:
      return number_constant(token, out);
    case TokenKind::left_paren: {
      // Parentheses recurse through pipeline(), command() and operand() back to here, and this
      // count is what bounds that recursion.
      if (paren_depth_ >= kMaxParenDepth) return fail("max expression depth exceeded");
      ++paren_depth_;
      out.kind = OperandKind::pipeline;
      out.pipeline = std::make_unique<Pipeline>();
      const bool ok = pipeline("parenthesized pipeline", TokenKind::right_paren, *out.pipeline);
      --paren_depth_;
      out.pos = out.pipeline->pos;
      return ok;
    }
    case TokenKind::string:
    case TokenKind::raw_string:
      return string_constant(token, out);
    default:
      backup();
      found = false;
      return true;
  }
}

[[gnu::noinline]] bool Parser::number_constant(const Token& token, Operand& out) {
  const NumberForm form = token.kind == TokenKind::number    ? NumberForm::plain
                          : token.kind == TokenKind::complex ? NumberForm::complex
                                                             : NumberForm::character;
  std::string error;
  if (!parse_number(token.text, form, out.constant, error)) return fail(error);
  out.kind = OperandKind::constant;
  return true;
}

[[gnu::noinline]] bool Parser::string_constant(const Token& token, Operand& out) {
  std::string text;
  if (!unquote(token.text, text)) return fail("malformed string constant: ", token.text);
  out.kind = OperandKind::constant;
  // For "abc" the unquoted text equals what stands between the quotes, so a view will do. For
  // "a\tb" it has 3 characters against 4 in the page, so the value must own its string.
  const std::string_view body = token.text.substr(1, token.text.size() - 2);
  // Most strings have no escapes: then the value is a view of the page, nothing copied.
  out.constant = text == body ? Value::of_view(body) : Value::of_string(std::move(text));
  return true;
}

// Shared by define, block and template: a name must be a string constant, so a variable or an
// expression is refused.
bool Parser::template_name(const Token& token, std::string_view context, std::string& name) {
  if (token.kind != TokenKind::string && token.kind != TokenKind::raw_string) {
    return unexpected(token, context);
  }
  if (!unquote(token.text, name)) return fail("malformed string constant: ", token.text);
  return true;
}

// A name declared again in an inner scope stands in the list twice. Cutting the list back removes
// the inner entry, and the outer one still answers.
bool Parser::has_variable(std::string_view name) const {
  for (const std::string_view var : vars_) {
    if (var == name) return true;
  }
  return false;
}

void Parser::add_template(std::string name, List body) {
  const auto it = tree_.templates.find(name);
  if (it == tree_.templates.end()) {
    tree_.templates.emplace(std::move(name), std::move(body));
  } else if (!is_empty_body(body) || is_empty_body(it->second)) {
    // Also reached when both bodies are blank. A blank body that comes after a non-blank one is
    // dropped.
    it->second = std::move(body);  // a later non-empty definition replaces an earlier one
  }
}

}  // namespace

std::string parse_page(Tree& tree) {
  Parser parser(tree);
  if (parser.parse()) return {};
  // Leaves no half-filled set behind. Templates that were in the tree before the call are removed
  // as well.
  tree.templates.clear();
  return std::move(parser.error());
}

}  // namespace tmpl
