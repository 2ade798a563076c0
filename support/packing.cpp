// packing.cpp - byte-level serialisation: appenders, bounded readers, bufpack and bufunpack. Portable.
#include "support/packing.h"

#include "support/debug.h"
#include "support/sizes.h"

#include <algorithm>

void packbyte(ByteVector& buffer, uint32_t value) { buffer.push_back(static_cast<uint8_t>(value)); }

void packword(ByteVector& buffer, uint16_t value) {
  buffer.push_back(static_cast<uint8_t>(value));
  buffer.push_back(static_cast<uint8_t>(value >> 8));
}

void packdword(ByteVector& buffer, uint32_t value) {
  packword(buffer, static_cast<uint16_t>(value));
  packword(buffer, static_cast<uint16_t>(value >> 16));
}

void packwordbe(ByteVector& buffer, uint16_t value) {
  buffer.push_back(static_cast<uint8_t>(value >> 8));
  buffer.push_back(static_cast<uint8_t>(value));
}

void packdwordbe(ByteVector& buffer, uint32_t value) {
  packwordbe(buffer, static_cast<uint16_t>(value >> 16));
  packwordbe(buffer, static_cast<uint16_t>(value));
}

void packbytes(ByteVector& buffer, const ByteVector& bytes) {
  // A copy first, so that packing a vector into itself appends its old contents once.
  const ByteVector copy(bytes);
  buffer.insert(buffer.end(), copy.begin(), copy.end());
}

void packchars(ByteVector& buffer, const std::string& text) { buffer.insert(buffer.end(), text.begin(), text.end()); }

void packwchars(ByteVector& buffer, const widestring& text) {
  for (WCHAR c : text) packword(buffer, static_cast<uint16_t>(c));
}

void packrange(ByteVector& buffer, const uint8_t* first, const uint8_t* last) {
  if (first == nullptr || last == nullptr || last <= first) return;
  const ByteVector copy(first, last);
  buffer.insert(buffer.end(), copy.begin(), copy.end());
}

ByteVector tobytevector(const void* data, size_t length) {
  if (data == nullptr || length == 0) return ByteVector();
  const auto* bytes = static_cast<const uint8_t*>(data);
  return ByteVector(bytes, bytes + length);
}

ByteVector tobytevector(uint32_t value) {
  ByteVector bytes;
  packdword(bytes, value);
  return bytes;
}

ByteVector tobytevector(const std::string& text) { return ByteVector(text.begin(), text.end()); }

ByteVector tobytevector(const widestring& text) {
  ByteVector bytes;
  bytes.reserve(fitsize(sizeproduct(text.size(), 2), bytes.max_size(), "tobytevector"));
  packwchars(bytes, text);
  return bytes;
}

ReadCursor readcursor(const ByteVector& buffer) {
  ReadCursor cursor;
  cursor.position = buffer.data();
  cursor.end = buffer.data() + buffer.size();
  return cursor;
}

size_t bytesleft(const ReadCursor& cursor) {
  if (cursor.position == nullptr || cursor.end == nullptr || cursor.end < cursor.position) return 0;
  return static_cast<size_t>(cursor.end - cursor.position);
}

namespace {

// Takes up to `count` bytes at the cursor and moves past them; marks the cursor when fewer were left.
std::span<const uint8_t> take(ReadCursor& cursor, size_t count) {
  const size_t left = bytesleft(cursor);
  const size_t n = std::min(count, left);
  if (n < count) cursor.overrun = true;
  if (n == 0) return {};
  std::span<const uint8_t> bytes(cursor.position, n);
  cursor.position += n;
  return bytes;
}

uint8_t at(std::span<const uint8_t> bytes, size_t i) { return i < bytes.size() ? bytes[i] : 0; }

} // namespace

uint8_t getbyte(ReadCursor& cursor) { return at(take(cursor, 1), 0); }

uint16_t getword(ReadCursor& cursor) {
  const auto b = take(cursor, 2);
  return static_cast<uint16_t>(at(b, 0) | (at(b, 1) << 8));
}

uint32_t getdword(ReadCursor& cursor) {
  const uint32_t low = getword(cursor);
  const uint32_t high = getword(cursor);
  return low | (high << 16);
}

uint16_t getwordbe(ReadCursor& cursor) {
  const auto b = take(cursor, 2);
  return static_cast<uint16_t>((at(b, 0) << 8) | at(b, 1));
}

uint32_t getdwordbe(ReadCursor& cursor) {
  const uint32_t high = getwordbe(cursor);
  const uint32_t low = getwordbe(cursor);
  return (high << 16) | low;
}

std::string getchars(ReadCursor& cursor, size_t count) {
  const auto b = take(cursor, count);
  return std::string(b.begin(), b.end());
}

widestring getwchars(ReadCursor& cursor, size_t count) {
  const auto b = take(cursor, count);
  widestring text;
  text.reserve(b.size());
  for (uint8_t c : b) text += static_cast<WCHAR>(c);
  return text;
}

