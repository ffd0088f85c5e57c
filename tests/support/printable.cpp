/*
 * Escapes bytes one at a time, leaving backslashes as they are.
 */
#include "support/printable.h"

#include <cstdio>

namespace testing_support {

std::string printable(std::string_view bytes) {
  std::string out;
  // Unsigned, so that 0xe9 prints as \xe9 and not as a sign-extended \xffffffe9.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace testing_support
