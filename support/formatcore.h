// formatcore.h - the one printf-style formatting core behind every formatter of the support library,
// narrow and wide, with the Windows runtime's conventions. Portable.
#pragma once
#include "platform/win32api.h"

#include <cstdarg>
#include <cstddef>

// Formats into buffer, writing at most capacity characters (no terminating NUL is added), and returns
// the length of the whole output, also the part that did not fit. buffer may be null when capacity is
// 0, which only measures. With stopwhenfull the walk ends as soon as the output is known not to fit:
// the buffer then holds the first capacity characters and the result is some value above capacity.
size_t formatcore(char* buffer, size_t capacity, bool stopwhenfull, const char* format, va_list args);
size_t formatcore(WCHAR* buffer, size_t capacity, bool stopwhenfull, const WCHAR* format, va_list args);

// The runtime's bounded formatter: at most limit characters into buffer; the count written, or -1 if
// the output did not fit. A terminating NUL is not part of the count and is never written.
int formatbounded(char* buffer, size_t limit, const char* format, va_list args);
int formatbounded(WCHAR* buffer, size_t limit, const WCHAR* format, va_list args);
