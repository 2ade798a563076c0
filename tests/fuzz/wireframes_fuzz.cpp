// wireframes_fuzz.cpp - libFuzzer target: the frame protocol between the client libraries and the emulator:
// request and answer decoding, frames read off a socket, the UTF-8 form of UTF-16 texts and the address
// setting. Linux-only (the emulator's side of the sockets).
//
// Input: one mode byte, then the bytes for that mode.
#include "device/rapi/wire.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A payload that decodes is exactly what encoding the decoded record gives: no byte is skipped or invented.
void decodepayloads(const std::string& payload) {
  WireRequest request;
  if (wiredecode(std::string(payload), request) && wireencode(request) != payload) std::abort();
  WireAnswer answer;
  if (wiredecode(std::string(payload), answer) && wireencode(answer) != payload) std::abort();
}

uint32_t headerat(const std::string& bytes, size_t at) {
  uint32_t n = 0;
  for (int k = 3; k >= 0; --k) n = n << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(k)]);
  return n;
}

// Frames read the way the emulator reads them, from a stream that ends after the input: each frame is the
// next length and payload of the stream, and the end is told apart from a frame cut short.
void readframes(const std::string& stream, uint32_t maxframe) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  int buffer = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (write(pair[0], stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) std::abort();
  shutdown(pair[0], SHUT_WR);
  size_t at = 0;
  while (true) {
    std::string payload;
    const WireResult result = wirereceive(pair[1], payload, maxframe);
    const size_t left = stream.size() - at;
    if (result == WIRE_OK) {
      if (left < 4 || headerat(stream, at) != payload.size() || payload.size() > maxframe ||
          stream.compare(at + 4, payload.size(), payload) != 0)
        std::abort();
      at += 4 + payload.size();
      decodepayloads(payload);
      continue;
    }
    if (result == WIRE_CLOSED && left != 0) std::abort();
    if (result == WIRE_TOOLARGE && (left < 4 || headerat(stream, at) <= maxframe)) std::abort();
    if (result == WIRE_FAILED && (left == 0 || (left >= 4 && 4 + static_cast<size_t>(headerat(stream, at)) <= left)))
      std::abort();
    if (result == WIRE_TIMEDOUT) std::abort();
    break;
  }
  close(pair[0]);
  close(pair[1]);
}

// Every UTF-16 text comes back unit for unit, unpaired surrogates included.
void roundtrip(const std::u16string& units) {
  const std::string bytes = wireutf8(units.data(), units.size());
  std::u16string back;
  if (!wireutf16(bytes, back) || back != units) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
  case 0: decodepayloads(rest); break;
  // The emulator's own limit, and a small one so that over-long frames are reached as well.
  case 1: readframes(rest, WIRE_MAXFRAME); break;
  case 2: readframes(rest, 64); break;
  case 3: {
    std::u16string units(rest.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), rest.data(), units.size() * 2);
    roundtrip(units);
    // The same bytes taken as UTF-8: what decodes encodes back to text that decodes to the same units.
    std::u16string decoded;
    if (wireutf16(rest, decoded)) roundtrip(decoded);
    break;
  }
  case 4: {
    uint32_t host = 0;
    uint16_t port = 0;
    wireparseaddress(rest.c_str(), host, port);
    break;
  }
  }
  return 0;
}
