// The system's own words and line ends in what the real binary prints and answers. The
// Windows build takes them from Windows; these tests run it under Wine (a Linux driver
// cannot run it any other way), so they expect Wine's words, and Windows' are noted beside.
#pragma once

#include <string>
#include <string_view>

#include "support/server_process.h"

namespace app_texts {

struct SystemTexts {
  // Standard output is a text-mode stream on Windows, where the C runtime writes each line
  // feed as CR LF.
  std::string_view line_end;
  // bind's reason when another server holds the port.
  std::string_view port_taken;
  // Opening a page that is not there.
  std::string_view page_missing;
  // A directory in the page's place: opened, as the file responder opens one, and failing to
  // be read.
  std::string_view page_is_directory;
};

constexpr SystemTexts kLinux{"\n", "Address already in use",
                             "open templates/Talvora.html: No such file or directory",
                             "read templates/Talvora.html: Is a directory"};

// Windows: "Only one usage of each socket address (protocol/network address/port) is
// normally permitted." (WSAEADDRINUSE, which Microsoft documents for a bind to a port that an
// SO_EXCLUSIVEADDRUSE socket holds; Wine refuses it with WSAEACCES), "The system cannot find
// the file specified." and "Incorrect function." (ERROR_INVALID_FUNCTION, which Wine also
// gives for a read of a directory).
constexpr SystemTexts kWine{"\r\n", "Access denied.",
                            "open templates/Talvora.html: File not found.",
                            "read templates/Talvora.html: Invalid function."};

inline const SystemTexts& system_texts() {
  return testing_support::ServerCommand().windows() ? kWine : kLinux;
}

// `text` with each line feed as the system's standard output writes it.
inline std::string printed(std::string_view text) {
  const std::string_view line_end = system_texts().line_end;
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += line_end;
    else
      out += c;
  }
  return out;
}

}  // namespace app_texts
