#include "files/extension_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using files::ExtensionMap;

TEST(ExtensionMap, FindsWhatWasPutAndNothingElse) {
  ExtensionMap m;
  EXPECT_FALSE(m.find(".js"));
  m.put(".js", "text/javascript");
  m.put(".JS", "text/x-upper");
  m.put("", "empty");
  EXPECT_EQ(m.find(".js"), "text/javascript");
  EXPECT_EQ(m.find(".JS"), "text/x-upper");
  EXPECT_EQ(m.find(""), "empty");
  for (const char* absent : {".j", ".jss", "js", ".Js", ".pck"})
    EXPECT_FALSE(m.find(absent)) << absent;
  m.put(".js", "application/javascript");
  EXPECT_EQ(m.find(".js"), "application/javascript");
  EXPECT_EQ(m.size(), 3u);
}

// A system table has about a thousand entries: every one must survive the table's growth, and
// a later entry for the same extension replaces the earlier one wherever it was probed to.
TEST(ExtensionMap, KeepsEveryEntryAcrossGrowth) {
  ExtensionMap m;
  for (int i = 0; i < 3000; ++i) m.put("." + std::to_string(i), "type/" + std::to_string(i));
  for (int i = 0; i < 3000; i += 7) m.put("." + std::to_string(i), "again/" + std::to_string(i));
  EXPECT_EQ(m.size(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    const std::string want = (i % 7 == 0 ? "again/" : "type/") + std::to_string(i);
    ASSERT_EQ(m.find("." + std::to_string(i)), want) << i;
  }
  for (int i = 3000; i < 3100; ++i) ASSERT_FALSE(m.find("." + std::to_string(i))) << i;
}

}  // namespace
