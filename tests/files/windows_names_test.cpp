// The Windows path rules: every element Windows would read specially is caught, wherever it
// stands in the path, and the plain names a game build uses are not.
#include "files/windows_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct Case {
  std::string_view path;
  bool special;
};

TEST(WindowsNames, ElementsWindowsReadsSpeciallyAreCaught) {
  const Case cases[] = {
      // Streams and drives.
      {"Talvora.js::$DATA", true},
      {"Talvora.js:hidden", true},
      {"C:", true},
      {"C:/Windows/win.ini", true},
      {"sub/a:b.txt", true},
      // A trailing dot or space, which Windows drops.
      {"index.html.", true},
      {"index.html ", true},
      {"Build./Talvora.wasm", true},
      {"Build /Talvora.wasm", true},
      {"...", true},
      // Reserved devices, in any case, with or without an extension, at any depth.
      {"CON", true},
      {"con", true},
      {"Prn", true},
      {"aux.js", true},
      {"NUL.tar.gz", true},
      {"nul .txt", true},
      {"COM1", true},
      {"com9.wasm", true},
      {"LPT1", true},
      {"lpt9", true},
      {"COM0", true},
      {"LPT\xC2\xB9", true},
      {"com\xC2\xB3.txt", true},
      {"Build/CON/index.html", true},
      {"a/b/aux", true},
      // A backslash, a separator on Windows, inside an element.
      {"Build\\Talvora.wasm", true},
      {"a/\\b", true},
      // Plain names, some close to the ones above.
      {"", false},
      {"index.html", false},
      {"Build/Talvora.wasm", false},
      {"TemplateData/style.css", false},
      {"CONSOLE.txt", false},
      {"icon", false},
      {"nul_", false},
      {"COM", false},
      {"COM10", false},
      {"LPTX", false},
      {"COM\xC2\xB4", false},
      {"auxiliary.js", false},
      {".hidden", false},
      {"a b.txt", false},
      {"a..b", false},
      {"dir//file", false},
      {"./file", false},
      {"../file", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files::has_windows_special_element(c.path), c.special) << '"' << c.path << '"';
}

}  // namespace
