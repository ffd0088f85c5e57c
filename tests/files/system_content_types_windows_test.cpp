// The registry's content types: values written for made-up extensions under the user's own
// classes, which HKEY_CLASSES_ROOT merges, pass the overlay's rules when the system table is
// loaded. Each value is put back as it was afterwards; the answers checked are only those for
// our own extensions (and .js, which ours hides), so whatever else the registry holds does not
// matter.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/content_types.h"

namespace {

using files::load_system_content_types;
using files::lookup_content_type;

constexpr const wchar_t* kProbeKey = L"Software\\Classes\\.talvoraprobe";

// Whose classes show in HKEY_CLASSES_ROOT: the user's, as Windows documents the merged view.
// Wine 8 shows only the machine's there, so under it the machine's classes (of the test run's
// own prefix) take the values instead.
HKEY classes_owner() {
  HKEY probe;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kProbeKey, 0, nullptr, 0, KEY_READ, nullptr, &probe,
                        nullptr) != ERROR_SUCCESS)
    return HKEY_LOCAL_MACHINE;
  ::RegCloseKey(probe);
  HKEY seen;
  const bool merged =
      ::RegOpenKeyExW(HKEY_CLASSES_ROOT, L".talvoraprobe", 0, KEY_READ, &seen) == ERROR_SUCCESS;
  if (merged) ::RegCloseKey(seen);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kProbeKey);
  return merged ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Sets "Content Type" under <owner>\Software\Classes\<extension> for the life of the object: a
// key it created is deleted again, a value that was there before is restored.
class ClassContentType {
 public:
  ClassContentType(HKEY owner, const std::wstring& extension, DWORD kind, const void* data,
                   DWORD bytes)
      : owner_(owner), key_path_(L"Software\\Classes\\" + extension) {
    DWORD disposition = 0;
    if (::RegCreateKeyExW(owner_, key_path_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                          &key_, &disposition) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    created_key_ = disposition == REG_CREATED_NEW_KEY;
    if (!created_key_) save_old_value();
    written_ = ::RegSetValueExW(key_, kValue, 0, kind, static_cast<const BYTE*>(data), bytes) ==
               ERROR_SUCCESS;
  }
  static ClassContentType text(HKEY owner, const std::wstring& extension,
                               const std::wstring& type) {
    return ClassContentType(owner, extension, REG_SZ, type.c_str(),
                            DWORD((type.size() + 1) * sizeof(wchar_t)));
  }
  ClassContentType(const ClassContentType&) = delete;
  ClassContentType& operator=(const ClassContentType&) = delete;
  ~ClassContentType() {
    if (!key_) return;
    if (old_)
      ::RegSetValueExW(key_, kValue, 0, old_->kind, old_->bytes.data(), DWORD(old_->bytes.size()));
    else
      ::RegDeleteValueW(key_, kValue);
    ::RegCloseKey(key_);
    if (created_key_) ::RegDeleteKeyW(owner_, key_path_.c_str());
  }

  bool written() const { return written_; }

 private:
  static constexpr const wchar_t* kValue = L"Content Type";
  struct Saved {
    DWORD kind = 0;
    std::basic_string<BYTE> bytes;
  };

  void save_old_value() {
    DWORD kind = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key_, kValue, nullptr, &kind, nullptr, &size) != ERROR_SUCCESS) return;
    Saved saved{kind, std::basic_string<BYTE>(size, 0)};
    if (::RegQueryValueExW(key_, kValue, nullptr, &kind, saved.bytes.data(), &size) ==
        ERROR_SUCCESS)
      old_ = std::move(saved);
  }

  HKEY owner_;
  std::wstring key_path_;
  HKEY key_ = nullptr;
  bool created_key_ = false;
  bool written_ = false;
  std::optional<Saved> old_;
};

TEST(RegistryContentTypes, ClassesPassTheOverlaysRules) {
  const HKEY owner = classes_owner();
  const DWORD number = 7;
  ClassContentType values[] = {
      ClassContentType::text(owner, L".talvoratest", L"text/x-talvora"),
      ClassContentType::text(owner, L".talvoracharset", L"text/x-talvora; charset=latin1"),
      ClassContentType::text(owner, L".talvorapack", L"application/x-talvora-pack"),
      ClassContentType::text(owner, L".TalvoraCase", L"image/x-talvora"),
      ClassContentType::text(owner, L".talvorabad", L"not a media type"),
      ClassContentType::text(owner, L".talvoraempty", L""),
      ClassContentType(owner, L".talvoranumber", REG_DWORD, &number, sizeof number),
      // Scripts served as plain text would be refused as modules and workers.
      ClassContentType::text(owner, L".js", L"text/plain"),
  };
  for (const ClassContentType& value : values) ASSERT_TRUE(value.written());

  const files::ContentTypeTable table = load_system_content_types();
  struct Case {
    const char* extension;
    std::optional<std::string_view> type;
  } cases[] = {
      {".talvoratest", "text/x-talvora; charset=utf-8"},
      {".talvoracharset", "text/x-talvora; charset=latin1"},
      {".talvorapack", "application/x-talvora-pack"},
      {".TalvoraCase", "image/x-talvora"},
      {".talvoracase", "image/x-talvora"},
      {".talvorabad", std::nullopt},
      {".talvoraempty", std::nullopt},
      {".talvoranumber", std::nullopt},
      // The machine's own value for .js is hidden by ours, so the built-in entry stands.
      {".js", "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lookup_content_type(table, c.extension), c.type) << c.extension;
}

}  // namespace
