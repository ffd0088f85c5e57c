// The fields the server consults, named in one pass: any letter case, the first value kept,
// repeats counted; a name that only resembles one is not it.
#include <gtest/gtest.h>

#include <vector>

#include "http/request.h"

namespace {

using http::Field;
using http::KnownFields;

TEST(KnownFields, FirstValueAndCount) {
  const std::vector<http::RequestHeader> headers = {
      {"host", "a"},           {"X-Host", "no"},       {"HOST", "b"},
      {"If-Range", "d"},       {"If-Ranges", "no"},    {"content-LENGTH", "5"},
      {"Connection", "close"}, {"Range", "bytes=0-1"}, {"Expect", ""},
  };
  const KnownFields f(headers);
  EXPECT_EQ(f.first(Field::host), "a");
  EXPECT_EQ(f.count(Field::host), 2u);
  EXPECT_EQ(f.first(Field::if_range), "d");
  EXPECT_EQ(f.first(Field::range), "bytes=0-1");
  EXPECT_EQ(f.first(Field::content_length), "5");
  EXPECT_EQ(f.first(Field::connection), "close");
  EXPECT_EQ(f.first(Field::expect), "");  // present though empty
  EXPECT_EQ(f.count(Field::expect), 1u);
  EXPECT_FALSE(f.first(Field::transfer_encoding));
  EXPECT_EQ(f.count(Field::if_none_match), 0u);
}

TEST(KnownFields, CountSaturates) {
  std::vector<http::RequestHeader> headers(300, {"Transfer-Encoding", "chunked"});
  EXPECT_EQ(KnownFields(headers).count(Field::transfer_encoding), 255u);
}

TEST(Method, NamesAreCaseSensitive) {
  EXPECT_EQ(http::method_of("GET"), http::Method::get);
  EXPECT_EQ(http::method_of("HEAD"), http::Method::head);
  EXPECT_EQ(http::method_of("get"), http::Method::other);
  EXPECT_EQ(http::method_of("CONNECT"), http::Method::connect);
  EXPECT_EQ(http::method_of("GETS"), http::Method::other);
}

}  // namespace
