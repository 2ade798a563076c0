// edgepages.h - test helper: readable memory that ends at a page nobody may read, for values that must be
// rendered right up to that edge without a fault. Portable.
#pragma once
#include "platform/win32api.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Two read-write pages followed by one that cannot be read; `edge` is the first unreadable byte.
struct EdgePages {
  static constexpr size_t PAGESIZE = 4096;
  EdgePages() {
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * PAGESIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    if (base) ok = VirtualProtect(base + 2 * PAGESIZE, PAGESIZE, PAGE_NOACCESS, &old) != 0;
    edge = base ? base + 2 * PAGESIZE : nullptr;
  }
  ~EdgePages() {
    if (base) VirtualFree(base, 0, MEM_RELEASE);
  }
  EdgePages(const EdgePages&) = delete;
  EdgePages& operator=(const EdgePages&) = delete;
  // Puts `count` bytes so that they end right at the unreadable page; returns their address.
  uint8_t* before(const void* bytes, size_t count) {
    std::memcpy(edge - count, bytes, count);
    return edge - count;
  }
  uint8_t* base = nullptr;
  uint8_t* edge = nullptr;
  bool ok = false;
};
