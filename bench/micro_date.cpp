// HTTP dates: the IMF-fixdate of every Last-Modified and Date header, the cached current date,
// and the parse of a conditional request's date.
#include <benchmark/benchmark.h>

#include <ctime>

#include "http/date.h"

namespace {

void format_http_date(benchmark::State& state) {
  char out[http::kHttpDateLength];
  std::time_t t = 1797745080;  // a 2026 modification time
  for (auto _ : state) {
    std::string_view date = http::format_http_date(t, out);
    benchmark::DoNotOptimize(date);
    ++t;  // a new second each time, so nothing can be reused
  }
}

void current_http_date(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view date = http::current_http_date();
    benchmark::DoNotOptimize(date);
  }
}

void parse_http_date(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    auto t = http::parse_http_date(text);
    benchmark::DoNotOptimize(t);
  }
}

BENCHMARK(format_http_date);
BENCHMARK(current_http_date);
BENCHMARK_CAPTURE(parse_http_date, imf_fixdate, std::string_view("Sun, 20 Dec 2026 05:38:00 GMT"));
BENCHMARK_CAPTURE(parse_http_date, rfc850, std::string_view("Sunday, 20-Dec-26 05:38:00 GMT"));
BENCHMARK_CAPTURE(parse_http_date, asctime, std::string_view("Sun Dec 20 05:38:00 2026"));

}  // namespace
