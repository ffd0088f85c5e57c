#include "files/file_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FilePath, JoinsAndCleans) {
  struct Case {
    std::string_view folder, name, expected;
  };
  const Case cases[] = {
      {"templates", "Talvora.js", "templates/Talvora.js"},
      {"templates", "", "templates"},
      {"templates", "sub//x", "templates/sub/x"},
      {"templates", "./a/./b/", "templates/a/b"},
      {"templates", "a/../b", "templates/b"},
      {"templates", "a/../../b", "b"},
      {"templates", "../../b", "../b"},
      {"/srv", "../../etc", "/etc"},
      {"", "", "."},
      {"a", "..", "."},
      {"templates", std::string_view("x\0y", 3), std::string_view("templates/x\0y", 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + std::string(c.name));
    files::FilePath p(c.folder, c.name);
    EXPECT_EQ(p.view(), c.expected);
    EXPECT_EQ(p.c_str()[p.view().size()], '\0');
  }
}

TEST(FilePath, LongPathsSpillToTheHeapIntact) {
  std::string name(5000, 'a');
  files::FilePath p("templates", name);
  EXPECT_EQ(p.view(), "templates/" + name);
}

TEST(FilePath, DotDotElementsSplitOnEitherSlash) {
  struct Case {
    std::string_view path;
    bool has;
  };
  const Case cases[] = {
      {"/templates/../x", true}, {"/templates/..\\x", true}, {"..", true},
      {"/a/b/..", true},         {"/a..b/..c", false},       {"/.../x", false},
      {"/a//..//b", true},       {"/%2e%2e/x", false},       {"", false},
      {"/a../../b", true},       {"/....", false},           {"\\..", true},
  };
  for (const Case& c : cases) EXPECT_EQ(files::has_dot_dot_element(c.path), c.has) << c.path;
}

}  // namespace