ByteVector getrest(const ReadCursor& cursor) {
  const size_t left = bytesleft(cursor);
  if (left == 0) return ByteVector();
  return ByteVector(cursor.position, cursor.position + left);
}

uint8_t getbyte(const ByteVector& buffer) {
  ReadCursor cursor = readcursor(buffer);
  return getbyte(cursor);
}

uint16_t getword(const ByteVector& buffer) {
  ReadCursor cursor = readcursor(buffer);
  return getword(cursor);
}

uint32_t getdword(const ByteVector& buffer) {
  ReadCursor cursor = readcursor(buffer);
  return getdword(cursor);
}

uint16_t getwordbe(const ByteVector& buffer) {
  ReadCursor cursor = readcursor(buffer);
  return getwordbe(cursor);
}

uint32_t getdwordbe(const ByteVector& buffer) {
  ReadCursor cursor = readcursor(buffer);
  return getdwordbe(cursor);
}

std::string getchars(const ByteVector& buffer, size_t count) {
  ReadCursor cursor = readcursor(buffer);
  return getchars(cursor, count);
}

widestring getwchars(const ByteVector& buffer, size_t count) {
  ReadCursor cursor = readcursor(buffer);
  return getwchars(cursor, count);
}

namespace {

constexpr size_t PACK_STRING_LIMIT = 255;

bool isletter(char c) { return c == 'B' || c == 'C' || c == 'S' || c == 'V' || c == 'v'; }

} // namespace

void vbufpack(ByteVector& buffer, const char* format, std::span<const PackArg> values) {
  if (format == nullptr) return;
  size_t next = 0;
  for (const char* f = format; *f != 0; ++f) {
    const char letter = *f;
    if (!isletter(letter)) {
      debugprint("ERROR: unknown pack format character\n");
      continue;
    }
    if (next >= values.size()) {
      debugprint("ERROR: bufpack: no value left for format character '%c'\n", letter);
      return;
    }
    const PackArg& value = values[next++];
    if (letter == 'B' || letter == 'S') {
      if (letter == 'B' && value.bytes() != nullptr) {
        const auto bytes = *value.bytes();
        const ByteVector copy(bytes.begin(), bytes.end());
        buffer.insert(buffer.end(), copy.begin(), copy.end());
        continue;
      }
      if (letter == 'S' && value.text() != nullptr) {
        const std::string_view text = *value.text();
        // The length byte cannot hold more; a wrapped length would misplace every later field.
        if (text.size() > PACK_STRING_LIMIT) {
          debugprint("ERROR: bufpack: S string of %lu characters is longer than 255\n",
                     static_cast<uint32_t>(std::min<size_t>(text.size(), 0xFFFFFFFFu)));
          return;
        }
        packbyte(buffer, static_cast<uint32_t>(text.size()));
        buffer.insert(buffer.end(), text.begin(), text.end());
        continue;
      }
    } else if (value.number() != nullptr) {
      const uint32_t number = *value.number();
      if (letter == 'C')
        packbyte(buffer, number);
      else if (letter == 'v')
        packword(buffer, static_cast<uint16_t>(number));
      else
        packdword(buffer, number);
      continue;
    }
    debugprint("ERROR: bufpack: wrong kind of value for format character '%c'\n", letter);
    return;
  }
}

ValueList bufunpack(const ByteVector& buffer, const char* format) {
  ValueList list;
  if (format == nullptr) return list;
  ReadCursor cursor = readcursor(buffer);
  for (const char* f = format; *f != 0; ++f) {
    const char letter = *f;
    if (!isletter(letter)) {
      debugprint("ERROR: unknown pack format character\n");
      continue;
    }
    PackEntry entry;
    entry.letter = letter;
    const size_t need = letter == 'C' ? 1 : letter == 'v' ? 2 : letter == 'V' ? 4 : letter == 'S' ? 1 : 0;
    if (bytesleft(cursor) < need) {
      debugprint("ERROR: bufunpack: buffer ends before format character '%c'\n", letter);
      return list;
    }
    switch (letter) {
      case 'C':
        entry.value = getbyte(cursor);
        break;
      case 'v':
        entry.value = getword(cursor);
        break;
      case 'V':
        entry.value = getdword(cursor);
        break;
      case 'S': {
        const size_t length = *cursor.position;
        if (bytesleft(cursor) - 1 < length) {
          debugprint("ERROR: bufunpack: buffer ends before format character '%c'\n", letter);
          return list;
        }
        getbyte(cursor);
        entry.text = getchars(cursor, length);
        entry.value = static_cast<uint32_t>(entry.text.size());
        break;
      }
      case 'B':
        entry.bytes = getrest(cursor);
        entry.value = static_cast<uint32_t>(entry.bytes.size());
        list.push_back(std::move(entry));
        if (f[1] != 0) debugprint("ERROR: bufunpack: B must be last in format\n");
        return list;
    }
    list.push_back(std::move(entry));
  }
  return list;
}
