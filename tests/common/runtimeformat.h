// runtimeformat.h - test helper: the Windows runtime's own formatters (_vsnprintf, _vsnwprintf), the
// reference for the kit's format conventions; there is none on the stand-in. Portable.
#pragma once
#include "platform/win32api.h"

#include <cstdarg>
#include <string>
#include <vector>

// The Windows runtime's formatter (there is none on the stand-in); "<-1>" when it reports that the output
// did not fit or failed.
inline std::string runtime(const char* format, ...) {
  std::vector<char> buffer(70000);
  va_list args;
  va_start(args, format);
  int n = runtimevsnprintf(buffer.data(), buffer.size() - 1, format, args);
  va_end(args);
  return n < 0 ? std::string("<-1>") : std::string(buffer.data(), static_cast<size_t>(n));
}

inline widestring wruntime(const WCHAR* format, ...) {
  std::vector<WCHAR> buffer(70000);
  va_list args;
  va_start(args, format);
  int n = runtimevsnwprintf(buffer.data(), buffer.size() - 1, format, args);
  va_end(args);
  return n < 0 ? widestring(WSTR("<-1>")) : widestring(buffer.data(), static_cast<size_t>(n));
}
