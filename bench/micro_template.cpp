// The page handler's work, minus the file read and the socket: parse the 6,000-byte page and
// execute it into a sink that only counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tmpl/template.h"

namespace {

class CountingSink final : public tmpl::Sink {
 public:
  // Counts calls as well as bytes, so the report can show in how many pieces a page is written.
  // The totals are never reset and cover the whole life of the sink.
  void write(std::string_view bytes) override {
    bytes_ += bytes.size();
    ++writes_;
  }
  size_t bytes() const { return bytes_; }
  size_t writes() const { return writes_; }

 private:
  size_t bytes_ = 0;
  size_t writes_ = 0;
};

std::string read_page() {
  // Binary mode keeps line endings as they are, so the string's size is the file's size.
  std::ifstream in(TALVORA_BENCH_PAGE, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void parse_page(benchmark::State& state) {
  const std::string page = read_page();
  for (auto _ : state) {
    tmpl::Template t;
    std::string failure = tmpl::parse("Talvora.html", page, t);
    // An empty string means success; any other text is the error, and the benchmark is left at
    // once.
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.size()));
}

void parse_and_execute_page(benchmark::State& state) {
  const std::string page = read_page();
  CountingSink sink;
  for (auto _ : state) {
    tmpl::Template t;
    std::string failure = tmpl::parse("Talvora.html", page, t);
    if (failure.empty()) failure = tmpl::execute(t, sink);
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
  }
  // The sink outlives the loop, so its total is compared with all rounds together: 6,000 bytes
  // over 1,000 rounds must give 6,000,000. This holds only for a page whose rendered form is as
  // long as its source.
  if (state.iterations() > 0 && sink.bytes() != page.size() * state.iterations())
    return state.SkipWithError("the rendered page differs in size from the file");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.size()));
  // An average: 3,000 writes over 1,000 rounds give 3. The max keeps the divisor from being zero.
  state.counters["writes_per_page"] =
      benchmark::Counter(double(sink.writes()) / double(std::max<int64_t>(1, state.iterations())));
}

BENCHMARK(parse_page);
BENCHMARK(parse_and_execute_page);

}  // namespace
