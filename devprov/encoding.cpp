// encoding.cpp - decoding of document files and the UTF-8 / UTF-16 conversions of devprov. Portable.
#include "devprov/encoding.h"

#include <cstdint>
#include <cstring>

namespace {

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

// The length of the well-formed UTF-8 sequence at p (1 to 4), or 0. With `surrogates`, the three-byte
// forms of U+D800-U+DFFF count as well formed (the form utf8of writes an unpaired surrogate in).
size_t sequence(const unsigned char* p, size_t left, uint32_t& cp, bool surrogates) {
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
  if (!surrogates && cp >= 0xD800 && cp <= 0xDFFF) return 0;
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

bool decodeutf8(const unsigned char* p, size_t size, std::string& text, DecodeError& error) {
  // Validated first, eight ASCII bytes a step; the place is worked out only for a fault.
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
    size_t n = sequence(p + i, size - i, cp, false);
    if (n == 0) return fail(error, positionat(p, i), "not UTF-8: a malformed byte sequence");
    i += n;
  }
  text.assign(reinterpret_cast<const char*>(p), size);
  return true;
}

bool decodeutf16(const unsigned char* p, size_t size, bool bigendian, std::string& text, DecodeError& error) {
  Position at;
  text.clear();
  text.reserve(size / 2 + size / 8);
  size_t count = size / 2;
  auto unit = [&](size_t k) -> uint32_t {
    const unsigned char* u = p + 2 * k;
    return bigendian ? (static_cast<uint32_t>(u[0]) << 8) | u[1] : (static_cast<uint32_t>(u[1]) << 8) | u[0];
  };
  for (size_t k = 0; k < count; ++k) {
    uint32_t cp = unit(k);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = k + 1 < count ? unit(k + 1) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return fail(error, at, "not UTF-16: an unpaired surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail(error, at, "not UTF-16: an unpaired surrogate");
    }
    appendutf8(text, cp);
    at.advance(cp);
  }
  if (size % 2 != 0) return fail(error, at, "not UTF-16: an odd number of bytes");
  return true;
}

} // namespace

void appendutf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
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

bool decodedocument(const ByteVector& bytes, std::string& text, TextEncoding& encoding, DecodeError& error) {
  const unsigned char* p = bytes.data();
  size_t size = bytes.size();
  error = DecodeError{};
  if (size >= 4 && ((p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) ||
                    (p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF))) {
    encoding = TextEncoding::UTF8;
    return fail(error, Position{}, "UTF-32 is not accepted: save the document as UTF-8 or UTF-16");
  }
  if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    encoding = TextEncoding::UTF8BOM;
    return decodeutf8(p + 3, size - 3, text, error);
  }
  if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    encoding = p[0] == 0xFF ? TextEncoding::UTF16LE : TextEncoding::UTF16BE;
    return decodeutf16(p + 2, size - 2, encoding == TextEncoding::UTF16BE, text, error);
  }
  encoding = TextEncoding::UTF8;
  // A document starts with markup, so a zero byte among the first two is UTF-16 without its mark.
  if ((size >= 1 && p[0] == 0) || (size >= 2 && p[1] == 0))
    return fail(error, Position{}, "UTF-16 without a byte order mark is not accepted: save it with one");
  return decodeutf8(p, size, text, error);
}

widestring utf16of(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  // Measured first, so that a document of many megabytes is written once into its final buffer.
  size_t units = 0;
  for (size_t i = 0; i < size; ++i) {
    unsigned char b = p[i];
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  widestring out(units, WCHAR(0));
  WCHAR* w = out.data();
  size_t i = 0;
  while (i < size) {
    if (p[i] < 0x80) {
      *w++ = static_cast<WCHAR>(p[i++]);
      continue;
    }
    uint32_t cp;
    size_t n = sequence(p + i, size - i, cp, true);
    if (n == 0) { // not reached for decoded text; a stray byte keeps its place
      cp = 0xFFFD;
      n = 1;
    }
    if (cp >= 0x10000) {
      *w++ = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      *w++ = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *w++ = static_cast<WCHAR>(cp);
    }
    i += n;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return out;
}

std::string utf8of(const WCHAR* text, size_t count) {
  // Measured first, as above.
  size_t bytes = 0;
  for (size_t k = 0; k < count; ++k) {
    uint32_t u = static_cast<uint16_t>(text[k]);
    bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  }
  std::string out;
  out.reserve(bytes);
  for (size_t k = 0; k < count; ++k) {
    size_t start = k;
    while (k < count && static_cast<uint16_t>(text[k]) < 0x80) ++k;
    if (k > start) {
      size_t at = out.size();
      out.resize(at + (k - start));
      char* o = out.data() + at;
      for (size_t j = start; j < k; ++j) *o++ = static_cast<char>(text[j]);
    }
    if (k >= count) break;
    uint32_t cp = static_cast<uint16_t>(text[k]);
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < count) {
      uint32_t low = static_cast<uint16_t>(text[k + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      }
    }
    appendutf8(out, cp);
  }
  return out;
}
