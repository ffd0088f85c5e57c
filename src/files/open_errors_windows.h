// What a failure to open a file on Windows means for the answer, by its GetLastError() code:
// the system's codes for a name it rejects differ between Windows and Wine, so the mapping is
// a function of the code alone and tested with the codes themselves. Windows build only.
#pragma once

#include <cstdint>

namespace files {

enum class OpenFailure : std::uint8_t {
  missing,  // nothing there to serve: 404
  denied,   // 403
  failed,   // anything else: 500
};

OpenFailure open_failure(std::uint32_t code);

}  // namespace files
