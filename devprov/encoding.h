// encoding.h - the text forms of devprov: a document file's bytes (UTF-8 with or without a byte order
// mark, UTF-16 of either order with one) decoded and checked, and the conversions between UTF-8 and
// UTF-16 that keep every character. Portable.
#pragma once
#include "platform/win32api.h"
#include "support/stringutils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class TextEncoding { UTF8, UTF8BOM, UTF16LE, UTF16BE };

const char* encodingname(TextEncoding encoding);

// Why a file's bytes are not a document's text, and where (1-based line and column in characters).
struct DecodeError {
  unsigned line = 0;
  unsigned column = 0;
  std::string what;
};

// Decodes a document file into UTF-8 without a byte order mark. The encoding comes from the byte order
// mark, UTF-8 when there is none. False for bytes that are not text in that encoding: a malformed or
// overlong UTF-8 sequence, an encoded surrogate, an unpaired UTF-16 surrogate, an odd number of UTF-16
// bytes, UTF-32, or UTF-16 without a byte order mark.
bool decodedocument(const ByteVector& bytes, std::string& text, TextEncoding& encoding, DecodeError& error);

// UTF-8 that decodedocument accepted, as UTF-16.
widestring utf16of(std::string_view text);

// UTF-16 as UTF-8; an unpaired surrogate is written as its own three-byte sequence, so nothing is lost.
std::string utf8of(const WCHAR* text, size_t count);

// Appends the UTF-8 form of one code point (up to U+10FFFF) to `out`.
void appendutf8(std::string& out, uint32_t cp);
