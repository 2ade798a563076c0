// hexdump.cpp - hex renderings of memory into strings: one-line unit dumps, the classic multi-line dump,
// the quoted/escaped byte dump, hex and ASCII strings. Portable.
//
// The digits come from a 256-entry table and go straight into a string sized up front: these run over
// whole window records and property buffers, where a formatter call per byte would dominate. The output
// is the same as " %02x", " %04x", " %08x" and "%08x" would give.
#include "support/stringutils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace {

constexpr std::array<char, 512> makehexpairs() {
  std::array<char, 512> pairs{};
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 256; ++i) {
    pairs[2 * i] = digits[i >> 4];
    pairs[2 * i + 1] = digits[i & 15];
  }
  return pairs;
}
constexpr std::array<char, 512> hexpairs = makehexpairs();

inline char* putbyte(char* p, unsigned b) {
  p[0] = hexpairs[2 * b];
  p[1] = hexpairs[2 * b + 1];
  return p + 2;
}

inline char* putdword(char* p, uint32_t v) {
  p = putbyte(p, (v >> 24) & 0xFF);
  p = putbyte(p, (v >> 16) & 0xFF);
  p = putbyte(p, (v >> 8) & 0xFF);
  return putbyte(p, v & 0xFF);
}

inline bool printable(uint8_t b) {
  return b >= 0x20 && b <= 0x7E;
}

// Each writer fills exactly count × its unit width characters at p and returns the end.
char* writehexbytes(char* p, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    *p++ = ' ';
    p = putbyte(p, data[i]);
  }
  return p;
}

char* writehexwords(char* p, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit;
    std::memcpy(&unit, data + 2 * i, sizeof unit);
    *p++ = ' ';
    p = putbyte(p, unit >> 8);
    p = putbyte(p, unit & 0xFF);
  }
  return p;
}

char* writehexdwords(char* p, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit;
    std::memcpy(&unit, data + 4 * i, sizeof unit);
    *p++ = ' ';
    p = putdword(p, unit);
  }
  return p;
}

char* writeascii(char* p, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) p[i] = printable(data[i]) ? static_cast<char>(data[i]) : '.';
  return p + count;
}

// Grows text by count characters and returns where they start.
char* extend(std::string& text, size_t count) {
  size_t old = text.size();
  text.resize(old + count);
  return text.data() + old;
}

}  // namespace

void appendhexbytes(std::string& text, const void* data, size_t count) {
  if (count == 0) return;
  writehexbytes(extend(text, count * 3), static_cast<const uint8_t*>(data), count);
}

void appendhexwords(std::string& text, const void* data, size_t count) {
  if (count == 0) return;
  writehexwords(extend(text, count * 5), static_cast<const uint8_t*>(data), count);
}

void appendhexdwords(std::string& text, const void* data, size_t count) {
  if (count == 0) return;
  writehexdwords(extend(text, count * 9), static_cast<const uint8_t*>(data), count);
}

void appendascii(std::string& text, const void* data, size_t count) {
  if (count == 0) return;
  writeascii(extend(text, count), static_cast<const uint8_t*>(data), count);
}

void appendspaces(std::string& text, size_t count) {
  text.append(count, ' ');
}

std::string hexdump(const void* data, int count, int unitsize) {
  if (count < 0) return "hexdump-ERROR";
  size_t width = unitsize == 1 ? 3 : unitsize == 2 ? 5 : 9;
  std::string text;
  if (unitsize != 1 && unitsize != 2 && unitsize != 4) return text;
  text.reserve(static_cast<size_t>(count) * width);
  if (unitsize == 1) appendhexbytes(text, data, static_cast<size_t>(count));
  else if (unitsize == 2) appendhexwords(text, data, static_cast<size_t>(count));
  else appendhexdwords(text, data, static_cast<size_t>(count));
  return text;
}

std::string hexdump(const ByteVector& data, unsigned unitsize) {
  // A unit size of 0 is outside the contract; it gets the empty dump of an unsupported size rather
  // than a division by zero.
  if (unitsize == 0 || unitsize > INT_MAX) return std::string();
  size_t count = data.size() / unitsize;
  return hexdump(data.data(), static_cast<int>(count > INT_MAX ? INT_MAX : count), static_cast<int>(unitsize));
}

