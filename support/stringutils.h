// stringutils.h - printf-style formatting with the Windows runtime's conventions, narrow/wide conversion,
// small string utilities and hex renderings of memory. Portable.
#pragma once
#include "platform/win32api.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;
using StringList = std::vector<std::string>;
// The text type that the kit's (narrow, ANSI) Win32 calls take.
using tstring = std::string;

// Size of the work buffer of the bounded formatters, in characters.
constexpr size_t FORMAT_LIMIT = 16384;

// Formatting. "%hs" always takes a narrow string, "%ls" a wide one, "%s" one of the format's own width;
// integer conversions take 32-bit values whatever the "l"; a null string prints "(null)".
std::string stringformat(const char* format, ...);
std::string vstringformat(const char* format, va_list args);
std::string vstringformatlimited(const char* format, va_list args);
widestring wstringformat(const WCHAR* format, ...);
widestring vwstringformat(const WCHAR* format, va_list args);
widestring vwstringformatlimited(const WCHAR* format, va_list args);

// Conversions: a byte widens to the code unit of the same value; code units up to U+00FF narrow to the
// byte of the same value, and the first unit above U+00FF ends a narrowed string.
std::string tostring(const WCHAR* text);
std::string tostring(const char* text);
std::string tostring(const std::string& text);
std::string tostring(const widestring& text);
widestring towstring(const WCHAR* text);
widestring towstring(const char* text);
widestring towstring(const std::string& text);
widestring towstring(const widestring& text);
tstring totstring(const WCHAR* text);
tstring totstring(const char* text);
tstring totstring(const std::string& text);
tstring totstring(const widestring& text);

// Utilities.
void rtrim(char* text);
void rtrim(std::string& text);
bool splitstring(const std::string& line, StringList& words, bool escapes);
std::string joinstrings(const StringList& items, const std::string& separator);
std::string stringtolower(const std::string& text);
int stringicompare(const std::string& a, const std::string& b);
std::string guidstring(const GUID& guid);

// Hex renderings.
std::string hexdump(const void* data, int count, int unitsize);
std::string hexdump(const ByteVector& data, unsigned unitsize);
std::string hexdumplines(uint32_t offset, const void* data, int count, int unitsize, int perline);
std::string quoteddump(const ByteVector& data, const std::string& escapes, bool linebreaks);
std::string hexstring(const ByteVector& data);
std::string asciistring(const void* data, size_t count);
void appendhexbytes(std::string& text, const void* data, size_t count);
void appendhexwords(std::string& text, const void* data, size_t count);
void appendhexdwords(std::string& text, const void* data, size_t count);
void appendascii(std::string& text, const void* data, size_t count);
void appendspaces(std::string& text, size_t count);
