// base64.cpp - base64 encoding and a decoder that takes whole groups four characters at a time. Linux-only
// (device emulator).
#include "device/emulator/base64.h"
#include "platform/largebuffer.h"

#include <cstdint>
#include <cstring>

namespace {

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string base64encodetext(std::string_view in) {
  std::string out;
  reservelargebuffer(out, (in.size() + 2) / 3 * 4);
  out.assign((in.size() + 2) / 3 * 4, '=');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out[o++] = B64[v >> 18];
    out[o++] = B64[(v >> 12) & 63];
    out[o++] = B64[(v >> 6) & 63];
    out[o++] = B64[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    out[o++] = B64[v >> 18];
    out[o++] = B64[(v >> 12) & 63];
    if (i + 1 < n) out[o++] = B64[(v >> 6) & 63];
  }
  return out;
}

bool base64decodetext(std::string_view text, std::string& out) {
  static int8_t table[256];
  static bool ready = [] {
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(B64[i])] = static_cast<int8_t>(i);
    table[static_cast<unsigned char>('=')] = -2;
    for (char c : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = -3;
    return true;
  }();
  (void)ready;
  out.clear();
  reservelargebuffer(out, text.size() / 4 * 3 + 3);
  out.resize(text.size() / 4 * 3 + 3);
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Whole groups of four alphabet characters, the common case: one table per position holds the six bits
  // already shifted into place, and any character outside the alphabet sets the top bit.
  static uint32_t shifted[4][256];
  static bool shiftedready = [] {
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 256; ++c)
        shifted[k][c] = table[c] < 0 ? 0x80000000u : static_cast<uint32_t>(table[c]) << (18 - 6 * k);
    return true;
  }();
  (void)shiftedready;
  while (end - p >= 8) {
    uint32_t v = shifted[0][p[0]] | shifted[1][p[1]] | shifted[2][p[2]] | shifted[3][p[3]];
    if (v & 0x80000000u) break;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
    o += 3;
    p += 4;
  }
  uint32_t acc = 0;
  int have = 0, pad = 0;
  for (; p < end; ++p) {
    int v = table[*p];
    if (v == -3) continue;
    if (v == -1) return false;
    if (v == -2) {
      ++pad;
      ++have;
      acc <<= 6;
    } else {
      if (pad) return false; // data after padding
      acc = (acc << 6) | static_cast<uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      if (pad > 2) return false;
      *o++ = static_cast<char>(acc >> 16);
      if (pad < 2) *o++ = static_cast<char>(acc >> 8);
      if (pad < 1) *o++ = static_cast<char>(acc);
      have = 0;
      acc = 0;
      if (pad) pad = 3; // only white space may follow a padded group
    }
  }
  if (have != 0) return false;
  out.resize(static_cast<size_t>(o - out.data()));
  return true;
}
