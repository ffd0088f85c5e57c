// Fuzz target: the content sniffer. It must look no further than its first 512 bytes (a read
// past a short sample is caught by ASan on the exact copy) and only ever name a type from its
// own table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "http/sniff.h"

namespace {

constexpr std::array<std::string_view, 30> kKnownTypes = {
    "text/html; charset=utf-8",
    "text/xml; charset=utf-8",
    "application/pdf",
    "application/postscript",
    "text/plain; charset=utf-16be",
    "text/plain; charset=utf-16le",
    "text/plain; charset=utf-8",
    "image/x-icon",
    "image/bmp",
    "image/gif",
    "image/webp",
    "image/png",
    "image/jpeg",
    "audio/aiff",
    "audio/mpeg",
    "application/ogg",
    "audio/midi",
    "video/avi",
    "audio/wave",
    "video/mp4",
    "video/webm",
    "application/vnd.ms-fontobject",
    "font/ttf",
    "font/otf",
    "font/collection",
    "font/woff",
    "font/woff2",
    "application/x-gzip",
    "application/zip",
    "application/x-rar-compressed",
};

bool is_known(std::string_view type) {
  return type == "application/wasm" || type == "application/octet-stream" ||
         std::find(kKnownTypes.begin(), kKnownTypes.end(), type) != kKnownTypes.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::ExactCopy whole(bytes);
  std::string_view type = http::sniff_content_type(whole.view());
  fuzz::expect(is_known(type), "a type from the table");
  fuzz::ExactCopy sample(bytes.substr(0, http::kSniffLength));
  fuzz::expect(http::sniff_content_type(sample.view()) == type, "only the first 512 bytes count");
  return 0;
}
