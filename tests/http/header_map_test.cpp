#include "http/header_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::HeaderField;
using http::HeaderMap;

struct Edit {
  enum { add, set, del } op;
  std::string name;
  std::string value;
};

struct Case {
  const char* what;
  std::vector<Edit> edits;
  std::string wire;
};

HeaderMap apply(const std::vector<Edit>& edits) {
  HeaderMap h;
  for (const Edit& e : edits) {
    if (e.op == Edit::add) h.add(e.name, e.value);
    if (e.op == Edit::set) h.set(e.name, e.value);
    if (e.op == Edit::del) h.del(e.name);
  }
  return h;
}

// The wire form rebuilt from the fields, to check the index against the buffer.
std::string from_fields(const HeaderMap& h) {
  std::string out;
  for (const HeaderField f : h) out.append(f.name).append(": ").append(f.value).append("\r\n");
  return out;
}

TEST(HeaderMap, EditsLeaveTheWireFormAndTheIndexAgreeing) {
  const Case cases[] = {
      {"adds keep their order", {{Edit::add, "A", "1"}, {Edit::add, "B", "2"}}, "A: 1\r\nB: 2\r\n"},
      {"set replaces every field of the name, any case, at the end",
       {{Edit::add, "X", "1"}, {Edit::add, "Y", "2"}, {Edit::add, "x", "3"}, {Edit::set, "X", "4"}},
       "Y: 2\r\nX: 4\r\n"},
      {"del from the middle closes the gap",
       {{Edit::add, "A", "1"},
        {Edit::add, "Bb", "22"},
        {Edit::add, "C", "3"},
        {Edit::del, "bB", ""}},
       "A: 1\r\nC: 3\r\n"},
      {"del of the first and the last",
       {{Edit::add, "K", "1"}, {Edit::add, "M", "2"}, {Edit::add, "K", "3"}, {Edit::del, "K", ""}},
       "M: 2\r\n"},
      {"del of a name that is absent, or only a prefix of one",
       {{Edit::add, "Content-Type", "t"}, {Edit::del, "Content", ""}, {Edit::del, "Date", ""}},
       "Content-Type: t\r\n"},
      {"del of everything, then more adds",
       {{Edit::add, "A", "1"}, {Edit::del, "A", ""}, {Edit::add, "B", ""}},
       "B: \r\n"},
      {"line breaks become spaces, in short values and in whole eight-byte words",
       {{Edit::add, "N", "a\r\nb"}, {Edit::add, "W", "0123456\n89abcdef\r"}},
       "N: a  b\r\nW: 0123456 89abcdef \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HeaderMap h = apply(c.edits);
    EXPECT_EQ(h.wire(), c.wire);
    EXPECT_EQ(from_fields(h), c.wire);
  }
}

// Values are searched sixteen bytes at a time, a short last piece as the sixteen bytes that end
// it, which hold the line before: every length and place of a break, first field or not.
TEST(HeaderMap, ALineBreakAnywhereInAValueBecomesASpace) {
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char c : {'\r', '\n'}) {
        for (bool first : {true, false}) {
          std::string value(length, 'v');
          value[at] = c;
          std::string blanked(length, 'v');
          blanked[at] = ' ';
          HeaderMap h;
          if (!first) h.add("Before", "0123456789abcdef");
          h.add("V", value);
          ASSERT_EQ(h.get("V"), blanked) << length << " " << at << " " << first;
        }
      }
    }
  }
}

TEST(HeaderMap, GetFindsTheFirstFieldOfTheNameInAnyCase) {
  HeaderMap h;
  h.add("Vary", "a");
  h.add("VARY", "b");
  EXPECT_EQ(h.get("vary"), "a");
  EXPECT_FALSE(h.get("Var").has_value());
  EXPECT_FALSE(h.has("Varyy"));
}

// Each lookup finds a field whatever the case of its name's first and last letters, on either
// side: the map dismisses absent names by those letters before it compares.
TEST(HeaderMap, EveryLookupIgnoresTheCaseOfTheName) {
  const std::pair<const char*, const char*> names[] = {
      {"content-length", "CONTENT-LENGTH"}, {"Etag", "ETaG"}, {"x", "X"}, {"aZ", "Az"}};
  for (const auto& [stored, asked] : names) {
    SCOPED_TRACE(std::string(stored) + " asked as " + asked);
    HeaderMap h;
    h.add(stored, "1");
    EXPECT_EQ(h.get(asked), "1");
    EXPECT_TRUE(h.has(asked));
    h.set(asked, "2");
    EXPECT_EQ(h.wire(), std::string(asked) + ": 2\r\n");
    h.add(stored, "3");
    h.del(asked);
    EXPECT_EQ(h.size(), 0u);
  }
}

// A value read from the map and written back must survive the buffer growing under it.
TEST(HeaderMap, AValueTakenFromTheMapItselfCanBeAdded) {
  HeaderMap h;
  h.add("Content-Type", std::string(200, 't'));
  for (int i = 0; i < 8; ++i) h.add("Copy", *h.get("Content-Type"));
  h.set("Content-Type", *h.get("Copy"));
  for (const HeaderField f : h) EXPECT_EQ(f.value, std::string(200, 't')) << f.name;
  EXPECT_EQ(h.size(), 9u);
}

TEST(HeaderMap, ClearedForTheNextAnswer) {
  HeaderMap h;
  h.add("A", "1");
  h.clear();
  h.add("B", "2");
  EXPECT_EQ(h.wire(), "B: 2\r\n");
  EXPECT_EQ(h.size(), 1u);
}

}  // namespace
