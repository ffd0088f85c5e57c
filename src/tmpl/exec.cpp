// The executor: walks statements recursively on the native stack, evaluates pipelines, and
// writes text pieces and printed values to the sink as it goes. Frames on the statement path
// stay small (evaluation lives in separate, non-inlined functions), since template calls may
// nest 100000 deep; what bounds nesting beyond that is the room left on the stack.
#include "tmpl/exec.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "tmpl/escape.h"
#include "tmpl/funcs.h"
#include "tmpl/stack_limit.h"
#include "tmpl/value.h"

namespace tmpl {
namespace {

// Runs a parsed template tree and writes its output piece by piece. run finds the page and walks
// its nodes; the walk functions steer control with Flow, while the eval functions compute values,
// return false on failure and leave the result in an out parameter. Both share the variable stack,
// the held values and at_, the piece named in errors. Code that may fail sets at_ first, then fail
// composes the message once, and stop or false unwinds every level. Bodies of control statements
// and template calls are entered through enter, which checks the stack.
constexpr int kMaxTemplateDepth = 100000;
// How often a long execution gives the caller's event loop a turn.
constexpr std::uint64_t kYieldEvery = 4096;

// break_loop and continue_loop travel up through walk_list and walk_if_or_with to the nearest
// walk_range. stop means fail has already recorded an error, so callers pass it up without adding
// text.
enum class Flow : std::uint8_t { next, break_loop, continue_loop, stop };

// The piece being evaluated, for the error text.
enum class AtKind : std::uint8_t { none, node, pipeline, command, operand };

// The kind tells describe_piece which type to cast the untyped pointer back to, so the fields must
// be set together, as the at overloads do. pos is a byte offset into the tree's text.
struct At {
  AtKind kind = AtKind::none;
  const void* piece = nullptr;
  std::size_t pos = 0;
};

struct Variable {
  // vars_.resize needs a default constructor to compile, even though it is only used here to
  // shrink the stack.
  Variable() = default;
  Variable(std::string_view n, const Value& v) : name(n), value(v) {}
  // A view, not a copy: the names come from the tree or from a literal and must outlive the entry.
  std::string_view name;
  Value value;
};

// A value a statement holds while its body runs (a with's data, a range element, a called
// template's data). It lives on a side stack rather than in the native frame, which deep
// recursion must keep small; references to it stay valid while inner statements push theirs.
class HeldValue {
 public:
  explicit HeldValue(std::deque<Value>& stack) : stack_(stack), value_(&stack.emplace_back()) {}
  // Pops whatever is on top, so holders must be destroyed in reverse order of creation. Local
  // variables give that order, and copying is deleted because a copy would pop a second time.
  ~HeldValue() { stack_.pop_back(); }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;

  // Constness covers the handle, not the value, so a const HeldValue can still be passed as the
  // out parameter of eval_pipeline.
  Value& operator*() const { return *value_; }
  Value* operator->() const { return value_; }

 private:
  std::deque<Value>& stack_;
  Value* value_;
};

class Executor {
 public:
  // Tree, sink and options are kept by reference and must outlive the executor.
  Executor(const Tree& tree, Sink& sink, const ExecOptions& options)
      : tree_(tree), sink_(sink), options_(options), stack_(options.stack_bottom) {}

  std::string run();

 private:
  Flow walk_list(const List& list, const Value& dot);
  Flow walk_node(const Node& node, const Value& dot);
  Flow walk_action(const Node& node, const Value& dot);
  Flow walk_if_or_with(const Node& node, const Value& dot);
  Flow walk_range(const Node& node, const Value& dot);
  Flow walk_template(const Node& node, const Value& dot);
  Flow enter(const Node& node, const List& list, const Value& dot);
  // Error paths, kept out of the recursive frames above.
  Flow nesting_exceeded(const Node& node);
  bool nesting_exceeded(const Pipeline& pipe);
  Flow template_not_defined(const Node& node);
  Flow template_depth_exceeded();
  Flow cannot_range(const Value& value, bool two_variables);

