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

// The table grows before it is a quarter full; one that filled up would leave a lookup of an
// absent extension, the data pack's on every answer, walking its slots for ever. Each fill
// around a growth point, and each as full as that allows (16 of 64 slots, 32 of 128, ...),
// must keep a free slot for a miss to end at. Whether a lookup ends is asked before it is made,
// so a table that filled up fails here instead of hanging.
TEST(ExtensionMap, LookupsEndAtEveryFill) {
  const std::string absent[] = {".pck", ".PCK", ".x", ".e", ".", "", ".e1000", ".E1000"};
  for (int fill : {1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 127, 128, 129, 255, 256, 257}) {
    SCOPED_TRACE("fill " + std::to_string(fill));
    ExtensionMap m;
    for (int i = 0; i < fill; ++i) m.put(".e" + std::to_string(i), "type/" + std::to_string(i));
    for (int i = 0; i < fill; ++i) {
      const std::string extension = ".e" + std::to_string(i);
      ASSERT_TRUE(m.probes(extension)) << extension;
      EXPECT_EQ(m.find(extension), "type/" + std::to_string(i)) << extension;
    }
    for (int i = fill; i < fill + 300; ++i) {
      const std::string extension = ".e" + std::to_string(i);
      ASSERT_TRUE(m.probes(extension)) << extension << " would never be found absent";
      EXPECT_FALSE(m.find(extension)) << extension;
    }
    for (const std::string& extension : absent) {
      ASSERT_TRUE(m.probes(extension)) << extension << " would never be found absent";
      EXPECT_FALSE(m.find(extension)) << extension;
    }
  }
}

}  // namespace
