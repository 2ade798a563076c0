// dumplines_fuzz.cpp - libFuzzer target: quotedline and cstringline walked over random data. Portable.
#include "support/debug.h"

#include <cstdlib>

namespace {

// Walks the data line by line; each line must consume at least one byte and no more than are left.
template <class Renderer>
void walk(const uint8_t* data, size_t size, Renderer render) {
  size_t offset = 0;
  while (offset < size) {
    size_t consumed = 0;
    const std::string line = render(data + offset, size - offset, consumed);
    if (consumed == 0 || consumed > size - offset) std::abort();
    // One byte renders as at most five characters: a comma, a quote, a two-character escape, a quote.
    if (line.size() > 5 * consumed) std::abort();
    offset += consumed;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  walk(data, size, quotedline);
  walk(data, size, cstringline);
  return 0;
}
