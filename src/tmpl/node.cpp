// Renders parse-tree pieces back to text for execution errors, in a normalised spelling.
#include "tmpl/node.h"

#include "tmpl/escape.h"

namespace tmpl {
namespace {

// Declared ahead because the overloads call each other: a command may hold a pipeline, which holds
// commands again. All of them append to the same string.
void write(std::string& out, const Pipeline& pipeline);
void write(std::string& out, const Operand& operand);
void write(std::string& out, const List& list);
void write(std::string& out, const Node& node);

// Names are stored without dots, so each gets one back: A and B give .A.B. An empty list adds
// nothing, which leaves a plain variable as its bare name.
void write_fields(std::string& out, const std::vector<std::string_view>& fields) {
  for (const std::string_view field : fields) {
    out += '.';
    out += field;
  }
}

void write(std::string& out, const Command& command) {
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    if (i > 0) out += ' ';
    const Operand& arg = command.args[i];
    // The parentheses are added here because the pipeline overload writes none; an action's own
    // pipeline must appear bare.
    if (arg.kind == OperandKind::pipeline) {
      out += '(';
      write(out, *arg.pipeline);
      out += ')';
    } else {
      write(out, arg);
    }
  }
}

void write(std::string& out, const Operand& operand) {
  switch (operand.kind) {
    case OperandKind::dot:
      out += '.';
      break;
    case OperandKind::nil:
      out += "nil";
      break;
    // The source spelling is used, not the converted value, so 0x10 is not shown as 16.
    case OperandKind::constant:
    case OperandKind::function:
      out += operand.text;
      break;
    case OperandKind::field:
      write_fields(out, operand.fields);
      break;
    case OperandKind::variable:
      out += operand.text;
      write_fields(out, operand.fields);
      break;
    case OperandKind::pipeline:
      write(out, *operand.pipeline);
      break;
    case OperandKind::chain:
      // Without parentheses the fields would seem to belong to the last argument: (index .X
      // 0).Name would read as index .X 0.Name.
      if (operand.inner->kind == OperandKind::pipeline) {
        out += '(';
        write(out, *operand.inner);
        out += ')';
      } else {
        write(out, *operand.inner);
      }
      write_fields(out, operand.fields);
      break;
  }
}

void write(std::string& out, const Pipeline& pipeline) {
  if (!pipeline.decl.empty()) {
    for (std::size_t i = 0; i < pipeline.decl.size(); ++i) {
      if (i > 0) out += ", ";
      out += pipeline.decl[i];
    }
    // Reached only with variables present, as in $i, $v := .Items; otherwise is_assign has no
    // effect on the text.
    out += pipeline.is_assign ? " = " : " := ";
  }
  for (std::size_t i = 0; i < pipeline.cmds.size(); ++i) {
    if (i > 0) out += " | ";
    write(out, pipeline.cmds[i]);
  }
}

void write(std::string& out, const List& list) {
  for (const Node& node : list) write(out, node);
}

// Shared by if, range and with, which differ only in the word. The node must have a pipeline, as
// it is dereferenced unchecked.
void write_branch(std::string& out, std::string_view word, const Node& node) {
  out += "{{";
  out += word;
  out += ' ';
  write(out, *node.pipeline);
  out += "}}";
  write(out, node.list);
  // Tests the flag, not the list, so an else with an empty body is still shown.
  if (node.has_else) {
    out += "{{else}}";
    write(out, node.else_list);
  }
  out += "{{end}}";
}

void write(std::string& out, const Node& node) {
  switch (node.kind) {
    case NodeKind::text:
      out += node.text;
      break;
    case NodeKind::action:
      out += "{{";
      write(out, *node.pipeline);
      out += "}}";
      break;
    case NodeKind::if_:
      write_branch(out, "if", node);
      break;
    case NodeKind::range:
      write_branch(out, "range", node);
      break;
    case NodeKind::with:
      write_branch(out, "with", node);
      break;
    case NodeKind::template_call:
      out += "{{template ";
      append_quoted(out, node.name);
      // The pipeline is optional only for a template call, so this is the one case that tests for
      // null.
      if (node.pipeline) {
        out += ' ';
        write(out, *node.pipeline);
      }
      out += "}}";
      break;
    case NodeKind::break_:
      out += "{{break}}";
      break;
    case NodeKind::continue_:
      out += "{{continue}}";
      break;
  }
}

// The type of the piece picks the write overload, so every public render below starts from an
// empty string and shares this body.
template <typename T>
std::string render_piece(const T& piece) {
  std::string out;
  write(out, piece);
  return out;
}

}  // namespace

std::string render(const Node& node) {
  return render_piece(node);
}
std::string render(const Pipeline& pipeline) {
  return render_piece(pipeline);
}
std::string render(const Command& command) {
  return render_piece(command);
}
std::string render(const Operand& operand) {
  return render_piece(operand);
}

}  // namespace tmpl
