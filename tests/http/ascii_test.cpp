#include "http/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

struct CasePair {
  std::string a;
  std::string b;
  bool equal;
};

// Lengths on either side of a word, a difference in each word and in the tail read twice, and
// bytes that differ from a letter by the case bit alone without being letters.
TEST(Iequals, FoldsAsciiLettersOnlyAtEveryLength) {
  const CasePair cases[] = {
      {"", "", true},
      {"Host", "hOST", true},
      {"Host", "Hosts", false},
      {"Content-Length", "content-length", true},
      {"Content-Length", "CONTENT-LENGTH", true},
      {"Content-Length", "Content-Lengtx", false},
      {"Content-Length", "Xontent-Length", false},
      {"Content-Length", "Content_Length", false},
      {"If-Match", "IF-MATCH", true},
      {"If-Match", "If-Matcj", false},
      {"Transfer-Encoding", "transfer-encodinG", true},
      {"Transfer-Encoding", "Transfer-Encodinf", false},
      {"Transfer-Encoding", "Transfeq-Encoding", false},
      {"Sixteen-Bytes-Ab", "sixteen-bytes-AB", true},
      {"Sixteen-Bytes-Ab", "Sixteen-Bytes-Ac", false},
      {"at@sign[]^_", "at`sign{}~\x7f", false},
      {"@[\\]^_`{|}~x", "`{|}~\x7f@[\\]^X", false},
      {"abcdefgh@", "ABCDEFGH`", false},
      {"abcdefgh\xc1", "ABCDEFGH\xe1", false},
      {"abcdefgh\xc9\xa9", "abcdefgh\xc9\xa9", true},
      {"\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7", "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7", false},
  };
  for (const CasePair& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << '"' << c.a << "\" and \"" << c.b << '"';
    EXPECT_EQ(iequals(c.b, c.a), c.equal) << '"' << c.b << "\" and \"" << c.a << '"';
  }
  static_assert(iequals("Content-Length", "content-LENGTH"));
  static_assert(!iequals("Content-Length", "Content-Lengt"));
}

// Every pair of bytes, at the start, middle and end of names shorter than a word, of one, and
// longer.
TEST(Iequals, AgreesWithFoldingEachByte) {
  for (std::string_view name : {"h", "hos", "host", "range", "accept", "content", "content-len"}) {
    const std::string upper = [&] {
      std::string u(name);
      for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      return u;
    }();
    for (int x = 0; x < 256; ++x) {
      for (int y = 0; y < 256; ++y) {
        const bool expected = ascii_lower(char(x)) == ascii_lower(char(y));
        for (size_t at : {size_t(0), name.size() / 2, name.size() - 1}) {
          std::string a(name), b = upper;
          a[at] = char(x);
          b[at] = char(y);
          ASSERT_EQ(iequals(a, b), expected) << name << ' ' << x << ' ' << y << " at " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace http
