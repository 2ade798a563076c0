// wire.h - the frame protocol between the Remote API client libraries and the device emulator. Shared by both
// library builds and the emulator; platform-specific only in its socket calls (wire.cpp).
//
// A frame is a 32-bit little-endian payload length followed by the payload. A request payload is an operation
// byte, four 32-bit numbers and three length-prefixed byte strings (two texts and a data block); an answer is a
// status, the device's last error, a 32-bit value and an optional length-prefixed byte string. Texts travel as
// UTF-8, with an unpaired UTF-16 surrogate written as its own three-byte sequence, so every UTF-16 text makes
// the round trip unit for unit.
#pragma once
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
using wiresocket = SOCKET;
constexpr wiresocket WIRE_NOSOCKET = INVALID_SOCKET;
#else
#include <sys/mman.h>
using wiresocket = int;
constexpr wiresocket WIRE_NOSOCKET = -1;
#endif

// Frames longer than this close the connection: it bounds what either side allocates for one frame.
constexpr uint32_t WIRE_MAXFRAME = 256u * 1024u * 1024u;

enum WireOp : uint8_t {
  WIRE_INIT = 1,           // answer: status
  WIRE_PROCESSCONFIG = 2,  // n1 flags, text1 document; answer: status, document when present
  WIRE_GETATTRIBUTES = 3,  // text1 path; answer: value = attribute bits
  WIRE_CREATEFILE = 4,     // n1 access, n2 share, n3 creation, n4 attributes, text1 path; answer: value = handle
  WIRE_WRITEFILE = 5,      // n1 handle, data bytes; answer: value = written count, status 0 when written
  WIRE_CLOSEHANDLE = 6,    // n1 handle; answer: status 0 when closed
  WIRE_INVOKE = 7,         // text1 library path, text2 function name, data input; answer: status, output data
  WIRE_CONTROL = 0x40,     // text1 control command of the emulator (fault injection); answer: status, text
};

struct WireRequest {
  uint8_t op = 0;
  uint32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
  std::string text1, text2, data;
};

struct WireAnswer {
  int32_t status = 0;
  uint32_t lasterror = 0;
  uint32_t value = 0;
  bool hasdata = false;
  std::string data;
};

// Payload encoding (without the length prefix) and decoding; decoding fails on any short or trailing byte.
// Decoding takes the payload over, so the largest byte string moves into the record instead of being copied.
std::string wireencode(const WireRequest& request);
std::string wireencode(const WireAnswer& answer);
bool wiredecode(std::string&& payload, WireRequest& request);
bool wiredecode(std::string&& payload, WireAnswer& answer);
// A request whose text1 is the UTF-8 form of `count` UTF-16 units, written straight into the payload.
template <class C> std::string wireencodetext(const WireRequest& request, const C* units, size_t count);

enum WireResult { WIRE_OK, WIRE_CLOSED, WIRE_FAILED, WIRE_TOOLARGE, WIRE_TIMEDOUT };

// Sends one frame with its length prefix.
WireResult wiresend(wiresocket s, std::string_view payload);
// Receives one frame; WIRE_CLOSED when the peer closed before the first byte of the frame, WIRE_FAILED when
// it closed or failed inside the frame.
WireResult wirereceive(wiresocket s, std::string& payload, uint32_t maxframe = WIRE_MAXFRAME);
// The last socket error code of the calling thread (errno or WSAGetLastError).
int wiresocketerror();

// Prepares `s` to hold `n` bytes (or units): a large buffer is asked to be backed by huge pages where the
// system offers them, which spares faulting in tens of thousands of small pages for a large document.
inline void wirehintlarge(void* p, size_t bytes) {
#ifdef _WIN32
  (void)p;
  (void)bytes;
#else
  constexpr uintptr_t huge = 2u * 1024u * 1024u;
  if (bytes < 4 * huge) return;
  uintptr_t start = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}
template <class S> void wirereserve(S& s, size_t n) {
  s.reserve(n);
  wirehintlarge(s.data(), n * sizeof(typename S::value_type));
}

