// Content types: the built-in table's shape, the media-type grammar, the overlay's rules on
// mime.types texts of our own, the choice of system file, and the process-wide table.
#include "files/content_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using files::add_system_type;
using files::builtin_content_types;
using files::lookup_content_type;
using files::overlay_system_types;

// Walks the table once, comparing each extension with the one before it. The strict less-than
// rules out duplicates as well as disorder: two ".js" entries side by side would fail it.
TEST(BuiltinContentTypes, SortedLowerCaseAndValid) {
  const auto entries = files::builtin_content_type_entries();
  // The sixteen rows spelled out in the next test are the same count, so adding or removing a
  // built-in type means changing both places.
  ASSERT_EQ(entries.size(), 16u);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0) {
      EXPECT_LT(entries[i - 1].extension, e.extension);
    }
    // Stops the test rather than carrying on, because front() on an empty extension is undefined.
    // Two characters are the least a usable key can have: the dot and one more.
    ASSERT_GE(e.extension.size(), 2u);
    EXPECT_EQ(e.extension.front(), '.');
    for (char c : e.extension) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e.extension;
    EXPECT_TRUE(files::is_valid_media_type(e.type)) << e.type;
  }
}

// The whole built-in table: these entries and no others, each found whatever the case of the
// extension it is asked for.
TEST(BuiltinContentTypes, ExactlyTheseEntriesFoundInAnyCase) {
  using Entry = std::pair<std::string_view, std::string_view>;
  // Rows must stay in the table's own order, since the vectors are compared element by element. A
  // name sorts before a longer one it begins, so ".htm" precedes ".html" and ".js" precedes
  // ".json".
  const std::vector<Entry> expected = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  std::vector<Entry> builtin;
  for (const files::ContentTypeEntry& e : files::builtin_content_type_entries())
    builtin.emplace_back(e.extension, e.type);
  EXPECT_EQ(builtin, expected);

  const auto table = builtin_content_types();
  for (const auto& [extension, type] : expected) {
    std::string upper(extension), mixed(extension);
    // The cast matters because toupper is undefined for a negative char. The dot comes through
    // unchanged, so ".avif" is asked for as ".AVIF" and, with only its first letter raised, as
    // ".Avif".
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    mixed[1] = upper[1];
    for (const std::string& asked : {std::string(extension), upper, mixed})
      EXPECT_EQ(lookup_content_type(table, asked), type) << asked;
  }
}

// Near misses sit beside the hits: ".j" and ".jss" are one letter short of and one letter past
// ".js", so a lookup that matched on prefixes would fail here, and "js" shows that the dot is part
// of the key.
TEST(BuiltinContentTypes, TheBuildsFilesAndCaseInsensitiveLookup) {
  const auto table = builtin_content_types();
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {".js", "text/javascript; charset=utf-8"},
      {".JS", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".Png", "image/png"},
      {".html", "text/html; charset=utf-8"},
      {".HTM", "text/html; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pck", std::nullopt},
      {".j", std::nullopt},
      {".jss", std::nullopt},
      {"js", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& [ext, expected] : cases)
    EXPECT_EQ(lookup_content_type(table, ext), expected) << ext;
}

