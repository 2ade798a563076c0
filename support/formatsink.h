// formatsink.h - the formatting core's output sink and the record of one conversion's flags, shared by the
// core's walk (formatcore.cpp) and its floating-point conversions (formatfloat.cpp). Portable, internal to
// support/.
#pragma once
#include "platform/win32api.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace formatdetail {

// Where the output goes: the first capacity characters land in buffer, length counts them all.
template <class C>
struct Sink {
  C* buffer;
  size_t capacity;
  size_t length;

  size_t room() const { return length < capacity ? capacity - length : 0; }
  bool overflowed() const { return length > capacity; }
  void advance(size_t count) { length = count > SIZE_MAX - length ? SIZE_MAX : length + count; }

  void put(C c) {
    if (length < capacity) buffer[length] = c;
    advance(1);
  }
  void fill(C c, size_t count) {
    size_t n = std::min(count, room());
    if (n) std::fill_n(buffer + length, n, c);
    advance(count);
  }
  // Appends count units of source; a wide source in a narrow sink holds only units up to U+00FF here.
  template <class S>
  void copy(const S* source, size_t count) {
    size_t n = std::min(count, room());
    if constexpr (std::is_same_v<S, C>) {
      if (n) std::memcpy(buffer + length, source, n * sizeof(C));
    } else if constexpr (std::is_same_v<S, char>) {
      for (size_t i = 0; i < n; ++i) buffer[length + i] = static_cast<C>(static_cast<unsigned char>(source[i]));
    } else {
      for (size_t i = 0; i < n; ++i) buffer[length + i] = static_cast<C>(source[i]);
    }
    advance(count);
  }
};

enum class StringWidth { format, narrow, wide };
enum class IntSize { int32, int16, int64, pointer };

struct Field {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  size_t width = 0;
  bool hasprecision = false;
  size_t precision = 0;
  StringWidth strwidth = StringWidth::format;
  IntSize intsize = IntSize::int32;
  bool longdouble = false;
};

constexpr size_t kMaxField = INT_MAX;

// The floating conversions e, E, f, g, G, a and A of one argument (formatfloat.cpp).
template <class C>
void putfloat(Sink<C>& out, const Field& field, char conversion, va_list& args);

} // namespace formatdetail
