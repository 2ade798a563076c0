// base64.cpp - base64 encoding and a decoder that takes whole groups four characters at a time. Linux-only
// (device emulator).
#include "device/emulator/base64.h"
#include "platform/largebuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

int8_t table[256];
// One table per position of a group of four: the six bits already shifted into place, and any character
// outside the alphabet sets the top bit.
uint32_t shifted[4][256];
const bool tablesready = [] {
  std::memset(table, -1, sizeof table);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(B64[i])] = static_cast<int8_t>(i);
  table[static_cast<unsigned char>('=')] = -2;
  for (char c : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = -3;
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 256; ++c)
      shifted[k][c] = table[c] < 0 ? 0x80000000u : static_cast<uint32_t>(table[c]) << (18 - 6 * k);
  return true;
}();

// Decodes whole groups of four alphabet characters from p, the common case, leaving at least `keep`
// characters, and stops at the first group that holds anything else. Returns where it stopped.
const unsigned char* decodegroups(const unsigned char* p, const unsigned char* end, size_t keep, char*& o) {
  while (static_cast<size_t>(end - p) >= keep + 4) {
    uint32_t v = shifted[0][p[0]] | shifted[1][p[1]] | shifted[2][p[2]] | shifted[3][p[3]];
    if (v & 0x80000000u) break;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
    o += 3;
    p += 4;
  }
  return p;
}

// Text from this size on is decoded in slices on several threads: its groups are independent.
constexpr size_t PARALLEL_TEXT = size_t{4} << 20;
constexpr unsigned MAX_SLICES = 8;

// Decodes the slices of a large text before its last 4 characters on threads of their own. False when a
// slice holds anything but whole groups (white space, padding, a bad character): the caller then decodes
// the whole text in order, as a text of that kind needs.
bool decodeslices(const unsigned char* p, size_t n, char* o, const unsigned char*& rest, char*& out) {
  unsigned slices = std::min(MAX_SLICES, std::max(1u, std::thread::hardware_concurrency()));
  size_t groups = (n - 4) / 4, per = (groups + slices - 1) / slices;
  std::atomic<bool> whole{true};
  auto decode = [&](size_t first, size_t last) {
    char* to = o + 3 * first;
    const unsigned char* from = p + 4 * first;
    if (decodegroups(from, p + 4 * last, 0, to) != p + 4 * last) whole = false;
  };
  std::vector<std::thread> threads;
  try {
    for (size_t first = per; first < groups; first += per)
      threads.emplace_back(decode, first, std::min(groups, first + per));
  } catch (const std::system_error&) {
    whole = false; // no thread for a slice: the text is decoded in order
  }
  if (whole) decode(0, std::min(groups, per));
  for (std::thread& t : threads) t.join();
  rest = p + 4 * groups;
  out = o + 3 * groups;
  return whole;
}

// Reserves room for `n` bytes and has it backed by memory in slices on threads of their own, so that the
// first touch of a large certificate's fresh memory is shared as its decoding is, instead of falling on the
// one thread that sizes the buffer.
void populateslices(std::string& out, size_t n) {
  reservelargebuffer(out, n);
  unsigned slices = std::min(MAX_SLICES, std::max(1u, std::thread::hardware_concurrency()));
  size_t per = (n + slices - 1) / slices;
  char* base = out.data();
  std::vector<std::thread> threads;
  try {
    for (size_t first = per; first < n; first += per)
      threads.emplace_back([=] { populatelargebuffer(base + first, std::min(per, n - first)); });
  } catch (const std::system_error&) {
    // Fewer threads: the rest is backed when it is first written.
  }
  populatelargebuffer(base, std::min(per, n));
  for (std::thread& t : threads) t.join();
}

} // namespace

bool base64decodetext(std::string_view text, std::string& out) {
  (void)tablesready;
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  size_t room = text.size() / 4 * 3 + 3;
  if (text.size() >= PARALLEL_TEXT) populateslices(out, room);
  resizelargebuffer(out, room);
  char* o = out.data();
  const unsigned char* rest;
  char* to;
  if (text.size() >= PARALLEL_TEXT && decodeslices(p, text.size(), o, rest, to)) {
    p = rest;
    o = to;
  }
  p = decodegroups(p, end, 4, o);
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
