// hex8.h - test helper: a value or an address as wndlist prints it, eight lower-case hex digits of its low
// 32 bits. Portable.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hex8(uintptr_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(static_cast<uint32_t>(value)));
  return text;
}
inline std::string hex8(const void* p) { return hex8(reinterpret_cast<uintptr_t>(p)); }