  bool eval_pipeline(const Pipeline* pipe, const Value& dot, Value& out);
  bool eval_command(const Command& cmd, const Value& dot, const Value* piped, Value& out);
  bool eval_arg(const Operand& arg, const Value& dot, Value& out);
  bool eval_field(const Operand& field, const Value& dot, Value& out);
  bool eval_chain(const Operand& chain, const Value& dot, Value& out);
  bool eval_variable(const Operand& var, const Command* cmd, const Value* piped, Value& out);
  bool eval_field_chain(const Value& receiver, const std::vector<std::string_view>& fields,
                        Value& out);
  bool eval_function(const Operand& ident, const Command* cmd, std::span<const Operand> args,
                     const Value& dot, const Value* piped, Value& out);
  bool eval_and_or(bool is_or, std::span<const Operand> args, const Value& dot, const Value* piped,
                   Value& out);
  bool prepare_arg(ParamKind kind, const Operand& arg, const Value& dot, Value& out);
  bool prepare_value(ParamKind kind, const Value& piped, Value& out);
  bool not_a_function(const Command& cmd, const Value* piped);
  Variable* find_variable(std::string_view name);
  bool lookup_variable(std::string_view name, Value& out);
  bool assign_variable(std::string_view name, const Value& value);
  void print_value(const Value& v);
  bool step();
  bool fail(std::string_view message);
  Flow stop(std::string_view message) {
    fail(message);
    return Flow::stop;
  }
  std::string describe_piece() const;

  // These overloads store only a pointer and an offset, so they cost little on the normal path;
  // the piece is rendered to text only when fail runs.
  void at(const Node& node) { at_ = {AtKind::node, &node, node.pos}; }
  void at(const Pipeline& pipe) { at_ = {AtKind::pipeline, &pipe, pipe.pos}; }
  void at(const Command& cmd) { at_ = {AtKind::command, &cmd, cmd.pos}; }
  void at(const Operand& arg) { at_ = {AtKind::operand, &arg, arg.pos}; }

