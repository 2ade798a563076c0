// debugdump.cpp - the line-oriented debug dump: hex, ASCII, quoted and NUL-terminated string layouts. Portable.
//
// Choices made where the dump's contract leaves room:
// - Layouts 0 to 2 and the unrendered layouts 5 to 15 advance by unit size x units per line. With 0 units
//   per line that step is 0 bytes and the dump would never advance, so such a dump is refused: it prints
//   "ERROR: debugdump: 0 units per line\n" and nothing else. Layouts 3 and 4 ignore the units field.
// - The short form (no base address) dumps with base address 0 and leaves the flags exactly as given; it
//   does not clear bit 16, so DUMP_HEX and DUMP_QUOTED keep their layout there too.
// - Unit size code 3 (8 bytes) has no hex rendering: each unit is empty text.
// - Layouts 5 to 15 render every line as empty text.
#include "support/debug.h"

#include <algorithm>

namespace {

const char hexdigits[] = "0123456789abcdef";

void appendhex2(std::string& text, uint8_t byte) {
  text += hexdigits[byte >> 4];
  text += hexdigits[byte & 0x0F];
}

bool islineend(uint8_t c) { return c == '\n' || c == '\r' || c == 0; }

// Prints one line of the dump, with or without its address.
void printline(bool address, uint32_t where, const std::string& line) {
  if (address)
    debugprint("%08lx: %hs\n", where, line.c_str());
  else
    debugprint("%hs\n", line.c_str());
}

} // namespace

std::string hexunit(const uint8_t* unit, size_t left, int sizecode) {
  if (sizecode < 0 || sizecode > 2) return std::string();
  const size_t size = size_t{1} << sizecode;
  const size_t present = std::min(left, size);
  std::string text;
  text.reserve(2 * size);
  // Little-endian: the highest byte comes first; bytes beyond the end of the line show as "__".
  text.append(2 * (size - present), '_');
  for (size_t i = present; i > 0; --i) appendhex2(text, unit[i - 1]);
  return text;
}

std::string hexunits(const uint8_t* data, size_t count, int sizecode) {
  const size_t size = size_t{1} << (sizecode & 3);
  std::string text;
  for (size_t i = 0; i < count; i += size) {
    if (!text.empty()) text += ' ';
    text += hexunit(data + i, count - i, sizecode);
  }
  return text;
}

std::string quotedline(const uint8_t* data, size_t left, size_t& consumed) {
  std::string text;
  bool open = false;
  consumed = left;
  for (size_t i = 0; i < left; ++i) {
    const uint8_t c = data[i];
    const bool special = c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\';
    const bool printable = c >= 0x20 && c <= 0x7E;
    if (special || printable) {
      if (!open) {
        if (!text.empty()) text += ',';
        text += '"';
        open = true;
      }
      switch (c) {
        case '\t':
          text += "\\t";
          break;
        case '\n':
          text += "\\n";
          break;
        case '\r':
          text += "\\r";
          break;
        case '\\':
          text += "\\\\";
          break;
        case '"':
          text += "\\\"";
          break;
        default:
          text += static_cast<char>(c);
          break;
      }
    } else {
      if (open) {
        text += '"';
        open = false;
      }
      if (!text.empty()) text += ',';
      appendhex2(text, c);
    }
    // A run of line ends stays on the line it ends; the line breaks after the last of them.
    if (i + 1 < left && islineend(c) && !islineend(data[i + 1])) {
      consumed = i + 1;
      break;
    }
  }
  if (open) text += '"';
  return text;
}

std::string cstringline(const uint8_t* data, size_t left, size_t& consumed) {
  size_t length = 0;
  while (length < left && data[length] != 0) ++length;
  size_t end = length;
  while (end < left && data[end] == 0) ++end;
  consumed = end;
  return std::string(reinterpret_cast<const char*>(data), length);
}

void debugdump(uint32_t base, const ByteVector& data, uint32_t flags) {
  const uint32_t layout = flags & DUMP_LAYOUT_MASK;
  const int sizecode = static_cast<int>((flags & DUMP_UNIT_MASK) >> 12);
  const size_t unitsize = size_t{1} << sizecode;
  const size_t units = flags & DUMP_UNITS_MASK;
  const bool address = (flags & DUMP_ADDRESS) != 0;
  const bool collapse = (flags & DUMP_COLLAPSE) != 0;
  const bool byrenderer = layout == DUMP_QUOTED || layout == DUMP_CSTRINGS;
  const size_t size = data.size();

  size_t step = byrenderer ? size : unitsize * units;
  if (step == 0 && !byrenderer) {
    if (size > 0) debugprint("ERROR: debugdump: 0 units per line\n");
    return;
  }
  const size_t hexwidth = (2 * unitsize + 1) * units - 1;

  std::string previous;
  bool folded = false;
  size_t offset = 0;
  while (offset < size) {
    const uint8_t* at = data.data() + offset;
    const size_t n = std::min(step, size - offset);
    std::string line;
    if (layout == DUMP_QUOTED)
      line = quotedline(at, size - offset, step);
    else if (layout == DUMP_CSTRINGS)
      line = cstringline(at, size - offset, step);
    if (layout == DUMP_HEXASCII || layout == DUMP_HEX) {
      line = hexunits(at, n, sizecode);
      if (n < step && line.size() < hexwidth) line.append(hexwidth - line.size(), ' ');
    }
    if (layout == DUMP_HEXASCII || layout == DUMP_ASCII) {
      if (!line.empty()) line += "  ";
      line += asciistring(at, n);
      if (n < step) line.append(step - n, ' ');
    }
    // The renderers always consume at least one byte of a non-empty rest; guard the loop regardless.
    if (step == 0) break;

    if (collapse && line == previous) {
      if (!folded) {
        debugprint("*\n");
        folded = true;
      }
    } else {
      folded = false;
      printline(address, base + static_cast<uint32_t>(offset), line);
    }
    previous = std::move(line);
    offset += step;
  }
  if (!(flags & DUMP_NOENDLINE) && folded) debugprint("%08lx: \n", base + static_cast<uint32_t>(size));
}

void debugdump(const ByteVector& data, uint32_t flags) { debugdump(0, data, flags); }
