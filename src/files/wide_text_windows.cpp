/*
 * Converts in two calls each way, one that measures and one that fills a string of that size. Into
 * UTF-16 the conversion is strict and bad input gives nullopt; the other way, a failed measurement
 * gives an empty string. System messages are fetched as UTF-16 and leave through the same
 * conversion.
 */
#include <windows.h>

#include "files/wide_text_windows.h"

namespace files {

std::optional<std::wstring> to_utf16(std::string_view utf8) {
  // MultiByteToWideChar fails on a zero length, which would make empty text look like invalid
  // UTF-8.
  if (utf8.empty()) return std::wstring();
  const int in = int(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(size_t(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide.data(), n) != n)
    return std::nullopt;
  return wide;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  const int in = int(utf16.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string system_message(std::uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view message(text, n);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.remove_suffix(1);
  std::string result = message.empty() ? "error " + std::to_string(code) : to_utf8(message);
  // FormatMessageW allocated this buffer and `message` points into it, so it is freed only after
  // `result` is built.
  if (text) ::LocalFree(text);
  return result;
}

}  // namespace files
