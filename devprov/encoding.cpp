// encoding.cpp - decoding of document files and the UTF-8 / UTF-16 conversions of devprov. Portable.
#include "devprov/encoding.h"
#include "platform/largebuffer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

static_assert(sizeof(WCHAR) == 2, "the conversions take WCHAR for one UTF-16 unit");

// Tracks the line and column of the character being decoded.
struct Position {
  unsigned line = 1;
  unsigned column = 1;
  void advance(uint32_t cp) {
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
};

bool fail(DecodeError& error, const Position& at, const char* what) {
  error.line = at.line;
  error.column = at.column;
  error.what = what;
  return false;
}

// The length of the well-formed UTF-8 sequence at p (1 to 4), or 0.
size_t sequence(const unsigned char* p, size_t left, uint32_t& cp) {
  unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n;
  uint32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

// The place of the character that starts at byte `offset` of UTF-8 text.
Position positionat(const unsigned char* p, size_t offset) {
  Position at;
  for (size_t i = 0; i < offset; ++i) {
    if (p[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((p[i] & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

// Widens 32 ASCII bytes at p to w; false (nothing written) when any of them is not ASCII. Two loops without
// an early exit, which the compiler makes into vector instructions.
bool widenascii32(const unsigned char* p, WCHAR* w) {
  unsigned char any = 0;
  for (size_t k = 0; k < 32; ++k) any = static_cast<unsigned char>(any | p[k]);
  if ((any & 0x80u) != 0) return false;
  for (size_t k = 0; k < 32; ++k) w[k] = static_cast<WCHAR>(p[k]);
  return true;
}

// Widens 16 ASCII bytes at p to w; false (nothing written) when any of them is not ASCII.
bool widenascii16(const unsigned char* p, WCHAR* w) {
  uint64_t a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + 8, sizeof b);
  if (((a | b) & 0x8080808080808080ull) != 0) return false;
  for (int k = 0; k < 16; ++k) w[k] = static_cast<WCHAR>(p[k]);
  return true;
}

bool checkutf8(const unsigned char* p, size_t size, DecodeError& error) {
  // Eight ASCII bytes a step; the place is worked out only for a fault.
  size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp;
    size_t n = sequence(p + i, size - i, cp);
    if (n == 0) return fail(error, positionat(p, i), "not UTF-8: a malformed byte sequence");
    i += n;
  }
  return true;
}

// Checks UTF-8 and writes it as UTF-16 in the same pass. No character takes more UTF-16 units than UTF-8
// bytes, so room for one unit a byte is reserved once; the units are added a block at a time, so that the
// zeros a resize writes are still in cache when the block overwrites them.
bool utf8toutf16(const unsigned char* p, size_t size, widestring& units, DecodeError& error) {
  constexpr size_t BLOCK = 8192;
  units.clear();
  reservelargebuffer(units, size);
  size_t i = 0;
  while (i < size) {
    size_t end = size - i > BLOCK ? i + BLOCK : size;
    size_t have = units.size();
    // A sequence that starts before `end` may reach up to three bytes past it.
    units.resize(have + (size - i < BLOCK + 3 ? size - i : BLOCK + 3));
    WCHAR* first = units.data() + have;
    WCHAR* w = first;
    while (i < end) {
      if (i + 32 <= end && widenascii32(p + i, w)) {
        i += 32;
        w += 32;
        continue;
      }
      if (i + 16 <= end && widenascii16(p + i, w)) {
        i += 16;
        w += 16;
        continue;
      }
      if (p[i] < 0x80) {
        *w++ = static_cast<WCHAR>(p[i++]);
        continue;
      }
      uint32_t cp;
      size_t n = sequence(p + i, size - i, cp);
      if (n == 0) return fail(error, positionat(p, i), "not UTF-8: a malformed byte sequence");
      if (cp >= 0x10000) {
        *w++ = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
        *w++ = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        *w++ = static_cast<WCHAR>(cp);
      }
      i += n;
    }
    units.resize(have + static_cast<size_t>(w - first));
  }
  return true;
}

bool decodeutf16(const unsigned char* p, size_t size, bool bigendian, bool wantunits, DocumentText& out,
                 DecodeError& error) {
  Position at;
  std::string& text = out.converted;
  text.clear();
  reservelargebuffer(text, size / 2 + size / 8);
  size_t count = size / 2;
  if (wantunits) reservelargebuffer(out.units, count);
  auto unit = [&](size_t k) -> uint32_t {
    const unsigned char* u = p + 2 * k;
    return bigendian ? (static_cast<uint32_t>(u[0]) << 8) | u[1] : (static_cast<uint32_t>(u[1]) << 8) | u[0];
  };
  for (size_t k = 0; k < count; ++k) {
    uint32_t cp = unit(k);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = k + 1 < count ? unit(k + 1) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return fail(error, at, "not UTF-16: an unpaired surrogate");
      if (wantunits) out.units.push_back(static_cast<WCHAR>(cp));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail(error, at, "not UTF-16: an unpaired surrogate");
    }
    if (wantunits) out.units.push_back(static_cast<WCHAR>(cp >= 0x10000 ? 0xDC00 + ((cp - 0x10000) & 0x3FF) : cp));
    appendutf8(text, cp);
    at.advance(cp);
  }
  if (size % 2 != 0) return fail(error, at, "not UTF-16: an odd number of bytes");
  return true;
}

// Writes the UTF-8 form of one code point (up to U+10FFFF) at o; returns the end of what it wrote.
char* pututf8(char* o, uint32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// Narrows 32 UTF-16 units below U+0080 at w to o; false (nothing written) when any of them is not one. Two
// loops without an early exit, which the compiler makes into vector instructions.
bool narrowascii32(const WCHAR* w, char* o) {
  uint16_t any = 0;
  for (size_t k = 0; k < 32; ++k) any = static_cast<uint16_t>(any | static_cast<uint16_t>(w[k]));
  if ((any & 0xFF80u) != 0) return false;
  for (size_t k = 0; k < 32; ++k) o[k] = static_cast<char>(w[k]);
  return true;
}

// Narrows 8 UTF-16 units below U+0080 at w to o; false (nothing written) when any of them is not one.
// On a little-endian machine the units are folded into bytes four at a time in a 64-bit word.
bool narrowascii8(const WCHAR* w, char* o) {
  uint64_t a, b;
  std::memcpy(&a, w, sizeof a);
  std::memcpy(&b, w + 4, sizeof b);
  if (((a | b) & 0xFF80FF80FF80FF80ull) != 0) return false;
  if constexpr (std::endian::native == std::endian::little) {
    auto fold = [](uint64_t x) {
      x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
      return (x | (x >> 16)) & 0xFFFFFFFFull;
    };
    uint64_t bytes = fold(a) | (fold(b) << 32);
    std::memcpy(o, &bytes, sizeof bytes);
  } else {
    for (int k = 0; k < 8; ++k) o[k] = static_cast<char>(w[k]);
  }
  return true;
}

} // namespace

void appendutf8(std::string& out, uint32_t cp) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(pututf8(bytes, cp) - bytes));
}

const char* encodingname(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::UTF8BOM:
      return "UTF-8 with a byte order mark";
    case TextEncoding::UTF16LE:
      return "UTF-16LE";
    case TextEncoding::UTF16BE:
      return "UTF-16BE";
    case TextEncoding::UTF8:
      break;
  }
  return "UTF-8";
}

std::string_view DocumentText::utf8() const {
  if (encoding == TextEncoding::UTF16LE || encoding == TextEncoding::UTF16BE) return converted;
  if (bytes.empty()) return {};
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, bytes.size() - 1 - start);
}

bool opendocument(ByteVector bytes, bool wantunits, DocumentText& out, DecodeError& error) {
  out = DocumentText{};
  out.bytes = std::move(bytes);
  size_t size = out.bytes.size();
  out.bytes.push_back(0);
  const unsigned char* p = out.bytes.data();
  error = DecodeError{};
  if (size >= 4 && ((p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) ||
                    (p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF))) {
    return fail(error, Position{}, "UTF-32 is not accepted: save the document as UTF-8 or UTF-16");
  }
  if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    out.encoding = p[0] == 0xFF ? TextEncoding::UTF16LE : TextEncoding::UTF16BE;
    return decodeutf16(p + 2, size - 2, out.encoding == TextEncoding::UTF16BE, wantunits, out, error);
  }
  if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    out.encoding = TextEncoding::UTF8BOM;
    out.start = 3;
  } else if ((size >= 1 && p[0] == 0) || (size >= 2 && p[1] == 0)) {
    // A document starts with markup, so a zero byte among the first two is UTF-16 without its mark.
    return fail(error, Position{}, "UTF-16 without a byte order mark is not accepted: save it with one");
  }
  return true;
}

