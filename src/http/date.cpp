// HTTP dates: IMF-fixdate formatting by calendar arithmetic (no locale, no allocation, no
// gmtime), strict parsing of the three forms of RFC 9110 section 5.6.7, and a per-thread cache
// of the current date for the "Date" header.
#include "http/date.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace http {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int64_t kSecondsPerDay = 86400;
// The span a four-digit year can name: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr int64_t kFirstFormattable = -62167219200;
constexpr int64_t kLastFormattable = 253402300799;

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

struct CivilTime {
  CivilDate date;
  int hour;
  int minute;
  int second;
};

constexpr int64_t floor_div(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days since 1970-01-01 of a proleptic Gregorian date, by 400-year eras so that no table and no
// loop over years is needed.
constexpr int64_t days_from_civil(CivilDate d) {
  const int64_t y = d.year - (d.month <= 2);
  const int64_t era = floor_div(y, 400);
  const int64_t year_of_era = y - era * 400;
  const int64_t month_from_march = d.month > 2 ? d.month - 3 : d.month + 9;
  const int64_t day_of_year = (153 * month_from_march + 2) / 5 + d.day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

constexpr CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = int(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = int(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

// 1970-01-01 was a Thursday.
constexpr int weekday_from_days(int64_t days) {
  return int(days + 4 - floor_div(days + 4, 7) * 7);
}

constexpr bool is_leap_year(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr int days_in_month(int64_t year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[size_t(month - 1)];
}

// "00" to "99", so that a field of the date is one two-byte copy.
constexpr std::array<char, 200> kTwoDigits = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[size_t(2 * i)] = char('0' + i / 10);
    t[size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return t;
}();

// value is 0..99.
void put_two_digits(char* out, int64_t value) {
  std::memcpy(out, &kTwoDigits[size_t(2 * value)], 2);
}

// Every name of the form is three letters.
void put_name(char* out, std::string_view name) {
  std::memcpy(out, name.data(), 3);
}

// Cursor-style readers: each consumes from the front of `s` only on success and never looks
// past its end.
bool take_literal(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

std::optional<int64_t> take_digits(std::string_view& s, size_t count) {
  if (s.size() < count) return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  s.remove_prefix(count);
  return value;
}

template <size_t N>
std::optional<int> take_name(std::string_view& s, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i)
    if (take_literal(s, names[i])) return int(i);
  return std::nullopt;
}

// time-of-day = hour ":" minute ":" second
bool take_time_of_day(std::string_view& s, CivilTime& t) {
  auto hour = take_digits(s, 2);
  if (!hour || !take_literal(s, ":")) return false;
  auto minute = take_digits(s, 2);
  if (!minute || !take_literal(s, ":")) return false;
  auto second = take_digits(s, 2);
  if (!second) return false;
  t.hour = int(*hour);
  t.minute = int(*minute);
  t.second = int(*second);
  return true;
}

// The weekday name is required by the grammar but, as RFC 9110 asks nothing more of recipients,
// not checked against the date.
std::optional<std::time_t> to_time(const CivilTime& t) {
  const CivilDate& d = t.date;
  if (d.month < 1 || d.month > 12) return std::nullopt;
  if (d.day < 1 || d.day > days_in_month(d.year, d.month)) return std::nullopt;
  // Second 60 is the leap second that RFC 9110 allows; it counts as the next minute's first.
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
  const int64_t seconds =
      days_from_civil(d) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
  // A leap second at the very end of year 9999 would name a time no date can be written for.
  if (seconds > kLastFormattable) return std::nullopt;
  return std::time_t(seconds);
}

// IMF-fixdate = day-name "," SP day SP month SP year SP time-of-day SP "GMT"
std::optional<std::time_t> parse_imf_fixdate(std::string_view s) {
  CivilTime t{};
  if (!take_name(s, kShortDays) || !take_literal(s, ", ")) return std::nullopt;
  auto day = take_digits(s, 2);
  if (!day || !take_literal(s, " ")) return std::nullopt;
  auto month = take_name(s, kMonths);
  if (!month || !take_literal(s, " ")) return std::nullopt;
  auto year = take_digits(s, 4);
  if (!year || !take_literal(s, " ")) return std::nullopt;
  if (!take_time_of_day(s, t) || !take_literal(s, " GMT") || !s.empty()) return std::nullopt;
  t.date = {*year, *month + 1, int(*day)};
  return to_time(t);
}

// RFC 9110: a two-digit year that would be more than 50 years in the future is the most recent
// past year with those digits; otherwise it is the nearest one not more than 50 years ahead.
int64_t widen_two_digit_year(int64_t two_digits, std::time_t now) {
  const int64_t bounded_now = std::clamp<int64_t>(now, kFirstFormattable, kLastFormattable);
  const int64_t current = civil_from_days(floor_div(bounded_now, kSecondsPerDay)).year;
  int64_t year = current - current % 100 + two_digits;
  if (year > current + 50) year -= 100;
  if (year < current - 49) year += 100;
  return year;
}

// rfc850-date = day-name-l "," SP day "-" month "-" 2DIGIT SP time-of-day SP "GMT"
std::optional<std::time_t> parse_rfc850_date(std::string_view s, std::time_t now) {
  CivilTime t{};
  if (!take_name(s, kLongDays) || !take_literal(s, ", ")) return std::nullopt;
  auto day = take_digits(s, 2);
  if (!day || !take_literal(s, "-")) return std::nullopt;
  auto month = take_name(s, kMonths);
  if (!month || !take_literal(s, "-")) return std::nullopt;
  auto year = take_digits(s, 2);
  if (!year || !take_literal(s, " ")) return std::nullopt;
  if (!take_time_of_day(s, t) || !take_literal(s, " GMT") || !s.empty()) return std::nullopt;
  t.date = {widen_two_digit_year(*year, now), *month + 1, int(*day)};
  return to_time(t);
}

// asctime-date = day-name SP month SP ( 2DIGIT / ( SP DIGIT ) ) SP time-of-day SP year
std::optional<std::time_t> parse_asctime_date(std::string_view s) {
  CivilTime t{};
  if (!take_name(s, kShortDays) || !take_literal(s, " ")) return std::nullopt;
  auto month = take_name(s, kMonths);
  if (!month || !take_literal(s, " ")) return std::nullopt;
  auto day = take_literal(s, " ") ? take_digits(s, 1) : take_digits(s, 2);
  if (!day || !take_literal(s, " ")) return std::nullopt;
  if (!take_time_of_day(s, t) || !take_literal(s, " ")) return std::nullopt;
  auto year = take_digits(s, 4);
  if (!year || !s.empty()) return std::nullopt;
  t.date = {*year, *month + 1, int(*day)};
  return to_time(t);
}

struct CachedDate {
  std::optional<std::time_t> second;
  std::array<char, kHttpDateLength> text{};
};

}  // namespace

std::string_view format_http_date(std::time_t t, std::span<char, kHttpDateLength> out) {
  // Outside four-digit years the form cannot hold the date; the nearest end keeps it 29 bytes.
  const int64_t clamped = std::clamp<int64_t>(t, kFirstFormattable, kLastFormattable);
  const int64_t days = floor_div(clamped, kSecondsPerDay);
  const int64_t second_of_day = clamped - days * kSecondsPerDay;
  const CivilDate d = civil_from_days(days);

  char* p = out.data();
  std::memcpy(p, "Xxx, 00 Xxx 0000 00:00:00 GMT", kHttpDateLength);
  put_name(p, kShortDays[size_t(weekday_from_days(days))]);
  put_two_digits(p + 5, d.day);
  put_name(p + 8, kMonths[size_t(d.month - 1)]);
  put_two_digits(p + 12, d.year / 100);
  put_two_digits(p + 14, d.year % 100);
  put_two_digits(p + 17, second_of_day / 3600);
  put_two_digits(p + 20, second_of_day / 60 % 60);
  put_two_digits(p + 23, second_of_day % 60);
  return {out.data(), out.size()};
}

std::optional<std::time_t> parse_http_date(std::string_view text, std::time_t now) {
  if (auto t = parse_imf_fixdate(text)) return t;
  if (auto t = parse_rfc850_date(text, now)) return t;
  return parse_asctime_date(text);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  return parse_http_date(text, std::time(nullptr));
}

namespace {

// Per thread, so no lock. The view lives as long as the thread; its text changes when a later
// call on the thread formats another second.
std::string_view formatted_once(CachedDate& cache, std::time_t t) {
  if (cache.second != t) {
    format_http_date(t, cache.text);
    cache.second = t;
  }
  return {cache.text.data(), cache.text.size()};
}

}  // namespace

std::string_view current_http_date() {
  thread_local CachedDate cache;
  return formatted_once(cache, std::time(nullptr));
}

std::string_view remembered_http_date(std::time_t t) {
  thread_local CachedDate cache;
  return formatted_once(cache, t);
}

}  // namespace http
