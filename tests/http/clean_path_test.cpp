// Path cleaning: the canonical form and the allocation-free check that agrees with it.
#include "http/clean_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct CleanCase {
  const char* input;
  const char* clean;
};

const CleanCase kCleanCases[] = {
    // Already clean.
    {"/", "/"},
    {"/Talvora.js", "/Talvora.js"},
    {"/templates/", "/templates/"},
    {"/templates/sub/x.png", "/templates/sub/x.png"},
    // Empty and relative paths gain the root.
    {"", "/"},
    {"a", "/a"},
    {"a/b/", "/a/b/"},
    {".", "/"},
    {"..", "/"},
    // Repeated slashes collapse.
    {"//", "/"},
    {"///", "/"},
    {"//Talvora.js", "/Talvora.js"},
    {"/templates//x", "/templates/x"},
    {"/templates//", "/templates/"},
    // "." elements vanish.
    {"/./", "/"},
    {"/.", "/"},
    {"/templates/.", "/templates"},
    {"/templates/./", "/templates/"},
    {"/templates/./x", "/templates/x"},
    // ".." removes the element before it and stops at the root.
    {"/..", "/"},
    {"/../", "/"},
    {"/../../a", "/a"},
    {"/templates/../Talvora.js", "/Talvora.js"},
    {"/templates/..", "/"},
    {"/templates/../", "/"},
    {"/templates/./..", "/"},
    {"/a/b/..", "/a"},
    {"/a/b/../", "/a/"},
    {"/a/b/../../../c/", "/c/"},
    // Names that merely contain dots are names.
    {"/...", "/..."},
    {"/.a/..b/c..", "/.a/..b/c.."},
    {"/Talvora.audio.worklet.js", "/Talvora.audio.worklet.js"},
    // Escapes are not decoded: an encoded dot or slash is an ordinary character.
    {"/templates/%2E%2E/x", "/templates/%2E%2E/x"},
    {"/a%2F..%2Fb", "/a%2F..%2Fb"},
    {"//a%20b", "/a%20b"},
    {"/%2e/../x", "/x"},
    // Backslashes are not separators in URLs.
    {"/templates/..\\x", "/templates/..\\x"},
};

TEST(CleanPath, Table) {
  for (const CleanCase& c : kCleanCases) {
    EXPECT_EQ(http::clean_path(c.input), c.clean) << "input \"" << c.input << '"';
    EXPECT_EQ(http::is_clean_path(c.input), std::string(c.input) == c.clean)
        << "input \"" << c.input << '"';
  }
}

// Every string over the characters that matter, up to seven long: the quick check must agree
// with the cleaner, and cleaning must be idempotent with a clean result.
TEST(CleanPath, QuickCheckAgreesWithCleanerOnAllShortPaths) {
  const char alphabet[] = {'/', '.', 'a', '%'};
  std::vector<std::string> level = {""};
  for (int length = 0; length <= 7; ++length) {
    std::vector<std::string> next;
    for (const std::string& p : level) {
      std::string clean = http::clean_path(p);
      ASSERT_EQ(http::is_clean_path(p), clean == p) << "path \"" << p << '"';
      ASSERT_TRUE(http::is_clean_path(clean)) << "path \"" << p << "\" cleaned to " << clean;
      ASSERT_EQ(http::clean_path(clean), clean) << "path \"" << p << '"';
      for (char c : alphabet) next.push_back(p + c);
    }
    level = std::move(next);
  }
}

}  // namespace
