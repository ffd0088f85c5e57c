// Text between this server's UTF-8 and the UTF-16 of Windows' wide-character calls, and
// Windows' own wording of an error. Windows build only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// The UTF-16 form of `utf8`; none when it is not valid UTF-8, so a malformed name can never be
// read as some other name by a lenient conversion.
std::optional<std::wstring> to_utf16(std::string_view utf8);

std::string to_utf8(std::wstring_view utf16);

// The system's message for a GetLastError() code, without its line end; "error N" when the
// system has no message for it.
std::string system_message(std::uint32_t code);

}  // namespace files
