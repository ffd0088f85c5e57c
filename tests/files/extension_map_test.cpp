#include "files/extension_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using files::ExtensionMap;

// A spelling as written wins; any other spelling gets the type of the last one put.
TEST(ExtensionMap, FindsASpellingAsWrittenElseInLowerCase) {
  ExtensionMap m;
  EXPECT_FALSE(m.find(".js"));
  m.put(".js", "text/javascript");
  m.put(".JS", "text/x-upper");
  m.put("", "empty");
  m.put(".Pck", "application/x-pack");
  const std::pair<const char*, const char*> found[] = {
      {".js", "text/javascript"},     {".JS", "text/x-upper"},
      {".Js", "text/x-upper"},        {"", "empty"},
      {".Pck", "application/x-pack"}, {".pck", "application/x-pack"},
      {".PCK", "application/x-pack"},
  };
  for (const auto& [extension, type] : found) EXPECT_EQ(m.find(extension), type) << extension;
  for (const char* absent : {".j", ".jss", "js", ".pc", ".pckk", ".P"})
    EXPECT_FALSE(m.find(absent)) << absent;
  // Putting a spelling again replaces its type, and makes it the one other spellings get.
  m.put(".js", "application/javascript");
  m.put(".PCK", "application/x-upper-pack");
  EXPECT_EQ(m.find(".js"), "application/javascript");
  EXPECT_EQ(m.find(".JS"), "text/x-upper");
  EXPECT_EQ(m.find(".jS"), "application/javascript");
  EXPECT_EQ(m.find(".Pck"), "application/x-pack");
  EXPECT_EQ(m.find(".pck"), "application/x-upper-pack");
}

// A system table has about a thousand entries: every one must survive the table's growth, and
// a later entry for the same extension replaces the earlier one wherever it was probed to.
TEST(ExtensionMap, KeepsEveryEntryAcrossGrowth) {
  ExtensionMap m;
  for (int i = 0; i < 3000; ++i) m.put("." + std::to_string(i), "type/" + std::to_string(i));
  for (int i = 0; i < 3000; i += 7) m.put("." + std::to_string(i), "again/" + std::to_string(i));
  for (int i = 0; i < 3000; ++i) {
    const std::string want = (i % 7 == 0 ? "again/" : "type/") + std::to_string(i);
    ASSERT_EQ(m.find("." + std::to_string(i)), want) << i;
  }
  for (int i = 3000; i < 3100; ++i) ASSERT_FALSE(m.find("." + std::to_string(i))) << i;
}

}  // namespace
