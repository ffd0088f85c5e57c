// The answer each failure to open a file stands for, by the system's code.
#include <windows.h>

#include "files/open_errors_windows.h"

namespace files {

OpenFailure open_failure(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:  // a leading part is a file, as ENOTDIR
    case ERROR_INVALID_DRIVE:
    case ERROR_DELETE_PENDING:  // deleted, gone once its last handle closes
      return OpenFailure::missing;
    case ERROR_ACCESS_DENIED:
      return OpenFailure::denied;
    default:
      // A sharing violation among them: another program holds the file without sharing it,
      // which passes when it closes the file, so it is no refusal of access. So is a name the
      // system itself rejects (ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, and
      // ERROR_FILENAME_EXCED_RANGE for one longer than it allows), as POSIX systems answer
      // ENAMETOOLONG: the path rules have already turned away every name a URL path could use
      // to reach something else.
      return OpenFailure::failed;
  }
}

}  // namespace files
