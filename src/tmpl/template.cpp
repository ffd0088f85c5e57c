// The engine's public entry points: parse a page into a Template, execute it into a Sink.
#include "tmpl/template.h"

#include "tmpl/exec.h"
#include "tmpl/node.h"
#include "tmpl/parser.h"

namespace tmpl {

Template::Template() = default;
Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

std::string parse(std::string_view name, std::string_view text, Template& out) {
  auto tree = std::make_unique<Tree>();
  tree->name = std::string(name);
  tree->text = text;
  std::string error = parse_page(*tree);
  if (error.empty()) out.tree_ = std::move(tree);
  return error;
}

std::string execute(const Template& t, Sink& sink, const ExecOptions& options) {
  if (!t.tree_) return "template: no page has been parsed";
  return execute_tree(*t.tree_, sink, options);
}

}  // namespace tmpl
