// The system's own content types on Windows: the "Content Type" value of each extension's key
// in HKEY_CLASSES_ROOT, the merged view of the machine's classes and the user's own
// (HKEY_CURRENT_USER\Software\Classes).
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>

#include "files/content_types.h"
#include "files/wide_text_windows.h"

namespace files {

namespace {

// A key's name is at most 255 characters.
constexpr DWORD kKeyNameCapacity = 256;

// The extension key's "Content Type" string; none when it has no such string value.
std::optional<std::wstring> content_type_value(const wchar_t* extension) {
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_CLASSES_ROOT, extension, L"Content Type", RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = DWORD(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CLASSES_ROOT, extension, L"Content Type", RRF_RT_REG_SZ, nullptr,
                     value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // The value ends in its terminating zero (RegGetValueW adds one where it was stored without).
  value.resize(std::wcslen(value.c_str()));
  return value;
}

void overlay_registry_types(ContentTypeTable& table) {
  wchar_t name[kKeyNameCapacity];
  for (DWORD index = 0;; ++index) {
    DWORD length = kKeyNameCapacity;
    const LSTATUS status = ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &length, nullptr,
                                           nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return;  // ERROR_NO_MORE_ITEMS at the end
    if (length < 2 || name[0] != L'.') continue;
    if (std::optional<std::wstring> type = content_type_value(name))
      add_system_type(table, to_utf8(std::wstring_view(name, length)), to_utf8(*type));
  }
}

}  // namespace

ContentTypeTable load_system_content_types() {
  ContentTypeTable table = builtin_content_types();
  overlay_registry_types(table);
  return table;
}

}  // namespace files
