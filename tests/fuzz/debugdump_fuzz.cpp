// debugdump_fuzz.cpp - libFuzzer target: debugdump with random flags, base address and data. Portable.
//
// Input: 4 bytes of flags, 4 bytes of base address (little-endian), then the data.
#include "support/debug.h"

#include <cstdlib>
#include <cstring>

namespace {

// Receives every printed line; each must be one whole line within the debug output's limit.
class LineCheck : public DebugWriter {
 public:
  void write(const char* text) override {
    const size_t length = std::strlen(text);
    if (length == 0 || length > FORMAT_LIMIT) std::abort();
    ++lines;
  }
  size_t lines = 0;
};

uint32_t word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LineCheck check;
  static const bool installed = [] {
    setobjectsink(&check);
    return true;
  }();
  (void)installed;
  if (size < 8) return 0;
  const uint32_t flags = word(data);
  const uint32_t base = word(data + 4);
  const ByteVector bytes(data + 8, data + size);
  check.lines = 0;
  debugdump(base, bytes, flags);
  // Without folding, the fixed-step layouts print exactly one line per step of the data.
  const uint32_t layout = flags & DUMP_LAYOUT_MASK;
  const size_t step = (flags & DUMP_UNITS_MASK) * (size_t{1} << ((flags & DUMP_UNIT_MASK) >> 12));
  if (!(flags & DUMP_COLLAPSE) && layout != DUMP_QUOTED && layout != DUMP_CSTRINGS && step > 0 &&
      check.lines != (bytes.size() + step - 1) / step)
    std::abort();
  debugdump(bytes, flags);
  return 0;
}
