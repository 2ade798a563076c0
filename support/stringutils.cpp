// stringutils.cpp - the formatters over the formatting core, narrow/wide conversion and the small string
// utilities of the support library. Portable.
#include "support/stringutils.h"

#include "platform/largebuffer.h"
#include "support/formatcore.h"
#include "support/sizes.h"

#include <algorithm>
#include <cstring>

namespace {

// A string of n NUL units, in memory advised for its size (platform/largebuffer.h).
template <class S>
S largestring(size_t n) {
  S text;
  resizelargebuffer(text, n);
  return text;
}

// A copy of text, in memory advised for its size.
template <class S>
S largecopy(const S& text) {
  S copy;
  reservelargebuffer(copy, text.size());
  copy.assign(text);
  return copy;
}

// A copy of the C string text (up to its NUL), in memory advised for its size.
template <class S>
S largecstringcopy(const typename S::value_type* text) {
  const size_t n = std::char_traits<typename S::value_type>::length(text);
  S copy;
  reservelargebuffer(copy, n);
  copy.assign(text, n);
  return copy;
}

// Measures, allocates once at the final size, then writes; NULs that the format produces stay. A
// length that no string can hold (the measure stops at SIZE_MAX) throws std::length_error from the
// string's reserve, as any string too long for the address space does.
template <class S, class C>
S exactformat(const C* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  size_t n = formatcore(static_cast<C*>(nullptr), 0, false, format, measure);
  va_end(measure);
  S text = largestring<S>(n);
  size_t written = formatcore(text.data(), n, true, format, args);
  if (written < n) text.resize(written);
  return text;
}

// Formats into a FORMAT_LIMIT buffer; the text ends at the first NUL or at the limit.
template <class S, class C>
S limitedformat(const C* format, va_list args) {
  S text(FORMAT_LIMIT, C(0));
  formatbounded(text.data(), FORMAT_LIMIT, format, args);
  size_t end = text.find(C(0));
  if (end != S::npos) text.resize(end);
  return text;
}

bool isspacebyte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b == 0x20 || (b >= 0x09 && b <= 0x0D);
}

char lowerbyte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string stringformat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vstringformat(format, args);
  va_end(args);
  return text;
}

std::string vstringformat(const char* format, va_list args) { return exactformat<std::string>(format, args); }

std::string vstringformatlimited(const char* format, va_list args) { return limitedformat<std::string>(format, args); }

widestring wstringformat(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  widestring text = vwstringformat(format, args);
  va_end(args);
  return text;
}

widestring vwstringformat(const WCHAR* format, va_list args) { return exactformat<widestring>(format, args); }

widestring vwstringformatlimited(const WCHAR* format, va_list args) { return limitedformat<widestring>(format, args); }

// The conversions follow the formatter's rules for "%ls" in a narrow format and "%hs" in a wide one,
// which the conversion tests hold them to: a byte widens to the code unit of the same value, and a wide
// string narrows up to its first NUL or its first code unit above U+00FF, which has no narrow form. They
// are written out here rather than run through the formatter, so that a large text is read twice (its
// length, then its units) and the result written once.
std::string tostring(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != 0 && static_cast<uint32_t>(text[n]) <= 0xFF) ++n;
  std::string result;
  filllargebuffer(result, n, [text](char* out, size_t at, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(text[at + i]);
  });
  return result;
}

std::string tostring(const char* text) { return totstring(text); }

std::string tostring(const std::string& text) { return largecopy(text); }

std::string tostring(const widestring& text) { return tostring(text.c_str()); }

widestring towstring(const WCHAR* text) { return largecstringcopy<widestring>(text); }

widestring towstring(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  widestring result;
  filllargebuffer(result, std::strlen(text), [bytes](WCHAR* out, size_t at, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<WCHAR>(bytes[at + i]);
  });
  return result;
}

widestring towstring(const std::string& text) { return towstring(text.c_str()); }

widestring towstring(const widestring& text) { return largecopy(text); }

tstring totstring(const WCHAR* text) { return tostring(text); }

tstring totstring(const char* text) { return largecstringcopy<tstring>(text); }

tstring totstring(const std::string& text) { return totstring(text.c_str()); }

tstring totstring(const widestring& text) { return tostring(text.c_str()); }

void rtrim(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && isspacebyte(text[n - 1])) text[--n] = '\0';
}

void rtrim(std::string& text) {
  size_t n = text.size();
  while (n > 0 && isspacebyte(text[n - 1])) --n;
  text.resize(n);
}

bool splitstring(const std::string& line, StringList& words, bool escapes) {
  std::string word;
  bool inquote = false;
  bool pendingescape = false;
  for (char c : line) {
    if (pendingescape) {
      word += c;
      pendingescape = false;
    } else if (inquote) {
      if (c == '"') {
        inquote = false;
        words.push_back(word);
        word.clear();
      } else if (c == '\\' && escapes) {
        pendingescape = true;
      } else {
        word += c;
      }
    } else if (c == '\t' || c == ' ') {
      if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    } else if (c == '"') {
      inquote = true;
    } else if (c == '\\' && escapes) {
      pendingescape = true;
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return !inquote && !pendingescape;
}

std::string joinstrings(const StringList& items, const std::string& separator) {
  uint64_t length = 0;
  for (const std::string& item : items) length = sizesum(length, sizesum(item.size(), separator.size()));
  std::string result;
  reservelargebuffer(result, fitsize(length, result.max_size(), "joinstrings"));
  for (const std::string& item : items) {
    if (!result.empty()) result += separator;
    result += item;
  }
  return result;
}

std::string stringtolower(const std::string& text) {
  std::string result;
  filllargebuffer(result, text.size(), [&text](char* out, size_t at, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = lowerbyte(text[at + i]);
  });
  return result;
}

int stringicompare(const std::string& a, const std::string& b) {
  const char* x = a.c_str();
  const char* y = b.c_str();
  for (;; ++x, ++y) {
    auto cx = static_cast<unsigned char>(lowerbyte(*x));
    auto cy = static_cast<unsigned char>(lowerbyte(*y));
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

std::string guidstring(const GUID& guid) {
  return stringformat("{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2, guid.Data3,
                      guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                      guid.Data4[6], guid.Data4[7]);
}
