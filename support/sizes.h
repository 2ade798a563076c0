// sizes.h - size arithmetic for results that are sized before they are written: 64-bit, saturating, and
// refused with std::length_error when the result cannot exist. Portable.
//
// On the 32-bit build size_t wraps at 4 Gi, well within what the dump parameters can ask for (a line
// of 2147483647 units), and a string sized from a wrapped length would be written past its end. These
// helpers compute in 64 bits whatever the build, stop at UINT64_MAX instead of wrapping, and turn a
// length beyond what the container can hold into the same std::length_error that the container itself
// throws for such a size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>

inline constexpr uint64_t sizeproduct(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

inline constexpr uint64_t sizesum(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The length as a size_t when a container of at most `limit` elements can hold it; else std::length_error
// naming the operation.
inline size_t fitsize(uint64_t length, size_t limit, const char* what) {
  if (length > limit) throw std::length_error(what);
  return static_cast<size_t>(length);
}
