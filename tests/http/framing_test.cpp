// The framing decision, one row per case: status × version × what the request and the handler
// said × whether the body is complete × HEAD.
#include "http/framing.h"

#include <gtest/gtest.h>

namespace {

using http::BodyFraming;
using http::ConnectionField;
using http::decide_framing;
using http::Framing;
using http::FramingFacts;

struct Row {
  const char* name;
  FramingFacts facts;
  BodyFraming body;
  std::uint64_t length;
  bool set_length;
  bool close;
  ConnectionField connection;
};

FramingFacts facts(int status, int minor, bool complete, std::uint64_t written) {
  FramingFacts f;
  f.status = status;
  f.version_minor = minor;
  f.complete = complete;
  f.written = written;
  return f;
}

FramingFacts with(FramingFacts f, auto change) {
  change(f);
  return f;
}

TEST(Framing, Table) {
  const auto keep = ConnectionField::keep;
  const auto keep_alive = ConnectionField::keep_alive;
  const auto close = ConnectionField::close;
  const Row rows[] = {
      // a body the handler finished within the buffer: its length
      {"complete 1.1", facts(200, 1, true, 10), BodyFraming::length, 10, true, false, keep},
      {"complete empty", facts(200, 1, true, 0), BodyFraming::length, 0, true, false, keep},
      {"complete 1.0", facts(200, 0, true, 10), BodyFraming::length, 10, true, false, keep_alive},
      // streamed: chunks on 1.1, the end of the connection on 1.0
      {"streamed 1.1", facts(200, 1, false, 3000), BodyFraming::chunked, 0, false, false, keep},
      {"streamed 1.0", facts(200, 0, false, 3000), BodyFraming::until_close, 0, false, true, keep},
      // the handler's own length stands
      {"declared", with(facts(200, 1, false, 0), [](auto& f) { f.declared_length = 99; }),
       BodyFraming::length, 99, false, false, keep},
      {"declared 1.0", with(facts(206, 0, false, 0), [](auto& f) { f.declared_length = 5; }),
       BodyFraming::length, 5, false, false, keep_alive},
      // no body for 1xx, 204, 304
      {"304", facts(304, 1, true, 0), BodyFraming::none, 0, false, false, keep},
      {"204 streamed", facts(204, 1, false, 0), BodyFraming::none, 0, false, false, keep},
      {"101", facts(101, 1, true, 0), BodyFraming::none, 0, false, false, keep},
      // HEAD: a length only when the handler wrote something to measure; never chunks
      {"HEAD complete", with(facts(200, 1, true, 12), [](auto& f) { f.head_request = true; }),
       BodyFraming::length, 12, true, false, keep},
      {"HEAD nothing written", with(facts(200, 1, true, 0), [](auto& f) { f.head_request = true; }),
       BodyFraming::none, 0, false, false, keep},
      {"HEAD streamed", with(facts(200, 1, false, 5000), [](auto& f) { f.head_request = true; }),
       BodyFraming::none, 0, false, false, keep},
      {"HEAD streamed 1.0",
       with(facts(200, 0, false, 5000), [](auto& f) { f.head_request = true; }), BodyFraming::none,
       0, false, false, keep_alive},
      // closing: the request, the server or the handler may ask for it
      {"request close", with(facts(200, 1, true, 1), [](auto& f) { f.request_wants_close = true; }),
       BodyFraming::length, 1, true, true, close},
      {"request close 1.0",
       with(facts(200, 0, true, 1), [](auto& f) { f.request_wants_close = true; }),
       BodyFraming::length, 1, true, true, keep},
      {"server close", with(facts(417, 1, true, 0), [](auto& f) { f.server_wants_close = true; }),
       BodyFraming::length, 0, true, true, close},
      {"handler close",
       with(facts(200, 1, true, 1),
            [](auto& f) {
              f.handler_connection_close = true;
              f.handler_set_connection = true;
            }),
       BodyFraming::length, 1, true, true, keep},
      {"handler close 1.0",
       with(facts(200, 0, true, 1),
            [](auto& f) {
              f.handler_connection_close = true;
              f.handler_set_connection = true;
            }),
       BodyFraming::length, 1, true, true, keep},
      // a Connection field of the handler's without "close" is left as it is on 1.1 and
      // replaced on 1.0
      {"handler field",
       with(facts(200, 1, true, 1), [](auto& f) { f.handler_set_connection = true; }),
       BodyFraming::length, 1, true, false, keep},
      {"handler field, server close",
       with(facts(200, 1, true, 1),
            [](auto& f) {
              f.handler_set_connection = true;
              f.server_wants_close = true;
            }),
       BodyFraming::length, 1, true, true, keep},
      {"handler field 1.0",
       with(facts(200, 0, true, 1), [](auto& f) { f.handler_set_connection = true; }),
       BodyFraming::length, 1, true, false, keep_alive},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Framing f = decide_framing(row.facts);
    EXPECT_EQ(f.body, row.body);
    if (row.body == BodyFraming::length) {
      EXPECT_EQ(f.length, row.length);
    }
    EXPECT_EQ(f.set_length, row.set_length);
    EXPECT_EQ(f.close, row.close);
    EXPECT_EQ(f.connection, row.connection);
  }
}

}  // namespace
