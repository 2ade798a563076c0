// text.h - the text conversion of the frame protocol: UTF-16 texts travel as UTF-8, with an unpaired UTF-16
// surrogate written as its own three-byte sequence, so every UTF-16 text makes the round trip unit for unit.
// Shared by both ends. Portable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/largebuffer.h"

// UTF-16 <-> UTF-8 as described above; the UTF-8 length of a text, and its UTF-8 form written at `out`. Decoding fails on bytes that no UTF-16 text produces.
template <class C>
size_t wireutf8length(const C* units, size_t count);
template <class C>
char* wireutf8into(char* out, const C* units, size_t count);
template <class C>
std::string wireutf8(const C* units, size_t count);
template <class C>
bool wireutf16(std::string_view bytes, std::basic_string<C>& out);

// ---- template bodies ----

template <class C>
size_t wireutf8length(const C* units, size_t count) {
  size_t n = count;
  uint32_t surrogates = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = static_cast<uint16_t>(units[i]);
    n += (c >= 0x80) + (c >= 0x800);
    surrogates |= (c - 0xD800u) < 0x800u;
  }
  // A surrogate pair is one four-byte sequence, not two three-byte ones.
  for (size_t i = 0; surrogates && i + 1 < count; ++i) {
    uint32_t c = static_cast<uint16_t>(units[i]), d = static_cast<uint16_t>(units[i + 1]);
    if (c >= 0xD800 && c < 0xDC00 && d >= 0xDC00 && d < 0xE000) {
      n -= 2;
      ++i;
    }
  }
  return n;
}

template <class C>
char* wireutf8into(char* o, const C* units, size_t count) {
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

template <class C>
std::string wireutf8(const C* units, size_t count) {
  std::string out(wireutf8length(units, count), '\0');
  char* end = wireutf8into(out.data(), units, count);
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

template <class C>
bool wireutf16(std::string_view bytes, std::basic_string<C>& out) {
  // Every byte but the continuation bytes starts a unit; a four-byte sequence makes two.
  size_t units = 0;
  for (unsigned char b : bytes) units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  reservelargebuffer(out, units + 1);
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
