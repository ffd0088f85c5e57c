/*
 * Checks that joining a folder and a name gives one lexically cleaned path, and that ".." is found
 * only as a whole element. A fixed table pins chosen joins, then a plain element-by-element
 * cleaner acts as the reference for a sweep of short names. No file is opened, so the paths need
 * not exist.
 */
#include "files/file_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(FilePath, JoinsAndCleans) {
  struct Case {
    std::string_view folder, name, expected;
  };
  // The name may climb out of the folder: "templates" with "a/../../b" loses "a", then
  // "templates", and leaves "b". The last case gives explicit lengths (9 + 1 + 3 = 13) because a
  // length taken from the literal would stop at the zero byte.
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

// Lexical cleaning written plainly, element by element, for comparison.
std::string cleaned(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string> kept;
  while (!path.empty()) {
    const size_t end = std::min(path.find('/'), path.size());
    const std::string element(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels only a real name before it. In "templates/../../b" the first removes
      // "templates", the second finds nothing and is kept, giving "../b"; a rooted path drops it
      // instead.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  return out.empty() ? "." : out;
}

// Every name of up to five bytes from "a", "." and "/", under folders clean and not: whether
// joined at once or cleaned element by element, the answer is the plain cleaning's.
TEST(FilePath, EveryShortNameCleansAsElementByElement) {
  const std::string_view folders[] = {"templates", "/srv/x", "", ".", "a/", "/", "..", "a//b"};
  std::vector<std::string> names = {""};
  // Each pass extends only the names of the previous length, so `end` is fixed before the vector
  // grows. The result is 1 + 3 + 9 + 27 + 81 + 243 = 364 names.
  for (size_t start = 0, length = 1; length <= 5; ++length) {
    const size_t end = names.size();
    for (size_t i = start; i < end; ++i)
      for (char c : {'a', '.', '/'}) names.push_back(names[i] + c);
    start = end;
  }
  for (std::string_view folder : folders) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(folder) + " + " + name);
      // An empty folder still gets the slash, so "" with "a" is expected to be "/a", while an
      // empty name adds none.
      const std::string joined =
          name.empty() ? std::string(folder) : std::string(folder) + "/" + name;
      EXPECT_EQ(files::FilePath(folder, name).view(), cleaned(joined));
    }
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
