// Runs a parsed page against the empty data, streaming its output into a sink.
#pragma once

#include <string>

#include "tmpl/node.h"
#include "tmpl/template.h"

namespace tmpl {

// Returns the error text "template: NAME:LINE:COL: executing \"NAME\" at <PIECE>: MESSAGE",
// or empty on success. Output written before an error stays written.
[[nodiscard]] std::string execute_tree(const Tree& tree, Sink& sink, const ExecOptions& options);

}  // namespace tmpl