// UTF-16 <-> UTF-8 as described above. Decoding fails on bytes that no UTF-16 text produces.
template <class C> size_t wireutf8length(const C* units, size_t count);
template <class C> char* wireutf8into(char* out, const C* units, size_t count);
template <class C> std::string wireutf8(const C* units, size_t count);
template <class C> bool wireutf16(std::string_view bytes, std::basic_string<C>& out);

// Parses "host:port" (IPv4 dotted quad or "localhost"); false on anything else.
bool wireparseaddress(const char* text, uint32_t& ipv4hostorder, uint16_t& port);

// ---- template bodies ----

template <class C> size_t wireutf8length(const C* units, size_t count) {
  size_t n = count;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = static_cast<uint16_t>(units[i]);
    // Each unit of a surrogate pair counts 2 extra, which makes the pair's 4 bytes.
    n += (c >= 0x80) + (c >= 0x800);
  }
  return n;
}

template <class C> char* wireutf8into(char* o, const C* units, size_t count) {
  size_t i = 0;
  while (i < count) {
    // Runs of ASCII, the bulk of any document, eight units at a time.
    while (count - i >= 8) {
      uint32_t any = 0;
      for (int k = 0; k < 8; ++k) any |= static_cast<uint16_t>(units[i + k]);
      if (any >= 0x80) break;
      for (int k = 0; k < 8; ++k) o[k] = static_cast<char>(units[i + k]);
      o += 8;
      i += 8;
    }
    if (i >= count) break;
    uint32_t c = static_cast<uint16_t>(units[i++]);
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i < count) {
      uint32_t d = static_cast<uint16_t>(units[i]);
      if (d >= 0xDC00 && d < 0xE000) {
        ++i;
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return o;
}

template <class C> std::string wireutf8(const C* units, size_t count) {
  std::string out(wireutf8length(units, count), '\0');
  char* end = wireutf8into(out.data(), units, count);
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

template <class C> std::string wireencodetext(const WireRequest& r, const C* units, size_t count) {
  size_t n = wireutf8length(units, count);
  std::string out;
  wirereserve(out, 1 + 16 + 12 + n + r.text2.size() + r.data.size());
  out.resize(1 + 16 + 12 + n + r.text2.size() + r.data.size());
  char* o = out.data();
  auto put = [&o](uint32_t v) {
    for (int k = 0; k < 4; ++k) *o++ = static_cast<char>(v >> (8 * k));
  };
  *o++ = static_cast<char>(r.op);
  put(r.n1);
  put(r.n2);
  put(r.n3);
  put(r.n4);
  char* lengthat = o;
  o += 4;
  char* end = wireutf8into(o, units, count);
  size_t written = static_cast<size_t>(end - o);
  o = lengthat;
  put(static_cast<uint32_t>(written));
  o = end;
  put(static_cast<uint32_t>(r.text2.size()));
  o = std::copy(r.text2.begin(), r.text2.end(), o);
  put(static_cast<uint32_t>(r.data.size()));
  o = std::copy(r.data.begin(), r.data.end(), o);
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

template <class C> bool wireutf16(std::string_view bytes, std::basic_string<C>& out) {
  // Every byte but the continuation bytes starts a unit; a four-byte sequence makes two.
  size_t units = 0;
  for (unsigned char b : bytes) units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  wirereserve(out, units + 1);
  out.resize(units);
  C* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    while (end - p >= 8) {
      unsigned any = 0;
      for (int k = 0; k < 8; ++k) any |= p[k];
      if (any >= 0x80) break;
      for (int k = 0; k < 8; ++k) o[k] = static_cast<C>(p[k]);
      o += 8;
      p += 8;
    }
    if (p >= end) break;
    uint32_t b = *p;
    if (b < 0x80) {
      *o++ = static_cast<C>(b);
      ++p;
      continue;
    }
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (more < 0 || b >= 0xF8 || end - p <= more) return false;
    uint32_t c = b & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[k] & 0x3F);
    }
    static constexpr uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || c > 0x10FFFF) return false;
    p += more + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      *o++ = static_cast<C>(0xD800 + (c >> 10));
      *o++ = static_cast<C>(0xDC00 + (c & 0x3FF));
    } else {
      *o++ = static_cast<C>(c);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}
