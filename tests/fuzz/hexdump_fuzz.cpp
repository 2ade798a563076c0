// hexdump_fuzz.cpp - libFuzzer target: the hexdump forms and hexdumplines with random counts, unit sizes,
// offsets and units per line. Portable.
//
// Input: a unit-size byte, a count byte, a units-per-line byte, 4 bytes of offset (little-endian), then the
// data. The data is copied to a buffer of its exact size, so that any read past it is caught.
#include "support/stringutils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t widthof(int unitsize) { return unitsize == 1 ? 3 : unitsize == 2 ? 5 : unitsize == 4 ? 9 : 0; }

uint32_t unitat(const uint8_t* p, int unitsize) {
  uint32_t v = 0;
  for (int k = unitsize - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

// " %02x", " %04x" or " %08x" for each unit, through the C library's formatter.
std::string plainunits(const uint8_t* p, size_t count, int unitsize) {
  std::string out;
  char unit[16];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(unit, sizeof unit, " %0*x", 2 * unitsize, unitat(p + i * static_cast<size_t>(unitsize), unitsize));
    out += unit;
  }
  return out;
}

// Checks every line of hexdumplines: its offset, units, padding and character column.
void checklines(const std::string& text, uint32_t offset, const uint8_t* p, int count, int unitsize, int perline) {
  if (count <= 0 || unitsize <= 0 || perline <= 0) {
    if (!text.empty()) std::abort();
    return;
  }
  const size_t unit = static_cast<size_t>(unitsize), per = static_cast<size_t>(perline);
  size_t units = static_cast<size_t>(count) / unit;
  size_t at = 0;
  while (units > 0) {
    const size_t n = std::min(units, per), missing = per - n;
    std::string line(8, ' ');
    char head[16];
    std::snprintf(head, sizeof head, "%08x", offset);
    line.assign(head);
    if (widthof(unitsize) != 0) line += plainunits(p, n, unitsize);
    line.append(missing * (2 * unit + 1), ' ');
    line += "  ";
    line += asciistring(p, n * unit);
    line.append(missing, ' ');
    line += '\n';
    if (text.compare(at, line.size(), line) != 0) std::abort();
    at += line.size();
    p += n * unit;
    offset += static_cast<uint32_t>(n * unit);
    units -= n;
  }
  if (at != text.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  // Unit sizes from -3 to 12 take in the supported sizes, the unsupported ones and those below 1.
  const int unitsize = static_cast<int>(data[0] % 16) - 3;
  const uint8_t countbyte = data[1];
  const int perline = static_cast<int>(data[2] % 40) - 2;
  uint32_t offset;
  std::memcpy(&offset, data + 3, 4);
  const ByteVector bytes(data + 7, data + size);
  const uint8_t* p = bytes.data();
  const int length = static_cast<int>(bytes.size());

  // Pointer form: a count of whole units within the data for the supported sizes; any count, even past the
  // data, for the others, which must not read at all. A high bit in the count byte makes it negative.
  const size_t width = widthof(unitsize);
  int count;
  if (countbyte & 0x80) {
    count = -1 - (countbyte & 0x7F);
  } else if (width != 0) {
    count = length / unitsize == 0 ? 0 : (countbyte % (length / unitsize + 1));
  } else {
    count = countbyte;
  }
  const std::string dump = hexdump(p, count, unitsize);
  if (count < 0) {
    if (dump != "hexdump-ERROR") std::abort();
  } else if (width == 0) {
    if (!dump.empty()) std::abort();
  } else {
    if (dump.size() != static_cast<size_t>(count) * width) std::abort();
    if (dump != plainunits(p, static_cast<size_t>(count), unitsize)) std::abort();
  }

  // Vector form: every whole unit of the data, trailing bytes left out; any unit size, 0 and huge included.
  const unsigned vectorunit = countbyte & 0x80 ? static_cast<unsigned>(unitsize) : static_cast<unsigned>(countbyte % 8);
  const std::string whole = hexdump(bytes, vectorunit);
  const int vwidth = static_cast<int>(widthof(static_cast<int>(vectorunit)));
  if (vwidth == 0) {
    if (!whole.empty()) std::abort();
  } else if (whole != plainunits(p, bytes.size() / vectorunit, static_cast<int>(vectorunit))) {
    std::abort();
  }

  // Lines: the whole data or a prefix of it.
  const int linecount = countbyte & 0x40 ? length : std::min<int>(length, countbyte);
  checklines(hexdumplines(offset, p, linecount, unitsize, perline), offset, p, linecount, unitsize, perline);
  return 0;
}
