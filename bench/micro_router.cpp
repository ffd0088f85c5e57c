// Route matching over the program's ten routes, and the clean-path check that every request
// passes before matching.
#include <benchmark/benchmark.h>

#include <string_view>

#include "http/clean_path.h"
#include "http/router.h"
// Relative, as the benchmarks are built without the tests' include folder.
#include "support/route_list.h"

namespace {

void answer_nothing(http::ResponseWriter&, const http::Request&) {}

// The same patterns, registered in the same order, as the server's route table.
http::Router program_routes() {
  http::Router router;
  testing_support::add_program_routes(router, answer_nothing, answer_nothing, answer_nothing);
  return router;
}

void match(benchmark::State& state, std::string_view path) {
  const http::Router router = program_routes();
  for (auto _ : state) {
    http::Handler h = http::match(router, path);
    benchmark::DoNotOptimize(h);
  }
}

void is_clean_path(benchmark::State& state, std::string_view path) {
  for (auto _ : state) {
    bool clean = http::is_clean_path(path);
    benchmark::DoNotOptimize(clean);
  }
}

// Only unclean paths pay for the cleaned copy: a redirect follows it.
void clean_path(benchmark::State& state, std::string_view path) {
  for (auto _ : state) {
    std::string cleaned = http::clean_path(path);
    benchmark::DoNotOptimize(cleaned.data());
  }
}

BENCHMARK_CAPTURE(match, page, "/");
BENCHMARK_CAPTURE(match, script, "/Talvora.js");
BENCHMARK_CAPTURE(match, longest_name, "/Talvora.audio.position.worklet.js");
BENCHMARK_CAPTURE(match, escaped, "/Talvora%2Ejs");
BENCHMARK_CAPTURE(match, under_templates, "/templates/levels/forest/tiles.png");
BENCHMARK_CAPTURE(match, unknown, "/favicon.ico");
BENCHMARK_CAPTURE(is_clean_path, script, "/Talvora.js");
BENCHMARK_CAPTURE(is_clean_path, deep, "/templates/levels/forest/tiles.png");
BENCHMARK_CAPTURE(clean_path, dot_dot, "/templates/../Talvora.js");
BENCHMARK_CAPTURE(clean_path, double_slash, "//Talvora.js");

}  // namespace
