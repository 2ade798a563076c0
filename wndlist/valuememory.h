// valuememory.h - the memory behind a property's value, read only where a region query and a probe allow it,
// and the shapes a value takes there (number, wide text, narrow text, bytes). Portable.
#pragma once
#include "platform/win32api.h"
#include "support/stringutils.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The bytes of one address space as a rendering sees them: wndlist's own (probed in place) or another
// process's (copied page by page through ReadProcessMemory). Either way a region query comes first, and no
// guard page is ever touched. One ValueMemory serves one rendering, or those of one window: what it has read
// stays as it was read.
class ValueMemory {
 public:
  // wndlist's own memory.
  ValueMemory() = default;
  // The memory of another process, through a handle with PROCESS_VM_READ and PROCESS_QUERY_INFORMATION
  // access that the caller keeps open while this object is used.
  explicit ValueMemory(HANDLE process) : process(process) {}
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
  const std::vector<uint8_t>& ownerpage(uintptr_t page);

  HANDLE process = nullptr;
  Run known;
  // The owner's pages read so far, by address; an empty one could not be read.
  std::map<uintptr_t, std::vector<uint8_t>> pages;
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
