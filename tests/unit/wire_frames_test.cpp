// wire_frames_test.cpp - the frame reader shared by the client libraries and the emulator: frames off a
// stream, the end told apart from a cut frame, what a frame header alone may make the reader hold, the
// grants it asks before its buffer grows, and its deadlines. Linux-only (the emulator's side of the sockets).
#include "device/wire/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string header(uint32_t n) {
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
}

// A connected stream whose far end sends `bytes` (from a thread of its own, so that any amount fits) and
// then closes, or with `open` goes on holding the stream without sending more.
class Stream {
 public:
  explicit Stream(const std::string& bytes, bool open = false) : data(bytes) {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    writer = std::thread([this, open] {
      for (size_t at = 0; at < data.size();) {
        ssize_t n = send(fds[0], data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      if (!open) shutdown(fds[0], SHUT_WR);
    });
  }
  ~Stream() {
    close(fds[1]); // a reader that stopped early ends the writer's send
    writer.join();
    close(fds[0]);
  }
  int reader() const { return fds[1]; }

 private:
  std::string data;
  int fds[2] = {-1, -1};
  std::thread writer;
};

TEST(WireFrames, FramesThenTheEndOrACutFrame) {
  struct Case {
    std::string stream;
    std::vector<std::string> frames;
    WireResult last;
  };
  const Case cases[] = {
      {"", {}, WIRE_CLOSED},
      {header(3) + "abc" + header(0), {"abc", ""}, WIRE_CLOSED},
      {header(3) + "abc" + header(5).substr(0, 2), {"abc"}, WIRE_FAILED}, // cut inside a header
      {header(5) + "ab", {}, WIRE_FAILED},                                // cut inside a payload
      {header(65) + std::string(65, 'x'), {}, WIRE_TOOLARGE},             // over the limit of 64
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Stream stream(cases[i].stream);
    std::vector<std::string> frames;
    std::string payload;
    WireResult r;
    while ((r = wirereceive(stream.reader(), payload, 64)) == WIRE_OK) frames.push_back(payload);
    EXPECT_EQ(cases[i].frames, frames) << "case " << i;
    EXPECT_EQ(cases[i].last, r) << "case " << i;
  }
}

// A 4-byte header may claim a frame of up to WIRE_MAXFRAME bytes. The reader must not commit that much
// before the bytes arrive: otherwise a few connections that send a header and nothing else take gigabytes
// of the emulator's memory (eight such connections took 2 GB). The reader grows its buffer as the payload
// arrives.
TEST(WireFrames, AHeaderAloneDoesNotCommitTheClaimedSize) {
  const uint32_t claimed = 200u * 1024u * 1024u;
  Stream stream(header(claimed) + "only a few bytes");
  std::string payload;
  EXPECT_EQ(WIRE_FAILED, wirereceive(stream.reader(), payload));
  EXPECT_LT(payload.capacity(), claimed / 8) << "the reader reserved the whole claimed frame";
}

// Past its first 64 KiB a frame's buffer grows only by grants the caller gives first, to at most twice what
// has arrived (1 MiB at first): the grants add up to the buffer, and a refused grant ends the frame with
// what had arrived. A reader that grew first and asked after, or grew eight times at once, fails here.
TEST(WireFrames, ALargeFrameGrowsOnlyByGrantsOfAtMostTwiceWhatArrived) {
  const uint32_t claimed = 64u << 20;
  const std::string arrived(3u << 20, 'x');
  struct Case {
    size_t refuse; // the grant refused (0: none)
    WireResult result;
    std::vector<size_t> grants;
  };
  const Case cases[] = {
      {0, WIRE_FAILED, {1u << 20, 1u << 20, 2u << 20}}, // 1 MiB, then doubled twice; then the stream ends
      {2, WIRE_TIMEDOUT, {1u << 20}},                   // the second grant refused
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Stream stream(header(claimed) + arrived);
    std::vector<size_t> grants;
    WireReceiveLimits limits;
    limits.grow = [&](size_t more, WireClock::time_point) {
      if (grants.size() + 1 == cases[i].refuse) return false;
      grants.push_back(more);
      return true;
    };
    std::string payload;
    EXPECT_EQ(cases[i].result, wirereceive(stream.reader(), payload, limits)) << "case " << i;
    EXPECT_EQ(cases[i].grants, grants) << "case " << i;
    size_t granted = 0;
    for (size_t g : grants) granted += g;
    EXPECT_EQ(std::min(granted, arrived.size()), payload.size()) << "case " << i;
  }
}

// A frame that stops arriving while its peer holds the stream open ends at its deadline, whether that is
// the absolute one or the one counted from the frame's first byte; the first byte itself is waited for
// only until the absolute one.
TEST(WireFrames, AStalledFrameEndsAtItsDeadline) {
  using namespace std::chrono_literals;
  struct Case {
    std::string bytes;
    WireClock::duration until, within;
  };
  const auto none = WireClock::duration::max();
  const Case cases[] = {
      {header(100) + "part of it", 50ms, none},
      {header(100) + "part of it", none, 50ms},
      {"", 50ms, none},
      {header(100).substr(0, 2), none, 50ms},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Stream stream(cases[i].bytes, true);
    WireReceiveLimits limits;
    if (cases[i].until != none) limits.until = WireClock::now() + cases[i].until;
    limits.within = cases[i].within;
    std::string payload;
    EXPECT_EQ(WIRE_TIMEDOUT, wirereceive(stream.reader(), payload, limits)) << "case " << i;
  }
}

} // namespace
