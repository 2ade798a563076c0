// packing.h - byte-level serialisation: appenders, readers on a bounded cursor, and the format-driven
// bufpack/bufunpack. Portable.
//
// Format letters: B (a ByteVector, all of its bytes / the rest of the buffer; last in an unpack format),
// C (8 bits), S (a length byte, then up to 255 characters), V (32 bits, little-endian), v (16 bits,
// little-endian). Any other character is reported and skipped, and takes no value.
#pragma once
#include "support/stringutils.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Appenders: each adds bytes at the end of the buffer.
void packbyte(ByteVector& buffer, uint32_t value);
void packword(ByteVector& buffer, uint16_t value);
void packdword(ByteVector& buffer, uint32_t value);
void packwordbe(ByteVector& buffer, uint16_t value);
void packdwordbe(ByteVector& buffer, uint32_t value);
void packbytes(ByteVector& buffer, const ByteVector& bytes);
void packchars(ByteVector& buffer, const std::string& text);
void packwchars(ByteVector& buffer, const widestring& text);
// The bytes from first up to, not including, last; nothing when last does not lie after first.
void packrange(ByteVector& buffer, const uint8_t* first, const uint8_t* last);

ByteVector tobytevector(const void* data, size_t length);
ByteVector tobytevector(uint32_t value);
ByteVector tobytevector(const std::string& text);
ByteVector tobytevector(const widestring& text);

// A read position that knows where its buffer ends. A read never goes past the end: when fewer bytes
// are left than it needs, it takes those that are left, counts the missing ones as zero (a string
// comes back shorter), leaves the cursor at the end and sets `overrun`, which stays set.
struct ReadCursor {
  const uint8_t* position = nullptr;
  const uint8_t* end = nullptr;
  bool overrun = false;
};
ReadCursor readcursor(const ByteVector& buffer);
size_t bytesleft(const ReadCursor& cursor);

// Readers: the cursor forms read at the cursor and move it; the ByteVector forms read from its first byte.
uint8_t getbyte(ReadCursor& cursor);
uint16_t getword(ReadCursor& cursor);
uint32_t getdword(ReadCursor& cursor);
uint16_t getwordbe(ReadCursor& cursor);
uint32_t getdwordbe(ReadCursor& cursor);
std::string getchars(ReadCursor& cursor, size_t count);
// One byte per character, each zero-extended (not the two-byte units that packwchars writes).
widestring getwchars(ReadCursor& cursor, size_t count);
// Every byte from the cursor to the end; the cursor does not move.
ByteVector getrest(const ReadCursor& cursor);
uint8_t getbyte(const ByteVector& buffer);
uint16_t getword(const ByteVector& buffer);
uint32_t getdword(const ByteVector& buffer);
uint16_t getwordbe(const ByteVector& buffer);
uint32_t getdwordbe(const ByteVector& buffer);
std::string getchars(const ByteVector& buffer, size_t count);
widestring getwchars(const ByteVector& buffer, size_t count);

// One value handed to bufpack: an integer (C, v, V), a narrow string (S) or a block of bytes (B).
// It refers to the caller's string or bytes, so it lives only for the call that it is passed to.
class PackArg {
 public:
  template <std::integral T>
  PackArg(T value) : value_(static_cast<uint32_t>(value)) {}
  PackArg(const std::string& text) : value_(std::string_view(text)) {}
  PackArg(const char* text) : value_(std::string_view(text ? text : "")) {}
  PackArg(const ByteVector& bytes) : value_(std::span<const uint8_t>(bytes)) {}

  const uint32_t* number() const { return std::get_if<uint32_t>(&value_); }
  const std::string_view* text() const { return std::get_if<std::string_view>(&value_); }
  const std::span<const uint8_t>* bytes() const { return std::get_if<std::span<const uint8_t>>(&value_); }

 private:
  std::variant<uint32_t, std::string_view, std::span<const uint8_t>> value_;
};

// Appends one value per known format letter, in format order. A value that cannot be packed (an S
// string over 255 characters, a value of the wrong kind for its letter, or no value left) is reported
// through the debug output and ends the packing there, so the buffer never holds a field that would
// be read back wrongly; what was appended before it stays.
void vbufpack(ByteVector& buffer, const char* format, std::span<const PackArg> values);

template <class... Values>
void bufpack(ByteVector& buffer, const char* format, const Values&... values) {
  const std::array<PackArg, sizeof...(Values)> list{PackArg(values)...};
  vbufpack(buffer, format, std::span<const PackArg>(list.data(), list.size()));
}

// One entry of bufunpack's result. The entry owns what it holds, so dropping the list releases it.
struct PackEntry {
  char letter = 0;    // the format letter that produced the entry: 'B', 'C', 'S', 'V' or 'v'
  uint32_t value = 0; // C, v, V: the value read, zero-extended; S, B: the length of text or bytes
  std::string text;   // S: the characters read
  ByteVector bytes;   // B: the rest of the buffer
};
using ValueList = std::vector<PackEntry>;

// Reads one entry per known format letter. When the buffer ends before a letter's bytes, it reports
// that through the debug output and returns the entries gathered before that letter.
ValueList bufunpack(const ByteVector& buffer, const char* format);