  const Tree& tree_;
  Sink& sink_;
  const ExecOptions& options_;
  StackLimit stack_;
  std::string_view template_name_;  // the template executing
  At at_;
  // One stack for all scopes. Statements remember its size and shrink back to it when they finish,
  // which ends the scope of what was declared inside.
  std::vector<Variable> vars_;
  std::deque<Value> held_;
  std::size_t vars_base_ = 0;  // the executing template's variables start here
  std::uint64_t steps_ = 0;
  int template_depth_ = 0;
  // Empty until the first failure; run returns it as the outcome.
  std::string error_;
};

std::string Executor::run() {
  const auto page = tree_.templates.find(tree_.name);
  if (page == tree_.templates.end()) {
    return "template: " + quote(tree_.name) + " is an incomplete or empty template";
  }
  // A view of the map's key, which lasts as long as the tree.
  template_name_ = page->first;
  const Value data;  // the empty data
  vars_.push_back({"$", data});
  // The returned Flow can be ignored, because a stop has already left its text in error_.
  walk_list(page->second, data);
  return std::move(error_);
}

Flow Executor::walk_list(const List& list, const Value& dot) {
  for (const Node& node : list) {
    const Flow flow = walk_node(node, dot);
    if (flow != Flow::next) return flow;
  }
  return Flow::next;
}

Flow Executor::walk_node(const Node& node, const Value& dot) {
  // Set before step, so that a budget or closed-output error names this node.
  at(node);
  if (!step()) return Flow::stop;
  switch (node.kind) {
    case NodeKind::text:
      sink_.write(node.text);
      return Flow::next;
    case NodeKind::action:
      return walk_action(node, dot);
    case NodeKind::if_:
    case NodeKind::with:
      return walk_if_or_with(node, dot);
    case NodeKind::range:
      return walk_range(node, dot);
    case NodeKind::template_call:
      return walk_template(node, dot);
    case NodeKind::break_:
      return Flow::break_loop;
    case NodeKind::continue_:
      return Flow::continue_loop;
  }
  return Flow::next;
}

// Runs the body `list` of the statement `node`. Every cycle of statement recursion passes
// here, so this is where the stack's room is checked.
Flow Executor::enter(const Node& node, const List& list, const Value& dot) {
  if (!stack_.has_room()) return nesting_exceeded(node);
  return walk_list(list, dot);
}

// Variables declared here are not removed on return: later nodes of the same list must see them.
// The enclosing statement or template call trims them.
[[gnu::noinline]] Flow Executor::walk_action(const Node& node, const Value& dot) {
  Value value;
  if (!eval_pipeline(node.pipeline.get(), dot, value)) return Flow::stop;
  // An action that declares or assigns variables prints nothing.
  if (node.pipeline->decl.empty()) {
    at(node);
    print_value(value);
  }
  return Flow::next;
}

[[gnu::noinline]] Flow Executor::walk_if_or_with(const Node& node, const Value& dot) {
  // Taken before the pipeline runs, so a variable declared in the condition is visible in both
  // branches and gone afterwards. The early return on failure skips the trimming, since stop ends
  // the whole execution.
  const std::size_t mark = vars_.size();
  const HeldValue value(held_);
  if (!eval_pipeline(node.pipeline.get(), dot, *value)) return Flow::stop;
  Flow flow = Flow::next;
  if (is_true(*value)) {
    // A with body gets the tested value as its dot, by reference into the held stack; an if body
    // and either else branch keep the outer dot.
    flow = enter(node, node.list, node.kind == NodeKind::with ? *value : dot);
  } else if (node.has_else) {
    flow = enter(node, node.else_list, dot);
  }
  vars_.resize(mark);
  return flow;
}

[[gnu::noinline]] Flow Executor::walk_range(const Node& node, const Value& dot) {
  at(node);
  const std::size_t mark = vars_.size();
  const Pipeline& pipe = *node.pipeline;
  const HeldValue value(held_);
  if (!eval_pipeline(&pipe, dot, *value)) return Flow::stop;
  if (value->kind != Kind::integer) {
    // Nothing to iterate over runs the else branch; anything else cannot be iterated.
    if (value->kind != Kind::no_value) return cannot_range(*value, false);
    const Flow flow = node.has_else ? enter(node, node.else_list, dot) : Flow::next;
    vars_.resize(mark);
    return flow;
  }
  // Checked after evaluation, so the message can include the value.
  if (pipe.decl.size() > 1) return cannot_range(*value, true);
  const std::int64_t count = value->integer;
  // Includes the loop variable that eval_pipeline has just pushed. Shrinking to this mark after
  // each round drops the body's own variables and keeps that one.
  const std::size_t body_mark = vars_.size();
  const HeldValue element(held_);
  element->kind = Kind::integer;
  for (std::int64_t i = 0; i < count; ++i) {
    at(node);
    // Each round counts as a step of its own, so a huge count with an empty body still uses up the
    // budget and gives the event loop its turns.
    if (!step()) return Flow::stop;
    element->integer = i;
    if (!pipe.decl.empty()) {
      if (pipe.is_assign) {
        // An assigning range updates an existing variable, which keeps its last value after the
        // loop. With a count of 3 it gets 3 from the pipeline, then 0, 1 and 2.
        if (!assign_variable(pipe.decl[0], *element)) return Flow::stop;
      } else {
        // The top entry is the loop variable, because the body's variables were trimmed after the
        // previous round. It held the count until now and is overwritten before the body runs.
        vars_.back().value = *element;
      }
    }
    const Flow flow = enter(node, node.list, *element);
    vars_.resize(body_mark);
    if (flow == Flow::stop) return Flow::stop;
    // continue_loop needs no case of its own: it has cut the body short and the loop simply goes
    // on.
    if (flow == Flow::break_loop) break;
  }
  Flow flow = Flow::next;
  // Zero and negative counts run the else branch. Leaving a loop early by break does not, since
  // the count was positive.
  if (count <= 0 && node.has_else) flow = enter(node, node.else_list, dot);
  vars_.resize(mark);
  return flow;
}

[[gnu::noinline]] Flow Executor::walk_template(const Node& node, const Value& dot) {
  at(node);
  const auto target = tree_.templates.find(node.name);
  // The target and the depth are checked before the argument is evaluated, so a failing call has
  // no effects from its pipeline.
  if (target == tree_.templates.end()) return template_not_defined(node);
  if (template_depth_ >= kMaxTemplateDepth) return template_depth_exceeded();
  const HeldValue new_dot(held_);
  // Evaluated while the caller's variables are still visible; a call without a pipeline passes the
  // empty value.
  if (!eval_pipeline(node.pipeline.get(), dot, *new_dot)) return Flow::stop;
  // The called template sees its data as $ and none of the caller's variables.
  const std::string_view caller_name = template_name_;
  const std::size_t caller_base = vars_base_;
  template_name_ = target->first;
  // find_variable stops at this base, which is what hides the caller's variables from the called
  // template.
  vars_base_ = vars_.size();
  vars_.emplace_back("$", *new_dot);
  ++template_depth_;
  const Flow flow = enter(node, target->second, *new_dot);
  --template_depth_;
  // Must come before the base is restored: shrinking to the caller's base would delete the
  // caller's own variables.
  vars_.resize(vars_base_);
  vars_base_ = caller_base;
  template_name_ = caller_name;
  // A break or continue ends at the template boundary and cannot affect a loop in the caller.
  return flow == Flow::stop ? Flow::stop : Flow::next;
}

// Only pages far past the other limits get here: deep calls, each deep in control structures.
[[gnu::noinline, gnu::cold]] Flow Executor::nesting_exceeded(const Node& node) {
  at(node);
  return stop("exceeded maximum nesting depth");
}

[[gnu::noinline, gnu::cold]] bool Executor::nesting_exceeded(const Pipeline& pipe) {
  at(pipe);
  return fail("exceeded maximum nesting depth");
}

[[gnu::noinline, gnu::cold]] Flow Executor::template_not_defined(const Node& node) {
  return stop("template " + quote(node.name) + " not defined");
}

[[gnu::noinline, gnu::cold]] Flow Executor::template_depth_exceeded() {
  return stop("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
}

// Does not set at_, so the error names the piece the pipeline evaluated last.
[[gnu::noinline, gnu::cold]] Flow Executor::cannot_range(const Value& value, bool two_variables) {
  std::string text;
  append_value(text, value);
  if (two_variables) return stop("can't use " + text + " to iterate over more than one variable");
  return stop("range can't iterate over " + text);
}

[[gnu::noinline]] bool Executor::eval_pipeline(const Pipeline* pipe, const Value& dot, Value& out) {
  if (pipe == nullptr) {
    out = Value{};
    return true;
  }
  // Parenthesised pipelines recurse through here, also below the deepest statement.
  if (!stack_.has_room()) return nesting_exceeded(*pipe);
  at(*pipe);
  // Results are built in locals and moved to out at the end, so a failed pipeline leaves out
  // untouched.
  Value result;
  for (std::size_t i = 0; i < pipe->cmds.size(); ++i) {
    // Each command receives the previous one's result as its last argument.
    Value next;
    if (!eval_command(pipe->cmds[i], dot, i > 0 ? &result : nullptr, next)) return false;
    result = std::move(next);
  }
  // Declared only after all commands have run, so a pipeline that redeclares a name still reads
  // the outer variable. The value also goes to out, which lets if and with test what they declare.
  for (const std::string_view name : pipe->decl) {
    if (pipe->is_assign) {
      if (!assign_variable(name, result)) return false;
    } else {
      vars_.push_back({name, result});
    }
  }
  out = std::move(result);
  return true;
}

// Returns true when the command is a lone operand. args[0] is that operand itself, so a size above
// 1 means arguments were written after it.
bool Executor::not_a_function(const Command& cmd, const Value* piped) {
  if (cmd.args.size() > 1 || piped != nullptr) {
    return fail("can't give argument to non-function " + render(cmd.args[0]));
  }
  return true;
}

bool Executor::eval_command(const Command& cmd, const Value& dot, const Value* piped, Value& out) {
  const Operand& first = cmd.args[0];
  // Needs at least one operand in the command; with none, the size would wrap around.
  const std::span<const Operand> args(cmd.args.data() + 1, cmd.args.size() - 1);
  switch (first.kind) {
    case OperandKind::field:
    case OperandKind::chain:
      // A field takes no arguments; on the empty data it is simply nothing, arguments or not.
      return first.kind == OperandKind::field ? eval_field(first, dot, out)
                                              : eval_chain(first, dot, out);
    case OperandKind::function:
      return eval_function(first, &cmd, args, dot, piped, out);
    case OperandKind::pipeline:
      return not_a_function(cmd, piped) && eval_pipeline(first.pipeline.get(), dot, out);
    case OperandKind::variable:
      return eval_variable(first, &cmd, piped, out);
    default:
      break;
  }
  at(first);
  if (!not_a_function(cmd, piped)) return false;
  switch (first.kind) {
    case OperandKind::dot:
      out = dot;
      return true;
    case OperandKind::nil:
      // nil is refused only as a command of its own; eval_arg accepts it as an argument.
      return fail("nil is not a command");
    default:
      out = first.constant;
      return true;
  }
}

// Evaluates an operand in argument position, where it can have no arguments of its own. The null
// command passed on below tells eval_variable and eval_function so, and a function named here is
// called with none.
bool Executor::eval_arg(const Operand& arg, const Value& dot, Value& out) {
  at(arg);
  switch (arg.kind) {
    case OperandKind::dot:
      out = dot;
      return true;
    case OperandKind::nil:
      out = Value::nil_value();
      return true;
    case OperandKind::constant:
      out = arg.constant;
      return true;
    case OperandKind::field:
      return eval_field(arg, dot, out);
    case OperandKind::chain:
      return eval_chain(arg, dot, out);
    case OperandKind::variable:
      return eval_variable(arg, nullptr, nullptr, out);
    case OperandKind::function:
      return eval_function(arg, nullptr, {}, dot, nullptr, out);
    case OperandKind::pipeline:
      return eval_pipeline(arg.pipeline.get(), dot, out);
  }
  return false;
}

bool Executor::eval_field(const Operand& field, const Value& dot, Value& out) {
  at(field);
  return eval_field_chain(dot, field.fields, out);
}

bool Executor::eval_chain(const Operand& chain, const Value& dot, Value& out) {
  at(chain);
  Value receiver;
  if (!eval_arg(*chain.inner, dot, receiver)) return false;
  // Set again because evaluating the inner operand moved at_.
  at(chain);
  return eval_field_chain(receiver, chain.fields, out);
}

bool Executor::eval_variable(const Operand& var, const Command* cmd, const Value* piped,
                             Value& out) {
  at(var);
  Value value;
  if (!lookup_variable(var.text, value)) return false;
  if (var.fields.empty()) {
    // Only a bare variable used as a command is checked for arguments; with fields the result
    // comes from eval_field_chain.
    if (cmd != nullptr && !not_a_function(*cmd, piped)) return false;
    out = std::move(value);
    return true;
  }
  return eval_field_chain(value, var.fields, out);
}

bool Executor::eval_field_chain(const Value& receiver, const std::vector<std::string_view>& fields,
                                Value& out) {
  // The only data a page ever has is the empty data, whose fields are all nothing.
  if (receiver.kind == Kind::no_value) {
    out = Value{};
    return true;
  }
  // The list must not be empty here. Only the first field is named, as the lookup fails there.
  return fail("can't evaluate field " + std::string(fields[0]) + " in type " +
              std::string(type_name(receiver)));
}

bool Executor::prepare_arg(ParamKind kind, const Operand& arg, const Value& dot, Value& out) {
  // Literals are checked before evaluation so that the error can quote them; values known only at
  // run time are checked in prepare_value.
  if (kind == ParamKind::string) {
    if (arg.kind == OperandKind::nil) {
      at(arg);
      return fail("cannot assign nil to string");
    }
    if (arg.kind == OperandKind::constant) {
      at(arg);
      if (arg.constant.kind != Kind::string) return fail("expected string; found " + render(arg));
      out = arg.constant;
      return true;
    }
  }
  if (!eval_arg(arg, dot, out)) return false;
  // The copy keeps the input separate from out, which prepare_value writes.
  return prepare_value(kind, Value(out), out);
}

// Fits a value to its parameter kind, for written and piped arguments alike. A value parameter
// turns nil into the empty value, an any parameter turns the empty value into nil, and a string
// parameter refuses both.
bool Executor::prepare_value(ParamKind kind, const Value& value, Value& out) {
  switch (kind) {
    case ParamKind::value:
      out = value.kind == Kind::nil ? Value{} : value;
      return true;
    case ParamKind::any:
      out = value.kind == Kind::no_value ? Value::nil_value() : value;
      return true;
    case ParamKind::string:
      if (is_nothing(value)) {
        return fail("invalid value; expected string");
      }
      if (value.kind != Kind::string) {
        return fail("wrong type for value; expected string; got " + std::string(type_name(value)));
      }
      out = value;
      return true;
  }
  return false;
}

bool Executor::eval_function(const Operand& ident, const Command* cmd,
                             std::span<const Operand> args, const Value& dot, const Value* piped,
                             Value& out) {
  at(ident);
  const BuiltinInfo& info = builtin_info(ident.function);
  // The piped value counts as an argument, so a function fixed at two accepts one written argument
  // plus a piped one.
  const std::size_t num_in = args.size() + (piped != nullptr ? 1 : 0);
  if (info.variadic ? num_in < info.fixed : num_in != info.fixed) {
    const std::size_t got = info.variadic ? args.size() : num_in;
    return fail("wrong number of args for " + std::string(info.name) + ": want " +
                (info.variadic ? "at least " : "") + std::to_string(info.fixed) + " got " +
                std::to_string(got));
  }
  // Branches off before the arguments are evaluated, because these two must leave the rest
  // unevaluated once one decides.
  if (info.id == Builtin::and_ || info.id == Builtin::or_) {
    return eval_and_or(info.id == Builtin::or_, args, dot, piped, out);
  }
  std::vector<Value> argv(num_in);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!prepare_arg(i == 0 ? info.first : info.rest, args[i], dot, argv[i])) return false;
  }
  // The piped value takes the last slot: after two written arguments it is argv[2]. It uses the
  // first parameter's kind only when it is the sole argument.
  if (piped != nullptr &&
      !prepare_value(num_in == 1 ? info.first : info.rest, *piped, argv[num_in - 1])) {
    return false;
  }
  const std::string callee =
      info.id == Builtin::call && !args.empty() ? render(args[0]) : std::string();
  std::string error;
  if (!call_builtin(info.id, argv, callee, out, error)) {
    // Evaluating the arguments moved at_, so it is set back to the whole command, or to the bare
    // name when the function was itself an argument.
    if (cmd != nullptr) {
      at(*cmd);
    } else {
      at(ident);
    }
    return fail("error calling " + std::string(info.name) + ": " + error);
  }
  return true;
}

bool Executor::eval_and_or(bool is_or, std::span<const Operand> args, const Value& dot,
                           const Value* piped, Value& out) {
  // Left to right, stopping at the first argument that decides; that argument is the result.
  Value value;
  for (const Operand& arg : args) {
    if (!prepare_arg(ParamKind::value, arg, dot, value)) return false;
    // For or, the first true argument decides; for and, the first false one. If none does, the
    // result is the piped value when there is one, otherwise the last argument.
    if (is_true(value) == is_or) {
      out = std::move(value);
      return true;
    }
  }
  if (piped != nullptr) return prepare_value(ParamKind::value, *piped, out);
  out = std::move(value);
  return true;
}

// The innermost visible variable of that name, or null.
Variable* Executor::find_variable(std::string_view name) {
  // Searching from the top makes an inner declaration shadow an outer one of the same name. The
  // returned pointer is valid only until vars_ next grows, so callers use it at once.
  for (std::size_t i = vars_.size(); i > vars_base_; --i)
    if (vars_[i - 1].name == name) return &vars_[i - 1];
  return nullptr;
}

bool Executor::lookup_variable(std::string_view name, Value& out) {
  Variable* var = find_variable(name);
  if (!var) return fail("undefined variable: " + std::string(name));
  out = var->value;
  return true;
}

bool Executor::assign_variable(std::string_view name, const Value& value) {
  Variable* var = find_variable(name);
  if (!var) return fail("undefined variable: " + std::string(name));
  // Changes the entry where it stands, so an assignment inside a body outlasts that body when the
  // variable was declared outside it.
  var->value = value;
  return true;
}

// Strings go to the sink without a copy, and empty ones cause no write. Keeping this function out
// of line keeps its buffer out of the recursive frames.
[[gnu::noinline]] void Executor::print_value(const Value& v) {
  if (v.kind == Kind::string) {
    if (!v.text.empty()) sink_.write(v.text);
    return;
  }
  char buf[kScalarTextMax];
  sink_.write({buf, format_scalar(v, buf)});
}

// Counts nodes and range rounds, not pipeline work. A range over 3 with a single text node inside
// takes 1 + 3 * 2 = 7 steps.
bool Executor::step() {
  ++steps_;
  if (steps_ % kYieldEvery == 0) {
    if (sink_.closed()) return fail("output closed");
    if (options_.yield != nullptr) options_.yield();
  }
  // Zero means no limit. With a limit of 10, ten steps pass and the eleventh fails.
  if (options_.max_steps != 0 && steps_ > options_.max_steps) {
    return fail("execution step budget exceeded");
  }
  return true;
}

std::string Executor::describe_piece() const {
  switch (at_.kind) {
    case AtKind::node:
      return render(*static_cast<const Node*>(at_.piece));
    case AtKind::pipeline:
      return render(*static_cast<const Pipeline*>(at_.piece));
    case AtKind::command:
      return render(*static_cast<const Command*>(at_.piece));
    case AtKind::operand:
      return render(*static_cast<const Operand*>(at_.piece));
    case AtKind::none:
      break;
  }
  return {};
}

[[gnu::noinline, gnu::cold]] bool Executor::fail(std::string_view message) {
  // The first error wins, so a later failure while unwinding cannot replace it. The result is
  // always false, which lets callers return the call directly.
  if (!error_.empty()) return false;
  error_ = "template: ";
  if (at_.kind == AtKind::none) {
    error_ += template_name_;
  } else {
    const std::string_view before = tree_.text.substr(0, at_.pos);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column =
        line_start == std::string_view::npos ? at_.pos : at_.pos - line_start - 1;
    error_ += tree_.name + ":" + std::to_string(line) + ":" + std::to_string(column) +
              ": executing " + quote(template_name_) + " at <" + describe_piece() + ">";
  }
  error_ += ": ";
  error_ += message;
  return false;
}

}  // namespace

std::string execute_tree(const Tree& tree, Sink& sink, const ExecOptions& options) {
  // A fresh executor for each call, so no variables, step count or error carry over between runs.
  return Executor(tree, sink, options).run();
}

}  // namespace tmpl
