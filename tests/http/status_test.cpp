// Reason phrases: the table's first and last codes, a few between, and the gaps around them.
#include "http/status.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusText, KnownCodesHaveTheirPhraseAndOthersNone) {
  const struct Case {
    int code;
    const char* text;
  } cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {304, "Not Modified"},
      {404, "Not Found"},
      {416, "Requested Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {431, "Request Header Fields Too Large"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
      // no phrase: outside the table's span, or a gap inside it
      {-1, ""},
      {0, ""},
      {99, ""},
      {209, ""},
      {599, ""},
      {600, ""},
      {1000, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http::status_text(c.code), c.text) << c.code;
}

}  // namespace
