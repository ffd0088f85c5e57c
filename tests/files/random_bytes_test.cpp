// Randomness in pieces: each call asks the system for no more than it gives at once, the
// pieces cover the buffer exactly once, and a failure stops the fill.
#include "files/random_bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RandomBytes, PiecesCoverTheBufferInCallsOfAtMostTheLimit) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {1}}, Case{256, {256}}, Case{257, {256, 1}},
                        Case{600, {256, 256, 88}}}) {
    std::vector<unsigned char> buffer(c.size + 1, 0);
    std::vector<std::size_t> pieces;
    const bool filled = files::fill_in_pieces(std::span(buffer).first(c.size), 256,
                                              [&](std::span<unsigned char> piece) {
                                                pieces.push_back(piece.size());
                                                for (unsigned char& b : piece) ++b;
                                                return true;
                                              });
    EXPECT_TRUE(filled);
    EXPECT_EQ(pieces, c.pieces) << c.size;
    // Every byte written once, none past the end.
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + c.size, 1), c.size) << c.size;
    EXPECT_EQ(buffer[c.size], 0) << c.size;
  }
}

TEST(RandomBytes, AFailedPieceStopsTheFill) {
  std::array<unsigned char, 1000> buffer{};
  int calls = 0;
  EXPECT_FALSE(
      files::fill_in_pieces(buffer, 256, [&](std::span<unsigned char>) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(RandomBytes, TheSystemFillsMoreThanOneCallGives) {
  // Two fills of a kilobyte, past getentropy's 256 bytes a call, differ, and no 16 bytes in a
  // row were left untouched (16 random zero bytes come once in 2^128 tries).
  std::array<unsigned char, 1024> first{};
  std::array<unsigned char, 1024> second{};
  ASSERT_TRUE(files::fill_random(first));
  ASSERT_TRUE(files::fill_random(second));
  EXPECT_NE(first, second);
  for (std::size_t at = 0; at < first.size(); at += 16) {
    const auto run = std::span(first).subspan(at, 16);
    EXPECT_NE(std::count(run.begin(), run.end(), 0), 16) << at;
  }
}

}  // namespace