// Spaces and tabs are accepted around a semicolon but not around the slash, around the equals sign
// or at either end. Inside quotes a backslash takes the next character with it, so a value ending
// in a backslash is unterminated. The delete character is refused even when quoted, while bytes
// above it pass.
TEST(MediaType, Grammar) {
  const std::pair<const char*, bool> cases[] = {
      {"text/html", true},
      {"image/svg+xml", true},
      {"application/vnd.ms-fontobject", true},
      {"application/vnd.Kinar", true},
      {"text/html; charset=utf-8", true},
      {"text/html;charset=utf-8", true},
      {"text/html \t; \tcharset=utf-8", true},
      {"text/plain; charset=\"utf-8\"", true},
      {"a/b; q=\"say \\\"hi\\\"; (x)\"", true},
      {"multipart/byteranges; boundary=3d6b6a416f9b5; x=y", true},
      {"text/plain;", true},  // parameters may be empty
      {"text/plain;;a=b", true},
      {"", false},
      {"text", false},
      {"text/", false},
      {"/html", false},
      {"text;plain", false},
      {"text/html/x", false},
      {"text /html", false},
      {"text/ html", false},
      {" text/html", false},
      {"text/html ", false},
      {"te(x)t/html", false},
      {"text/h@ml", false},
      {"text/html,text/css", false},
      {"text/html; charset", false},
      {"text/html; charset=", false},
      {"text/html; =utf-8", false},
      {"text/html; charset=utf 8", false},
      {"text/html; charset = utf-8", false},
      {"text/html; charset=\"utf-8", false},
      {"text/html; a=\"b\\", false},
      {"text/html; a=\"\x7F\"", false},
      {"text/html; a=\"caf\xC3\xA9\"", true},  // obs-text inside quotes
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(files::is_valid_media_type(text), valid) << '"' << text << '"';
}

// One lookup after one overlay. The file field holds the text of a mime.types file, not a path; an
// empty description continues the row above it; and an expected value of nullopt means the
// extension has no type at all.
struct OverlayCase {
  const char* what;
  const char* file;
  const char* extension;
  std::optional<std::string_view> expected;
};

TEST(OverlaySystemTypes, Rules) {
  // Where a system line is refused, the expected value is the built-in type that survives it, or
  // nullopt if there was none. The last three rows show the two kinds of key: "ab" then "AB"
  // leaves ".ab" with image/lower and ".AB" with image/upper, while ".Ab" matches neither as
  // written and falls back to the folded key, which the later line has taken over.
  const OverlayCase cases[] = {
      {"a system entry replaces the built-in one", "image/x-png png", ".png", "image/x-png"},
      {"and adds what the built-in table lacks", "application/x-talvora-pack pck", ".pck",
       "application/x-talvora-pack"},
      {"text gains a charset", "text/css css", ".css", "text/css; charset=utf-8"},
      {"whatever the case of 'text'", "TEXT/X-Foo foo", ".foo", "TEXT/X-Foo; charset=utf-8"},
      {"text/plain for scripts is refused", "text/plain js", ".js",
       "text/javascript; charset=utf-8"},
      {"also through an upper-case key", "text/plain JS", ".js", "text/javascript; charset=utf-8"},
      {"", "text/plain JS", ".JS", "text/javascript; charset=utf-8"},
      {"other script types are taken", "application/javascript js", ".js",
       "application/javascript"},
      {"text/javascript gains the charset", "text/javascript js mjs", ".mjs",
       "text/javascript; charset=utf-8"},
      {"text/plain is fine elsewhere", "text/plain txt", ".txt", "text/plain; charset=utf-8"},
      {"a value that is no media type is dropped", "image/p(n)g png", ".png", "image/png"},
      {"", "not-a-type pck", ".pck", std::nullopt},
      {"", "text;plain xyz", ".xyz", std::nullopt},
      {"a line may list several extensions", "image/jpeg jpg jpeg jpe", ".jpe", "image/jpeg"},
      {"tabs, CRLF and blank lines", "\n\n\tapplication/x-a\t\ta1\ta2\r\n\r\n", ".a2",
       "application/x-a"},
      {"'#' starts a comment", "# application/x-c c\n", ".c", std::nullopt},
      {"", "application/x-d d # e\n", ".e", std::nullopt},
      {"", "application/x-d d # e\n", ".d", "application/x-d"},
      {"", "application/x-f f#g\n", ".f", "application/x-f"},
      {"the last line for an extension wins", "image/a dup\nimage/b dup\n", ".dup", "image/b"},
      {"no final newline needed", "image/a\tlast", ".last", "image/a"},
      {"mixed-case keys are found as written", "application/x-m Mx", ".Mx", "application/x-m"},
      {"and in lower case", "application/x-m Mx", ".mx", "application/x-m"},
      {"", "application/x-m Mx", ".MX", "application/x-m"},
      {"an exact key beats the folded one", "image/lower ab\nimage/upper AB\n", ".ab",
       "image/lower"},
      {"", "image/lower ab\nimage/upper AB\n", ".AB", "image/upper"},
      {"", "image/lower ab\nimage/upper AB\n", ".Ab", "image/upper"},
  };
  for (const auto& c : cases) {
    // A fresh table for each row, because the overlay changes it in place and a type from one row
    // would otherwise answer for the next.
    auto table = builtin_content_types();
    overlay_system_types(table, c.file);
    // PrintToString escapes the tabs and line ends, so a failing row's text stays readable on one
    // line.
    EXPECT_EQ(lookup_content_type(table, c.extension), c.expected)
        << c.what << ": " << testing::PrintToString(std::string(c.file)) << " " << c.extension;
  }
}

TEST(OverlaySystemTypes, EntryNamesNeedADotAndAName) {
  auto table = builtin_content_types();
  EXPECT_FALSE(add_system_type(table, ".", "image/x"));
  EXPECT_FALSE(add_system_type(table, "x", "image/x"));
  EXPECT_FALSE(add_system_type(table, "", "image/x"));
  EXPECT_TRUE(add_system_type(table, ".x", "image/x"));
  EXPECT_EQ(lookup_content_type(table, "."), std::nullopt);
  EXPECT_EQ(lookup_content_type(table, ".x"), "image/x");
  // A value with a charset keeps it; a second one is not added.
  EXPECT_TRUE(add_system_type(table, ".htm", "text/html;charset=iso-8859-1"));
  EXPECT_EQ(lookup_content_type(table, ".htm"), "text/html;charset=iso-8859-1");
  // The refusal of text/plain for scripts looks past parameters: adding a charset does not get it
  // through, and the built-in type stays.
  EXPECT_FALSE(add_system_type(table, ".js", "text/plain; charset=utf-8"));
  EXPECT_EQ(lookup_content_type(table, ".js"), "text/javascript; charset=utf-8");
}

TEST(OverlaySystemTypes, FindsEveryEntryAsWrittenAndFolded) {
  // The words are deliberately out of alphabetical order, so finding them cannot depend on the
  // order of the file.
  auto table = builtin_content_types();
  // The last name is longer than any extension a build uses, in mixed case.
  overlay_system_types(
      table, "image/z zz Aa mB\nimage/y A0 b .q\nimage/x LongExtensionNameOfFortyLetters0\n");
  // ".avif" and ".xml" are the first and last built-in entries, which must still be found after
  // the additions. "..q" comes from the word ".q": the dot is put before a word even when it
  // already has one.
  for (const char* ext : {".zz", ".Aa", ".aA", ".mb", ".a0", ".b", "..q", ".avif", ".xml",
                          ".longextensionnameoffortyletters0", ".LONGEXTENSIONNAMEOFFORTYLETTERS0"})
    EXPECT_TRUE(lookup_content_type(table, ext).has_value()) << ext;
  // One character short of the long name, so a comparison that stopped at the shorter length would
  // wrongly find it.
  EXPECT_FALSE(lookup_content_type(table, ".LONGEXTENSIONNAMEOFFORTYLETTERS").has_value());
}

// A scratch folder of this test's own, removed afterwards.
class LoadContentTypes : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("talvora-content-types-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, std::string_view contents) {
    // The temporary stream is closed at the end of this statement, so the contents are on disk
    // before the path is handed back. Binary mode keeps line ends as given.
    std::ofstream(dir_ / name, std::ios::binary) << contents;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

// Files are tried in order and the first that can be read is the only one used; later ones are not
// merged in. The third file repeats "pck" and adds "third" so that either an override or a merge
// would show.
TEST_F(LoadContentTypes, UsesTheFirstReadableFileOnly) {
  const std::string missing = (dir_ / "missing.types").string();
  const std::string folder = (dir_ / "folder").string();
  // A folder can be opened on Linux and fails only when read, so a loader that checked just the
  // opening would stop here with nothing.
  std::filesystem::create_directories(folder);
  const std::string second = write("second.types", "application/x-second pck\n");
  const std::string third = write("third.types", "application/x-third pck third\n");

  // The views borrow from the named strings above, which therefore have to outlive the call.
  const std::vector<std::string_view> paths = {missing, folder, second, third};
  const auto table = files::load_content_types(paths);
  EXPECT_EQ(lookup_content_type(table, ".pck"), "application/x-second");
  EXPECT_EQ(lookup_content_type(table, ".third"), std::nullopt);

  // An empty file still counts as readable: it ends the search, and the "pck" line in the file
  // after it is never reached.
  const std::string empty = write("empty.types", "");
  const std::vector<std::string_view> empty_first = {empty, third};
  EXPECT_EQ(lookup_content_type(files::load_content_types(empty_first), ".pck"), std::nullopt);

  const std::vector<std::string_view> none = {missing};
  const auto builtin_only = files::load_content_types(none);
  EXPECT_EQ(lookup_content_type(builtin_only, ".wasm"), "application/wasm");
  EXPECT_EQ(lookup_content_type(builtin_only, ".pck"), std::nullopt);
}

TEST(ContentTypeByExtension, OneTableForAllThreads) {
  // Whatever this machine's mime.types says, .wasm has a type whatever its case, and racing
  // first uses all answer from the same table.
  struct Seen {
    std::optional<std::string_view> lower, upper;
  };
  // Sized before any thread starts and not resized afterwards, since each thread holds a reference
  // to its own element. With no element shared, the writes need no lock.
  std::vector<Seen> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&s] {
      s.lower = files::content_type_by_extension(".wasm");
      s.upper = files::content_type_by_extension(".WASM");
    });
  // Joining comes before the first ASSERT, which returns from the test on failure: destroying a
  // thread that is still joinable would terminate the program. It also makes the results visible
  // to this thread.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0].lower.has_value());
  for (const auto& s : seen) {
    ASSERT_TRUE(s.lower && s.upper);
    EXPECT_EQ(*s.upper, *seen[0].lower);
    // Equal addresses, not just equal text, show that the threads were answered from one table;
    // separate copies would hold the same words elsewhere.
    EXPECT_EQ(s.lower->data(), seen[0].lower->data());
  }
}

}  // namespace