bool finishdocument(DocumentText& text, bool wantunits, DecodeError& error) {
  if (text.encoding == TextEncoding::UTF16LE || text.encoding == TextEncoding::UTF16BE) return true;
  const unsigned char* p = text.bytes.data() + text.start;
  size_t size = text.bytes.size() - 1 - text.start;
  return wantunits ? utf8toutf16(p, size, text.units, error) : checkutf8(p, size, error);
}

bool decodedocument(ByteVector bytes, bool wantunits, DocumentText& text, DecodeError& error) {
  return opendocument(std::move(bytes), wantunits, text, error) && finishdocument(text, wantunits, error);
}

size_t unitcount(const WCHAR* text) {
  // Four units a step: each is read only after the one before it was not the end.
  size_t n = 0;
  while (true) {
    if (text[n] == 0) return n;
    if (text[n + 1] == 0) return n + 1;
    if (text[n + 2] == 0) return n + 2;
    if (text[n + 3] == 0) return n + 3;
    n += 4;
  }
}

namespace {

// Writes the UTF-8 form of `count` units into `out` (a standard string or byte vector), in place of what
// it held, keeping its memory: room already made (and touched) takes the text without new pages. One pass:
// each block of units is measured in cache just before it is written, for its own units (and one more, the
// low half of a pair that ends past it). The room starts at one byte a unit, which ASCII text fills
// exactly; only other characters make it grow.
template <class S>
void utf8into(S& out, const WCHAR* text, size_t count) {
  using Byte = typename S::value_type;
  constexpr size_t BLOCK = 4096;
  auto most = [text](size_t from, size_t to) {
    uint32_t more = 0; // a 32-bit sum over one block, which the compiler does many units a step
    for (size_t k = from; k < to; ++k) {
      auto u = static_cast<uint16_t>(text[k]);
      more += (u > 0x7F ? 1u : 0u) + (u > 0x7FF ? 1u : 0u);
    }
    return (to - from) + more;
  };
  out.clear();
  reservelargebuffer(out, count);
  size_t k = 0;
  while (k < count) {
    size_t end = count - k > BLOCK ? k + BLOCK : count;
    size_t have = out.size();
    size_t need = have + most(k, end < count ? end + 1 : end);
    if (need > out.capacity()) reservelargebuffer(out, need + (count - end) + (count - end) / 2);
    out.resize(need);
    char* first = reinterpret_cast<char*>(out.data() + have);
    char* o = first;
    while (k < end) {
      if (k + 32 <= end && narrowascii32(text + k, o)) {
        k += 32;
        o += 32;
        continue;
      }
      if (k + 8 <= end && narrowascii8(text + k, o)) {
        k += 8;
        o += 8;
        continue;
      }
      uint32_t cp = static_cast<uint16_t>(text[k++]);
      if (cp >= 0xD800 && cp <= 0xDBFF && k < count) {
        uint32_t low = static_cast<uint16_t>(text[k]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++k;
        }
      }
      o = pututf8(o, cp);
    }
    out.resize(have + static_cast<size_t>(o - first));
  }
  static_assert(sizeof(Byte) == 1);
}

} // namespace

std::string utf8of(const WCHAR* text, size_t count) {
  std::string out;
  utf8into(out, text, count);
  return out;
}

void utf8of(const WCHAR* text, size_t count, ByteVector& out) { utf8into(out, text, count); }
