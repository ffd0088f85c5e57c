// Content sniffing: the WHATWG "rules for identifying an unknown MIME type" as one ordered table
// of masked byte patterns, plus the ISO media box test for MP4 and the binary-byte test for
// plain text.
#include "http/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace http {

namespace {

using Bytes = std::span<const unsigned char>;

// A masked pattern of the standard: data byte & mask == pattern byte, for each byte. An empty
// mask means all 0xFF. With `skip_whitespace` leading whitespace bytes are passed over first.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  bool skip_whitespace;
  std::string_view type;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Each opening must be followed by a tag-terminating byte (0x20 or 0x3E), so "<a>" is HTML
// while "<ab" is not; letters compare without regard to case.
constexpr auto kHtmlOpenings = std::to_array<std::string_view>(
    {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
     "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"});

// Everything after the markup rows, in the standard's order.
constexpr auto kSignatures = std::to_array<Signature>({
    {"<?xml", "", true, "text/xml; charset=utf-8"},
    {"%PDF-", "", false, "application/pdf"},
    {"%!PS-Adobe-", "", false, "application/postscript"},
    {"\xFE\xFF", "", false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "", false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "", false, "text/plain; charset=utf-8"},
    // Images.
    {{"\x00\x00\x01\x00", 4}, "", false, "image/x-icon"},
    {{"\x00\x00\x02\x00", 4}, "", false, "image/x-icon"},
    {"BM", "", false, "image/bmp"},
    {"GIF87a", "", false, "image/gif"},
    {"GIF89a", "", false, "image/gif"},
    {{"RIFF\x00\x00\x00\x00WEBPVP", 14},
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14},
     false,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n", "", false, "image/png"},
    {"\xFF\xD8\xFF", "", false, "image/jpeg"},
    // Sound and video; the MP4 box test and WebM follow the table.
    {{"FORM\x00\x00\x00\x00\x41IFF", 12},
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12},
     false,
     "audio/aiff"},
    {"ID3", "", false, "audio/mpeg"},
    {{"OggS\x00", 5}, "", false, "application/ogg"},
    {{"MThd\x00\x00\x00\x06", 8}, "", false, "audio/midi"},
    {{"RIFF\x00\x00\x00\x00\x41VI ", 12},
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12},
     false,
     "video/avi"},
    {{"RIFF\x00\x00\x00\x00WAVE", 12},
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12},
     false,
     "audio/wave"},
});

// Rows that come after the MP4 box test, again in the standard's order.
constexpr auto kLateSignatures = std::to_array<Signature>({
    {"\x1A\x45\xDF\xA3", "", false, "video/webm"},
    // Fonts: an Embedded OpenType file carries "LP" at offset 34, after a header of any bytes.
    {{"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP", 36},
     {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 36},
     false,
     "application/vnd.ms-fontobject"},
    {{"\x00\x01\x00\x00", 4}, "", false, "font/ttf"},
    {"OTTO", "", false, "font/otf"},
    {"ttcf", "", false, "font/collection"},
    {"wOFF", "", false, "font/woff"},
    {"wOF2", "", false, "font/woff2"},
    // Archives.
    {"\x1F\x8B\x08", "", false, "application/x-gzip"},
    {"PK\x03\x04", "", false, "application/zip"},
    {{"Rar!\x1A\x07\x00", 7}, "", false, "application/x-rar-compressed"},
    {{"Rar!\x1A\x07\x01\x00", 8}, "", false, "application/x-rar-compressed"},
    {{"\x00\x61\x73\x6D", 4}, "", false, "application/wasm"},
});

constexpr bool masks_fit(std::span<const Signature> table) {
  for (const Signature& sig : table)
    if (!sig.mask.empty() && sig.mask.size() != sig.pattern.size()) return false;
  return true;
}
static_assert(masks_fit(kSignatures) && masks_fit(kLateSignatures));

