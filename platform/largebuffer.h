// largebuffer.h - memory advice for buffers of many megabytes (documents, certificates, frames). Platform
// seam: portable declarations; the bodies are platform/posix/largebuffer.cpp and platform/win32/largebuffer.cpp.
//
// A buffer of tens of megabytes is otherwise faulted in one small page at a time. On Linux the whole huge
// pages inside such a buffer are advised to be backed by huge pages; the Windows build leaves it as it is.
// This is the kit's one mechanism for large-buffer memory: callers that make such buffers call it where
// they make them.
#pragma once
#include <cstddef>

// Buffers from this size on are advised; smaller ones are left to the allocator.
constexpr size_t LARGEBUFFER_MIN = size_t{8} << 20;

// Advises the memory of [p, p + bytes) when it is LARGEBUFFER_MIN bytes or more. Only advice: neither the
// contents nor the allocation change, and nothing fails.
void adviselargebuffer(void* p, size_t bytes);

// Reserves room for `n` elements in a standard string or vector. A large buffer is advised before anything
// is written into it, so even the copy of what `s` already holds touches advised memory.
template <class S>
void reservelargebuffer(S& s, size_t n) {
  if (n <= s.capacity()) return;
  if (n * sizeof(typename S::value_type) < LARGEBUFFER_MIN) {
    s.reserve(n);
    return;
  }
  S larger;
  larger.reserve(n);
  adviselargebuffer(larger.data(), n * sizeof(typename S::value_type));
  larger.assign(s.begin(), s.end());
  s.swap(larger);
}