std::string hexdumplines(uint32_t offset, const void* data, int count, int unitsize, int perline) {
  std::string result;
  // Unit sizes and line lengths below 1 are outside the contract; they would never advance.
  if (count <= 0 || unitsize <= 0 || perline <= 0) return result;
  const size_t unit = static_cast<size_t>(unitsize);
  const size_t units = static_cast<size_t>(perline);
  const size_t width = unitsize == 1 ? 4 : unitsize == 2 ? 6 : 10;
  const size_t hexwidth = unitsize == 1 ? 3 : unitsize == 2 ? 5 : unitsize == 4 ? 9 : 0;
  result.reserve((static_cast<size_t>(count) / unit / units + 1) * (units * width + 10));

  const auto* p = static_cast<const uint8_t*>(data);
  size_t remaining = static_cast<size_t>(count);
  while (remaining > 0) {
    size_t n = std::min(remaining / unit, units);
    if (n == 0) break;
    size_t missing = units - n;
    size_t hexpad = missing * (2 * unit + 1);
    size_t linelength = 8 + n * hexwidth + hexpad + 2 + n * unit + missing + 1;
    char* out = extend(result, linelength);
    out = putdword(out, offset);
    if (unitsize == 1) out = writehexbytes(out, p, n);
    else if (unitsize == 2) out = writehexwords(out, p, n);
    else if (unitsize == 4) out = writehexdwords(out, p, n);
    std::memset(out, ' ', hexpad + 2);
    out += hexpad + 2;
    out = writeascii(out, p, n * unit);
    std::memset(out, ' ', missing);
    out += missing;
    *out = '\n';
    offset += static_cast<uint32_t>(n * unit);
    p += n * unit;
    remaining -= n * unit;
  }
  return result;
}

std::string quoteddump(const ByteVector& data, const std::string& escapes, bool linebreaks) {
  bool escaped[256] = {};
  for (char c : escapes) escaped[static_cast<uint8_t>(c)] = true;
  escaped[static_cast<uint8_t>('"')] = true;
  escaped[static_cast<uint8_t>('\\')] = true;

  // One byte adds at most 8 characters (a closing quote and a line break, then a comma, an opening
  // quote and a four-character escape). The buffer starts at the common size and grows on demand.
  std::string out(data.size() * 3 + 16, '\0');
  char* begin = out.data();
  char* p = begin;
  char* end = begin + out.size();
  bool inquote = false;
  bool aftereol = false;
  for (uint8_t b : data) {
    if (end - p < 8) {
      size_t used = static_cast<size_t>(p - begin);
      out.resize(out.size() * 2 + 16);
      begin = out.data();
      p = begin + used;
      end = begin + out.size();
    }
    bool needsescape = escaped[b];
    bool eol = b == '\n' || b == '\r' || b == 0;
    if (aftereol && !eol && linebreaks) {
      if (inquote) {
        *p++ = '"';
        inquote = false;
      }
      *p++ = '\n';
    }
    bool separate = p != begin && p[-1] != '\n';
    if (printable(b) || needsescape) {
      if (!inquote) {
        if (separate) *p++ = ',';
        *p++ = '"';
        inquote = true;
      }
      if (!needsescape) {
        *p++ = static_cast<char>(b);
      } else {
        *p++ = '\\';
        switch (b) {
          case '\t': *p++ = 't'; break;
          case '\n': *p++ = 'n'; break;
          case '\r': *p++ = 'r'; break;
          case '"': *p++ = '"'; break;
          case '\\': *p++ = '\\'; break;
          default:
            *p++ = 'x';
            p = putbyte(p, b);
        }
      }
    } else {
      if (inquote) {
        *p++ = '"';
        inquote = false;
        separate = true;
      }
      if (separate) *p++ = ',';
      p = putbyte(p, b);
    }
    aftereol = eol;
  }
  if (inquote) *p++ = '"';
  out.resize(static_cast<size_t>(p - begin));
  return out;
}

std::string hexstring(const ByteVector& data) {
  std::string text(data.size() * 2, '\0');
  char* p = text.data();
  for (uint8_t b : data) p = putbyte(p, b);
  return text;
}

std::string asciistring(const void* data, size_t count) {
  std::string text(count, '\0');
  if (count) writeascii(text.data(), static_cast<const uint8_t*>(data), count);
  return text;
}