constexpr bool is_whitespace_byte(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

constexpr bool is_tag_terminating_byte(unsigned char b) {
  return b == 0x20 || b == 0x3E;
}

// The bytes whose presence marks data as binary rather than text.
constexpr bool is_binary_data_byte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

Bytes skip_whitespace(Bytes data) {
  size_t i = 0;
  while (i < data.size() && is_whitespace_byte(data[i])) ++i;
  return data.subspan(i);
}

bool matches_masked(Bytes data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  // From the end: the font row masks out all but its last two bytes, so most data fails it at
  // the first byte compared.
  for (size_t i = pattern.size(); i-- > 0;) {
    const unsigned char m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[i]);
    if ((data[i] & m) != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

bool matches(Bytes data, const Signature& sig) {
  return matches_masked(sig.skip_whitespace ? skip_whitespace(data) : data, sig.pattern, sig.mask);
}

constexpr unsigned char fold_upper(unsigned char b) {
  return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - ('a' - 'A')) : b;
}

// Letters case-insensitively (the 0xDF mask of the standard), then a tag-terminating byte.
bool matches_html_opening(Bytes data, std::string_view opening) {
  if (data.size() <= opening.size()) return false;
  for (size_t i = 0; i < opening.size(); ++i)
    if (fold_upper(data[i]) != static_cast<unsigned char>(opening[i])) return false;
  return is_tag_terminating_byte(data[opening.size()]);
}

bool is_html(Bytes data) {
  const Bytes markup = skip_whitespace(data);
  for (std::string_view opening : kHtmlOpenings)
    if (matches_html_opening(markup, opening)) return true;
  return false;
}

uint32_t read_big_endian_32(Bytes data, size_t at) {
  return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
         uint32_t(data[at + 3]);
}

bool has_mp4_brand(Bytes data, size_t at) {
  return data[at] == 'm' && data[at + 1] == 'p' && data[at + 2] == '4';
}

// An ISO base media "ftyp" box: its size is a multiple of four that fits in the data; its major
// brand (offset 8) or one of its compatible brands (from offset 16, four bytes each) is "mp4*".
bool is_mp4(Bytes data) {
  if (data.size() < 12) return false;
  const uint32_t box_size = read_big_endian_32(data, 0);
  if (box_size > data.size() || box_size % 4 != 0) return false;
  if (!matches_masked(data.subspan(4), "ftyp", "")) return false;
  if (has_mp4_brand(data, 8)) return true;
  // box_size is a multiple of four no larger than the data, so each brand read stays inside.
  for (size_t at = 16; at < box_size; at += 4)
    if (has_mp4_brand(data, at)) return true;
  return false;
}

bool holds_binary_data_byte(Bytes data) {
  for (unsigned char b : data)
    if (is_binary_data_byte(b)) return true;
  return false;
}

std::string_view text_or_binary(Bytes data) {
  if (!holds_binary_data_byte(skip_whitespace(data))) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// A row whose mask ignores its first byte (the font header); every other row fixes it.
constexpr bool has_any_first_byte(const Signature& sig) {
  return !sig.mask.empty() && sig.mask.front() == '\0';
}

constexpr bool first_masks_are_all_or_nothing(std::span<const Signature> table) {
  for (const Signature& sig : table)
    if (!sig.mask.empty() && sig.mask.front() != '\0' && sig.mask.front() != '\xFF') return false;
  return true;
}
static_assert(first_masks_are_all_or_nothing(kSignatures) &&
              first_masks_are_all_or_nothing(kLateSignatures));

// The bytes a match of some row with a fixed first byte can begin with: the whitespace the
// markup rows skip, their "<", and each such row's first byte.
constexpr void mark_fixed_first_bytes(std::span<const Signature> table,
                                      std::array<bool, 256>& can_begin) {
  for (const Signature& sig : table)
    if (!has_any_first_byte(sig)) can_begin[static_cast<unsigned char>(sig.pattern.front())] = true;
}

constexpr std::array<bool, 256> rows_first_bytes() {
  std::array<bool, 256> can_begin{};
  for (unsigned b : {0x09u, 0x0Au, 0x0Cu, 0x0Du, 0x20u, unsigned('<')}) can_begin[b] = true;
  mark_fixed_first_bytes(kSignatures, can_begin);
  mark_fixed_first_bytes(kLateSignatures, can_begin);
  return can_begin;
}
constexpr std::array<bool, 256> kRowsFirstBytes = rows_first_bytes();

std::string_view sniff_every_row(Bytes data) {
  if (is_html(data)) return kHtml;
  for (const Signature& sig : kSignatures)
    if (matches(data, sig)) return sig.type;
  if (is_mp4(data)) return "video/mp4";
  for (const Signature& sig : kLateSignatures)
    if (matches(data, sig)) return sig.type;
  return text_or_binary(data);
}

// The rows of a table that ignore the first byte, in the table's order, picked out once.
template <size_t N>
constexpr size_t count_any_first_byte(const std::array<Signature, N>& table) {
  return size_t(std::count_if(table.begin(), table.end(), has_any_first_byte));
}

template <size_t K, size_t N>
constexpr std::array<Signature, K> rows_with_any_first_byte(const std::array<Signature, N>& table) {
  std::array<Signature, K> rows{};
  size_t k = 0;
  for (const Signature& sig : table)
    if (has_any_first_byte(sig)) rows[k++] = sig;
  return rows;
}

constexpr auto kAnyFirstByteRows =
    rows_with_any_first_byte<count_any_first_byte(kSignatures)>(kSignatures);
constexpr auto kLateAnyFirstByteRows =
    rows_with_any_first_byte<count_any_first_byte(kLateSignatures)>(kLateSignatures);

// The same answer for data whose first byte no fixed row begins with, as most binary data:
// only the rows that ignore the first byte, in their order, can match.
std::string_view sniff_rows_with_any_first_byte(Bytes data) {
  for (const Signature& sig : kAnyFirstByteRows)
    if (matches(data, sig)) return sig.type;
  if (is_mp4(data)) return "video/mp4";
  for (const Signature& sig : kLateAnyFirstByteRows)
    if (matches(data, sig)) return sig.type;
  return text_or_binary(data);
}

}  // namespace

std::string_view sniff_content_type(std::string_view text) {
  const Bytes data(reinterpret_cast<const unsigned char*>(text.data()),
                   std::min(text.size(), kSniffLength));
  if (data.empty() || kRowsFirstBytes[data.front()]) return sniff_every_row(data);
  return sniff_rows_with_any_first_byte(data);
}

}  // namespace http
