// systemtext.h - test helper: the system's message text for a code, as the kit's error reports show it. Portable.
#pragma once
#include "platform/win32api.h"

#include <cstdio>
#include <string>

// The tail of "ERROR: <what> - <tail>" for a code: the system's text and the report's line feed, or the
// code alone when the system has no text. The texts of Windows, Wine and the stand-in differ, so tests
// take them from FormatMessageA as the report does.
inline std::string systemtext(DWORD code) {
  char* text = nullptr;
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string tail;
  if (length != 0 && text != nullptr) {
    tail = std::string(text, length) + "\n";
  } else {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "UNKNOWNERROR: 0x%08lx\n", static_cast<unsigned long>(code));
    tail = buffer;
  }
  LocalFree(text);
  return tail;
}
