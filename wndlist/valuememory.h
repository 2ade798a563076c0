// valuememory.h - the memory behind a property's value, read only where a region query and a probe allow it,
// and the shapes a value takes there (number, wide text, narrow text, bytes). Portable.
#pragma once
#include "platform/win32api.h"
#include "support/stringutils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes of wndlist's own address space as a rendering sees them: probed in place, never touching a guard
// page. One ValueMemory serves one rendering.
class ValueMemory {
 public:
  // True when all `count` bytes at `address` can be read.
  bool readable(uintptr_t address, size_t count);
  // The byte at `address`, which readable() found readable (0 should the memory have gone since).
  uint8_t byte(uintptr_t address);

 private:
  // A run of own bytes that the probe found readable.
  struct Run {
    uintptr_t begin = 0, end = 0;
  };
  bool probeown(uintptr_t address);

  Run known;
};

// What a property's value is, by the first rule that applies: a number (its first 4 bytes cannot be read),
// wide text (printable UTF-16 code units up to a NUL unit), narrow text (printable bytes up to a NUL) or
// bytes (anything else). `length` counts the characters of a text, before its terminator.
struct ValueShape {
  enum Kind { NUMBER, WIDETEXT, TEXT, BYTES } kind;
  size_t length;
};

ValueShape valueshape(ValueMemory& memory, uintptr_t value);
// The narrow and the wide walk alone: true when printable text and its terminator are readable at
// `value`, with the count of its characters in `length`. Each byte is checked before it is read.
bool narrowwalk(ValueMemory& memory, uintptr_t value, size_t& length);
bool widewalk(ValueMemory& memory, uintptr_t value, size_t& length);
// The first `count` characters of a text that valueshape found.
widestring valuewidetext(ValueMemory& memory, uintptr_t value, size_t count);
std::string valuetext(ValueMemory& memory, uintptr_t value, size_t count);
// The readable bytes at the value, at most `count`; they stop at the first byte that cannot be read.
ByteVector valuebytes(ValueMemory& memory, uintptr_t value, size_t count);

// Property values render at most this many bytes in their dump.
constexpr size_t DUMP_BYTES = 16;
