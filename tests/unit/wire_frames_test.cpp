// wire_frames_test.cpp - the frame reader shared by the client libraries and the emulator: frames off a
// stream, the end told apart from a cut frame, and what a frame header alone may make the reader hold.
// Linux-only (the emulator's side of the sockets).
#include "device/wire/frames.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string header(uint32_t n) {
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
}

// A connected stream whose far end has sent `bytes` and then closed.
class Stream {
 public:
  explicit Stream(const std::string& bytes) {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fds[0], bytes.data(), bytes.size()));
    shutdown(fds[0], SHUT_WR);
  }
  ~Stream() {
    close(fds[0]);
    close(fds[1]);
  }
  int reader() const { return fds[1]; }

 private:
  int fds[2] = {-1, -1};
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

} // namespace
