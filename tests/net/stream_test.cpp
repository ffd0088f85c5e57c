// The stream operations on a real socket pair, off any loop (where they block): reading what
// has arrived without waiting, gather writes larger than one system call takes and writes it
// takes only part of, sending part of a file, and noticing a peer that has gone without
// reading what it sent.
#include "net/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/patterned_bytes.h"

namespace {

using net::ReadStatus;
using testing_support::patterned_bytes;

struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~Pair() {
    if (theirs >= 0) ::close(theirs);
  }
  int ours;
  int theirs;
};

std::string read_all(int fd, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, size_t(got));
    } else if (got == 0) {
      break;
    }
  }
  return out;
}

TEST(Stream, TryReadSaysWhetherAnythingHasArrived) {
  Pair p;
  net::Stream s(p.ours);
  char buf[16];
  EXPECT_EQ(s.try_read(buf).status, ReadStatus::would_block);
  ASSERT_EQ(::write(p.theirs, "abc", 3), 3);
  net::ReadResult r = s.try_read(buf);
  ASSERT_EQ(r.status, ReadStatus::data);
  EXPECT_EQ(std::string(buf, r.bytes), "abc");
  ::shutdown(p.theirs, SHUT_WR);
  EXPECT_EQ(s.read_some(buf).status, ReadStatus::end);
}

TEST(Stream, GatherWriteSendsEveryPieceInOrder) {
  Pair p;
  net::Stream s(p.ours);
  // More pieces than one sendmsg takes here, and more bytes than the socket buffer holds, so
  // the writer must wait for the reader and resume mid-piece.
  std::vector<std::string> owned;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    owned.push_back(std::string(size_t(20000 + i), char('a' + i % 26)));
    expected += owned.back();
  }
  std::vector<std::string_view> pieces(owned.begin(), owned.end());
  std::string got;
  std::thread reader([&] {
    ::fcntl(p.theirs, F_SETFL, 0);
    got = read_all(p.theirs, expected.size());
  });
  EXPECT_TRUE(s.write(pieces));
  reader.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// A send buffer smaller than most pieces and a reader taking a little at a time: the system
// takes part of nearly every gather write, cut anywhere in a piece, and the rest must follow
// from where it stopped.
TEST(Stream, ShortWritesContinueWhereTheSystemStopped) {
  Pair p;
  const int small = 4096;
  ASSERT_EQ(::setsockopt(p.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(p.theirs, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  net::Stream s(p.ours);
  const size_t sizes[] = {1, 7000, 3, 16384, 250, 40000, 2, 9999, 120, 65536, 5, 30001};
  std::vector<std::string> owned;
  std::string expected;
  for (int round = 0; round < 3; ++round)
    for (size_t size : sizes) {
      owned.push_back(patterned_bytes(size, owned.size()));
      expected += owned.back();
    }
  std::vector<std::string_view> pieces(owned.begin(), owned.end());
  std::string got;
  std::thread reader([&] {
    ::fcntl(p.theirs, F_SETFL, 0);
    char buf[700];
    while (got.size() < expected.size()) {
      ssize_t n = ::read(p.theirs, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
  });
  // Half the pieces as one call, the rest one by one, each but the last with more to follow
  // (a stream may hold those back until the last, as where the system has no MSG_MORE).
  const size_t half = pieces.size() / 2;
  EXPECT_TRUE(s.write(std::span(pieces).first(half)));
  for (size_t i = half; i < pieces.size(); ++i)
    EXPECT_TRUE(s.write(pieces[i], i + 1 < pieces.size()));
  reader.join();
  ASSERT_EQ(got.size(), expected.size());
  size_t first_wrong = 0;
  while (first_wrong < got.size() && got[first_wrong] == expected[first_wrong]) ++first_wrong;
  EXPECT_EQ(first_wrong, expected.size()) << "the bytes differ from byte " << first_wrong << " on";
}

TEST(Stream, SendFileSendsTheRangeAskedFor) {
  Pair p;
  net::Stream s(p.ours);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fflush(f);
  EXPECT_EQ(s.send_file(::fileno(f), 3, 4), net::SendStatus::ok);
  EXPECT_EQ(read_all(p.theirs, 4), "3456");
  // Past the end of the file: short, and said so.
  EXPECT_EQ(s.send_file(::fileno(f), 8, 5), net::SendStatus::file_ended);
  std::fclose(f);
}

TEST(Stream, PeerGoneIsSeenWithoutReadingWhatItSent) {
  Pair p;
  net::Stream s(p.ours);
  EXPECT_FALSE(s.peer_gone());
  ASSERT_EQ(::write(p.theirs, "GET", 3), 3);
  ::close(p.theirs);
  p.theirs = -1;
  EXPECT_TRUE(s.peer_gone());
  char buf[8];
  net::ReadResult r = s.read_some(buf);  // what it sent is still there
  ASSERT_EQ(r.status, ReadStatus::data);
  EXPECT_EQ(std::string(buf, r.bytes), "GET");
}

}  // namespace
