// Content sniffing on the first bytes of what the server sends without a declared type: the
// rendered page, and a binary pack whose extension the table does not know.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "http/sniff.h"

namespace {

std::string random_bytes(size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (char& c : out) c = char(gen());
  return out;
}

std::string page_head() {
  std::string page =
      "\n\n  <!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  while (page.size() < http::kSniffLength) page += "<link rel=\"preload\" href=\"Talvora.js\">\n";
  return page;
}

// Plain text has to be scanned to its last byte before it is called text.
std::string script_text() {
  std::string text;
  while (text.size() < http::kSniffLength) text += "function step(dt) { world.advance(dt); }\n";
  return text;
}

void sniff(benchmark::State& state, const std::string& data) {
  for (auto _ : state) {
    std::string_view type = http::sniff_content_type(data);
    benchmark::DoNotOptimize(type);
  }
}

BENCHMARK_CAPTURE(sniff, html_page, page_head());
BENCHMARK_CAPTURE(sniff, binary_pack, random_bytes(http::kSniffLength));
BENCHMARK_CAPTURE(sniff, plain_text, script_text());
BENCHMARK_CAPTURE(sniff, png, std::string("\x89PNG\r\n\x1a\n", 8) + random_bytes(504));
BENCHMARK_CAPTURE(sniff, wasm, std::string("\0asm\1\0\0\0", 8) + random_bytes(504));

}  // namespace
