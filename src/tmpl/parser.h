// Builds the parse tree of one page from its tokens.
#pragma once

#include <string>

#include "tmpl/node.h"

namespace tmpl {

// Parses `tree.text` as the page `tree.name`, adding its templates to `tree`. Returns the
// error text "template: NAME:LINE: MESSAGE", or empty on success.
[[nodiscard]] std::string parse_page(Tree& tree);

}  // namespace tmpl
