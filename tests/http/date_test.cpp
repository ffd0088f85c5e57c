// HTTP dates: formatting against the C library's calendar, the three accepted forms, the
// two-digit-year window, and strictness at every cut of the input.
#include "http/date.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using http::format_http_date;
using http::parse_http_date;

constexpr std::time_t k1994 = 784111777;      // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::time_t kNow2025 = 1748736000;  // 2025-06-01, for the two-digit-year window

std::string format(std::time_t t) {
  std::array<char, http::kHttpDateLength> buf;
  return std::string(format_http_date(t, buf));
}

// The text in a heap block of exactly its size, so a read past the view trips the sanitizer.
std::optional<std::time_t> parse_exact(std::string_view text, std::time_t now = kNow2025) {
  auto block = std::make_unique<char[]>(text.size());
  std::memcpy(block.get(), text.data(), text.size());
  return parse_http_date(std::string_view(block.get(), text.size()), now);
}

struct FormatCase {
  std::time_t t;
  const char* text;
};

TEST(FormatHttpDate, KnownInstants) {
  const FormatCase cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {k1994, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},   // leap day of a 400-year
      {2147483647, "Tue, 19 Jan 2038 03:14:07 GMT"},  // last second of 32-bit time
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 has no 29 February
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.t), c.text) << c.t;
}

TEST(FormatHttpDate, StaysTwentyNineBytesOutsideFourDigitYears) {
  EXPECT_EQ(format(253402300800), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(format(std::numeric_limits<std::time_t>::max()), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(format(std::numeric_limits<std::time_t>::min()), "Sat, 01 Jan 0000 00:00:00 GMT");
}

TEST(FormatHttpDate, AgreesWithGmtimeAcrossTheCalendar) {
  // An odd stride visits every weekday, month and time of day over four centuries.
  for (std::time_t t = -2208988800; t < 7258118400; t += 86400 * 37 + 3607) {
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    char expected[64];
    std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    ASSERT_EQ(format(t), expected) << t;
    ASSERT_EQ(parse_http_date(expected), t) << expected;
  }
}

struct ParseCase {
  const char* text;
  std::optional<std::time_t> expected;
};

TEST(ParseHttpDate, Table) {
  const ParseCase cases[] = {
      // The three forms of RFC 9110, all naming the same instant.
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Sun Nov 06 08:49:37 1994", k1994},  // asctime's day may also be two digits
      {"Wed Nov 16 08:49:37 1994", k1994 + 10 * 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},  // leap second: the next minute's first
      // ... except after the last second that can be written back.
      {"Fri, 31 Dec 9999 23:59:60 GMT", std::nullopt},
      // The weekday must be a weekday name, but its agreement with the date is not required.
      {"Mon, 06 Nov 1994 08:49:37 GMT", k1994},
      // Wrong names, wrong name length for the form, wrong case.
      {"Sux, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      // Field ranges.
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Thu, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"Sat, 29 Feb 2025 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sunday, 31-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov 31 08:49:37 1994", std::nullopt},
      // Shape: digit counts, separators, surrounding bytes.
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 19a4 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMTx", std::nullopt},
      {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun Nov  6 08:49:37 1994\n", std::nullopt},  // as asctime() prints it
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_exact(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseHttpDate, TwoDigitYearsMoreThanFiftyYearsAheadAreInThePastCentury) {
  struct Case {
    const char* text;
    std::time_t now;
    int year;
  };
  const Case cases[] = {
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNow2025, 1994},
      {"Sunday, 06-Nov-25 08:49:37 GMT", kNow2025, 2025},
      {"Sunday, 06-Nov-75 08:49:37 GMT", kNow2025, 2075},  // exactly 50 years ahead
      {"Sunday, 06-Nov-76 08:49:37 GMT", kNow2025, 1976},
      {"Sunday, 06-Nov-00 08:49:37 GMT", kNow2025, 2000},
      {"Sunday, 06-Nov-01 08:49:37 GMT", 3944678400 /* 2095 */, 2101},
      {"Sunday, 06-Nov-44 08:49:37 GMT", 3944678400, 2144},
      {"Sunday, 06-Nov-46 08:49:37 GMT", 3944678400, 2046},
  };
  for (const auto& c : cases) {
    const auto t = parse_exact(c.text, c.now);
    ASSERT_TRUE(t.has_value()) << c.text;
    std::tm tm{};
    gmtime_r(&*t, &tm);
    EXPECT_EQ(tm.tm_year + 1900, c.year) << c.text;
    EXPECT_EQ(tm.tm_mon, 10);
    EXPECT_EQ(tm.tm_mday, 6);
  }
  // A clock far outside four-digit years still gives a year of the same century window.
  EXPECT_TRUE(parse_exact("Sunday, 06-Nov-94 08:49:37 GMT", std::numeric_limits<std::time_t>::max())
                  .has_value());
}

TEST(ParseHttpDate, EveryTruncationIsRejectedWithoutReadingPastTheView) {
  const char* valid[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                         "Sun Nov  6 08:49:37 1994"};
  for (std::string_view text : valid) {
    ASSERT_TRUE(parse_exact(text).has_value()) << text;
    for (size_t n = 0; n < text.size(); ++n)
      EXPECT_EQ(parse_exact(text.substr(0, n)), std::nullopt) << text.substr(0, n);
  }
}

TEST(CurrentHttpDate, IsNowInImfFixdate) {
  const std::time_t before = std::time(nullptr);
  const std::string current(http::current_http_date());
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(current.size(), http::kHttpDateLength);
  const auto t = parse_http_date(current);
  ASSERT_TRUE(t.has_value()) << current;
  EXPECT_GE(*t, before);
  EXPECT_LE(*t, after);
}

TEST(CurrentHttpDate, EachThreadKeepsItsOwnValidText) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&bad] {
      for (int n = 0; n < 2000; ++n)
        if (!parse_http_date(http::current_http_date())) ++bad;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// A remembered text must follow its argument, never the one before it: times repeated and
// alternated, as answers for two files of one build would ask.
TEST(RememberedHttpDate, FormatsEachAskedSecondAgainWhenItChanges) {
  const std::time_t times[] = {784111777, 784111777, 784111778, 784111777, 0, 0, 1700000000};
  for (std::time_t t : times) {
    char expected[http::kHttpDateLength];
    EXPECT_EQ(http::remembered_http_date(t), format_http_date(t, expected)) << t;
  }
}

}  // namespace
