// Content sniffing: one row per signature, the near misses around each kind of rule, the
// 512-byte window, and every truncation of every signature.
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace std::string_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";
constexpr std::string_view kMp4 = "video/mp4";

// The data in a heap block of exactly its size, so a read past the view trips the sanitizer.
std::string_view sniff_exact(std::string_view data) {
  auto block = std::make_unique<char[]>(data.size());
  if (!data.empty()) std::memcpy(block.get(), data.data(), data.size());
  return http::sniff_content_type(std::string_view(block.get(), data.size()));
}

std::string eot_header() {
  return std::string(34, '\x01') + "LP";
}

// An ISO media "ftyp" box: declared size, then the brands from offset 8 (minor version included).
std::string ftyp_box(uint32_t declared_size, std::string brands) {
  std::string box = {char(declared_size >> 24), char(declared_size >> 16), char(declared_size >> 8),
                     char(declared_size)};
  return box + "ftyp" + brands;
}

struct SniffCase {
  std::string data;
  std::string_view expected;
};

// Signature rows hold the shortest data that matches, so the truncation test can use them.
const SniffCase kCases[] = {
    // Markup: case-insensitive, after leading whitespace, ended by a space or ">".
    {"<!DOCTYPE html>", kHtml},
    {"<!doctype HTML ", kHtml},
    {"<html>", kHtml},
    {"<HEAD ", kHtml},
    {"<Script>", kHtml},
    {"<iframe>", kHtml},
    {"<h1>", kHtml},
    {"<div>", kHtml},
    {"<font>", kHtml},
    {"<table>", kHtml},
    {"<a>", kHtml},
    {"<style>", kHtml},
    {"<title>", kHtml},
    {"<b>", kHtml},
    {"<body>", kHtml},
    {"<br>", kHtml},
    {"<p>", kHtml},
    {"<!-- ", kHtml},
    {"\t\n\x0C\r <html>", kHtml},
    {"<?xml", "text/xml; charset=utf-8"},
    {" \n<?xml", "text/xml; charset=utf-8"},
    // At the very start.
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", kText},
    // Images.
    {"\x00\x00\x01\x00"s, "image/x-icon"},
    {"\x00\x00\x02\x00"s, "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF\x12\x34\x56\x78WEBPVP", "image/webp"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    // Sound and video.
    {"FORM\x00\x00\x10\x00\x41IFF"s, "audio/aiff"},
    {"ID3", "audio/mpeg"},
    {"OggS\x00"s, "application/ogg"},
    {"MThd\x00\x00\x00\x06"s, "audio/midi"},
    {"RIFF\xFF\xFF\xFF\xFF\x41VI ", "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"s, "audio/wave"},
    {ftyp_box(12, "mp42"), kMp4},
    {ftyp_box(24, "isom\x00\x00\x02\x00iso2mp41"s), kMp4},  // a compatible brand
    {"\x1A\x45\xDF\xA3", "video/webm"},
    // Fonts.
    {eot_header(), "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"s, "font/ttf"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    // Archives and WebAssembly.
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
    {"\x00\x61sm"s, "application/wasm"},

    // Near misses of the markup rows.
    {"<HTMLX>", kText},
    {"<ab", kText},
    {"<a", kText},
    {"<a\t", kText},  // a tab is whitespace but not tag-terminating
    {"<h1x", kText},
    {"<!--x", kText},
    {"<!DOCTYPEHTML>", kText},
    {"<?XML", kText},               // no case folding for XML
    {"\x0B<html>", kBinary},        // vertical tab is neither skipped nor text
    {"\xEF\xBB\xBF<html>", kText},  // a BOM is not skipped whitespace
    // Only markup skips leading whitespace.
    {" %PDF-", kText},
    {" GIF89a", kText},
    {"\n\x89PNG\r\n\x1A\n", kBinary},
    // Near misses elsewhere.
    {"GIF88a", kText},
    {"RIFF\x00\x00\x00\x00WEBPVX"s, kBinary},
    {"OggS\x01", kBinary},
    {"MThd\x00\x00\x00\x07"s, kBinary},
    {std::string(33, '\x01') + "LP", kBinary},
    {"PK\x05\x06", kBinary},
    // MP4 box rules: the size is a multiple of four within the data, brands stay in the box.
    {ftyp_box(24, "isom\x00\x00\x02\x00iso2mp41"s).substr(0, 20), kBinary},
    {ftyp_box(20, "isom\x00\x00\x02\x00iso2mp41"s), kBinary},
    {ftyp_box(26, "isom\x00\x00\x02\x00iso2mp41\x00\x00"s), kBinary},
    {ftyp_box(14, "mp42\x00\x00"s), kBinary},
    {ftyp_box(12, "mp4"), kBinary},  // eleven bytes
    {"\x00\x00\x00\x0C"
     "ftypmp42"s,
     kMp4},
    {"\x00\x00\x00\x0C"
     "ftyqmp42"s,
     kBinary},
    // Text.
    {"", kText},
    {"  \t\r\n", kText},
    {"hello, world\n", kText},
    {"caf\xC3\xA9 \x1B[0m\x0C", kText},  // UTF-8, escape and form feed are text
    {"hello\x00"s, kBinary},
    {"hello\x1C", kBinary},
    {"hello\x7F", kText},
};

TEST(SniffContentType, Table) {
  for (const auto& c : kCases)
    EXPECT_EQ(sniff_exact(c.data), c.expected) << testing::PrintToString(c.data);
}

TEST(SniffContentType, TruncatedSignaturesDoNotMatch) {
  for (const auto& c : kCases) {
    if (c.expected == kText || c.expected == kBinary) continue;
    for (size_t n = 0; n < c.data.size(); ++n)
      EXPECT_NE(sniff_exact(std::string_view(c.data).substr(0, n)), c.expected)
          << testing::PrintToString(c.data.substr(0, n));
  }
}

TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  const std::string fits = std::string(506, ' ') + "<HTML>";
  ASSERT_EQ(fits.size(), 512u);
  EXPECT_EQ(sniff_exact(fits), kHtml);
  // The terminating ">" as the 513th byte is not seen, so the opening does not count.
  EXPECT_EQ(sniff_exact(std::string(507, ' ') + "<HTML>"), kText);

  std::string text(600, 'a');
  text[511] = '\x00';
  EXPECT_EQ(sniff_exact(text), kBinary);
  text[511] = 'a';
  text[512] = '\x00';
  EXPECT_EQ(sniff_exact(text), kText);

  // A box that would match only if the bytes past the window counted.
  std::string long_box = ftyp_box(516, "isom") + std::string(500, 'x') + "mp41";
  ASSERT_EQ(long_box.size(), 516u);
  EXPECT_EQ(sniff_exact(long_box), kBinary);
}

}  // namespace
