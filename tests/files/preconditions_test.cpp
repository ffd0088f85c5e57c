// Conditional requests without entity tags: one row per rule of RFC 9110 section 13.
#include "files/preconditions.h"

#include <gtest/gtest.h>

#include <string>

namespace files {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::time_t kModified = 784111777;
// HTTP dates count whole seconds, so the dates one second either side of kModified are the nearest
// that can differ from it. They catch a comparison that is off by one or that confuses "before"
// with "not after".
constexpr const char* kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kSecondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kSecondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
// The two obsolete date forms name the same instant as kSame. This one has a two-digit year, which
// must be read as 1994; the asctime form pads the day with a space and names no zone.
constexpr const char* kRfc850Same = "Sunday, 06-Nov-94 08:49:37 GMT";
constexpr const char* kAsctimeSame = "Sun Nov  6 08:49:37 1994";

constexpr Precondition proceed = Precondition::proceed;
constexpr Precondition not_modified = Precondition::not_modified;
constexpr Precondition failed = Precondition::failed;

// Fields a row doesn't name stay unset, which differs from present but empty: {} proceeds, while
// an If-Match of "" fails.
struct PreconditionCase {
  const char* name;
  const char* method;
  Conditionals fields;
  Precondition expected;
  // Last, so that a row can leave it out and get kModified; std::nullopt stands for a file whose
  // modification time is unknown, where date conditions are ignored.
  std::optional<std::time_t> modified = kModified;
};

// If-Match is judged first, and If-Unmodified-Since counts only without it; then If-None-Match,
// with If-Modified-Since counting only without that. For example, If-Unmodified-Since 08:49:36
// alone fails a file changed at 08:49:37, but beside If-Match "*" it is skipped and the request
// proceeds. Rows with two fields pin this order, so keep them when adding others.
const PreconditionCase kPreconditionCases[] = {
    {"no conditions", "GET", {}, proceed},
    {"If-Match * matches the current file", "PUT", {.if_match = "*"}, proceed},
    {"If-Match with a tag never matches", "GET", {.if_match = "\"abc\""}, failed},
    {"If-Match with a weak tag never matches", "GET", {.if_match = "W/\"abc\""}, failed},
    {"If-Match with an empty list fails", "GET", {.if_match = ""}, failed},
    {"If-Unmodified-Since equal passes", "GET", {.if_unmodified_since = kSame}, proceed},
    {"If-Unmodified-Since later passes", "GET", {.if_unmodified_since = kSecondAfter}, proceed},
    {"If-Unmodified-Since earlier fails", "GET", {.if_unmodified_since = kSecondBefore}, failed},
    {"If-Unmodified-Since earlier fails any method",
     "DELETE",
     {.if_unmodified_since = kSecondBefore},
     failed},
    {"If-Unmodified-Since invalid date ignored",
     "GET",
     {.if_unmodified_since = "yesterday"},
     proceed},
    {"If-Unmodified-Since ignored under If-Match",
     "GET",
     {.if_match = "*", .if_unmodified_since = kSecondBefore},
     proceed},
    {"If-Unmodified-Since ignored without a modification time",
     "GET",
     {.if_unmodified_since = kSecondBefore},
     proceed,
     std::nullopt},
    {"If-None-Match * on GET is 304", "GET", {.if_none_match = "*"}, not_modified},
    {"If-None-Match * on HEAD is 304", "HEAD", {.if_none_match = "*"}, not_modified},
    {"If-None-Match * on POST is 412", "POST", {.if_none_match = "*"}, failed},
    {"If-None-Match tags never match", "GET", {.if_none_match = "\"a\", W/\"b\""}, proceed},
    {"If-None-Match hides If-Modified-Since",
     "GET",
     {.if_none_match = "\"a\"", .if_modified_since = kSame},
     proceed},
    {"If-Match failure wins over If-None-Match",
     "GET",
     {.if_match = "\"a\"", .if_none_match = "*"},
     failed},
    {"If-Unmodified-Since failure wins over If-Modified-Since",
     "GET",
     {.if_unmodified_since = kSecondBefore, .if_modified_since = kSame},
     failed},
    {"If-Modified-Since equal is 304", "GET", {.if_modified_since = kSame}, not_modified},
    {"If-Modified-Since later is 304", "HEAD", {.if_modified_since = kSecondAfter}, not_modified},
    {"If-Modified-Since earlier proceeds", "GET", {.if_modified_since = kSecondBefore}, proceed},
    {"If-Modified-Since RFC 850 form", "GET", {.if_modified_since = kRfc850Same}, not_modified},
    {"If-Modified-Since asctime form", "GET", {.if_modified_since = kAsctimeSame}, not_modified},
    {"If-Modified-Since invalid date ignored", "GET", {.if_modified_since = "0"}, proceed},
    {"If-Modified-Since only for GET and HEAD", "POST", {.if_modified_since = kSame}, proceed},
    {"If-Modified-Since method is case-sensitive", "get", {.if_modified_since = kSame}, proceed},
    {"If-Modified-Since ignored without a modification time",
     "GET",
     {.if_modified_since = kSame},
     proceed,
     std::nullopt},
};

TEST(EvaluatePreconditions, FollowsTheOrderOfTheStandard) {
  for (const PreconditionCase& c : kPreconditionCases) {
    SCOPED_TRACE(c.name);
    // The method goes through method_of as written, which is how the lower-case "get" row shows
    // that a method's case counts. EXPECT rather than ASSERT lets the remaining rows run after a
    // mismatch.
    EXPECT_EQ(evaluate_preconditions(http::method_of(c.method), c.fields, c.modified), c.expected);
  }
}

struct IfRangeCase {
  const char* method;
  // std::nullopt means no If-Range was sent, which keeps the range; an empty value was sent but is
  // no valid date, so it drops the range.
  std::optional<std::string_view> if_range;
  bool allows;
  std::optional<std::time_t> modified = kModified;
};

// The date must equal the modification time, unlike If-Modified-Since, where a later one also
// counts as unchanged: 08:49:38 against a file of 08:49:37 gives 304 there but refuses the range
// here. Without a modification time even kSame can't be confirmed.
const IfRangeCase kIfRangeCases[] = {
    {"GET", std::nullopt, true},
    {"GET", kSame, true},
    {"HEAD", kRfc850Same, true},
    {"GET", kSecondBefore, false},
    {"GET", kSecondAfter, false},
    {"GET", "\"abc\"", false},
    {"GET", "W/\"abc\"", false},
    {"GET", "not a date", false},
    {"GET", "", false},
    {"GET", kSame, false, std::nullopt},
    // Only GET and HEAD consult it.
    {"POST", "\"abc\"", true},
    {"PUT", kSecondBefore, true},
};

TEST(IfRangeAllows, KeepsTheRangeOnlyForTheExactDate) {
  for (const IfRangeCase& c : kIfRangeCases) {
    // An absent field is traced as "-", so it can be told from the row whose value is empty.
    SCOPED_TRACE(std::string(c.method) + " If-Range: " + std::string(c.if_range.value_or("-")));
    EXPECT_EQ(if_range_allows(http::method_of(c.method), c.if_range, c.modified), c.allows);
  }
}

}  // namespace
}  // namespace files
