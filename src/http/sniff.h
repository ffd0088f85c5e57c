// Content sniffing for a resource of unknown type (WHATWG MIME Sniffing), on its first bytes.
#pragma once

#include <string_view>

namespace http {

constexpr size_t kSniffLength = 512;

// Looks at most at the first 512 bytes; returns a static string.
std::string_view sniff_content_type(std::string_view data);

}  // namespace http
