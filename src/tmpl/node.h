// The parse tree: statements (text, actions, control structures, template calls), pipelines,
// commands and operands, and the set of named templates one page defines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/funcs.h"
#include "tmpl/value.h"

namespace tmpl {

struct Pipeline;

enum class OperandKind : std::uint8_t {
  dot,       // .
  nil,       // nil
  constant,  // a bool, number or string
  field,     // .A.B
  variable,  // $x or $x.A.B
  function,  // a built-in function's name
  pipeline,  // ( ... )
  chain,     // (pipeline).A or function.A
};

struct Operand {
  OperandKind kind = OperandKind::dot;
  std::size_t pos = 0;    // byte offset in the page
  std::string_view text;  // as written: constant, variable or function name
  Value constant;
  Builtin function = Builtin::print;
  std::vector<std::string_view> fields;  // field names after the operand, without dots
  std::unique_ptr<Pipeline> pipeline;    // pipeline
  std::unique_ptr<Operand> inner;        // chain: what the fields apply to
};

struct Command {
  std::size_t pos = 0;
  std::vector<Operand> args;  // args[0] is the function or the value
};

struct Pipeline {
  std::size_t pos = 0;
  bool is_assign = false;              // $x = … rather than $x := …
  std::vector<std::string_view> decl;  // variables declared or assigned
  std::vector<Command> cmds;
};

enum class NodeKind : std::uint8_t {
  text,
  action,
  if_,
  range,
  with,
  template_call,
  break_,
  continue_,
};

struct Node {
  NodeKind kind = NodeKind::text;
  std::size_t pos = 0;
  std::string_view text;               // text
  std::unique_ptr<Pipeline> pipeline;  // action, if, range, with; template call (optional)
  std::vector<Node> list;              // body of if, range, with
  std::vector<Node> else_list;
  bool has_else = false;
  std::string name;  // template call: the template's name
};

using List = std::vector<Node>;

// Everything a parsed page holds: its name, its text (which the views above point into) and
// its templates by name, the page's own body among them.
struct Tree {
  std::string name;
  std::string_view text;
  std::map<std::string, List, std::less<>> templates;
};

// The piece's text as an error message shows it, e.g. `index "abc" 5` or `{{template "x"}}`.
std::string render(const Node& node);
std::string render(const Pipeline& pipeline);
std::string render(const Command& command);
std::string render(const Operand& operand);

}  // namespace tmpl
