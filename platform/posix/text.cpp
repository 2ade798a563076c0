// text.cpp - the stand-in desktop's texts: narrow and wide forms of titles and names, and CharLowerBuffW.
// Platform-specific (posix).
#include "platform/posix/desktopstate.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <string>

namespace standin::desktopstate {

std::string narrowed(const WCHAR* units, size_t count) {
  std::string text(count, '\0');
  for (size_t i = 0; i < count; ++i) text[i] = units[i] <= 0xFF ? static_cast<char>(units[i]) : '?';
  return text;
}

std::basic_string<WCHAR> widened(const char* text) {
  std::basic_string<WCHAR> units;
  for (; text && *text; ++text) units.push_back(static_cast<unsigned char>(*text));
  return units;
}

int copywide(const WCHAR* units, size_t count, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  size_t n = std::min(count, static_cast<size_t>(size - 1));
  std::copy(units, units + n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

} // namespace standin::desktopstate

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  // The C library lowercases by its locale's rules; its built-in UTF-8 locale knows all of Unicode.
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i) {
    WCHAR unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    if (unicode) {
      wint_t lower = towlower_l(static_cast<wint_t>(unit), unicode);
      if (lower <= 0xFFFF) text[i] = static_cast<WCHAR>(lower);
    } else if (unit >= 'A' && unit <= 'Z') {
      text[i] = static_cast<WCHAR>(unit + ('a' - 'A'));
    }
  }
  return length;
}
