// bufunpack_fuzz.cpp - libFuzzer target: bufunpack and the cursor readers on random formats and buffers. Portable.
//
// Input: one byte giving the format length (modulo 64), that many format characters, then the buffer.
#include "support/debug.h"
#include "support/packing.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t formatlength = std::min<size_t>(data[0] % 64, size - 1);
  const std::string format(reinterpret_cast<const char*>(data + 1), formatlength);
  const ByteVector buffer(data + 1 + formatlength, data + size);

  // The format is NUL-terminated, so an embedded NUL ends it early.
  const ValueList list = bufunpack(buffer, format.c_str());
  size_t consumed = 0;
  for (const PackEntry& e : list) {
    switch (e.letter) {
      case 'C':
        consumed += 1;
        break;
      case 'v':
        consumed += 2;
        break;
      case 'V':
        consumed += 4;
        break;
      case 'S':
        consumed += 1 + e.text.size();
        break;
      case 'B':
        if (e.bytes.size() != buffer.size() - consumed) std::abort();
        break;
      default:
        std::abort();
    }
    if (consumed > buffer.size() || list.size() > format.size()) std::abort();
  }

  // Every reader on the same bytes: the cursor never passes the end, and a short read marks it.
  ReadCursor cursor = readcursor(buffer);
  for (char c : format) {
    const size_t before = bytesleft(cursor);
    switch (c & 7) {
      case 0:
        getbyte(cursor);
        break;
      case 1:
        getword(cursor);
        break;
      case 2:
        getdword(cursor);
        break;
      case 3:
        getwordbe(cursor);
        break;
      case 4:
        getdwordbe(cursor);
        break;
      case 5:
        getchars(cursor, static_cast<uint8_t>(c) >> 3);
        break;
      case 6:
        getwchars(cursor, static_cast<uint8_t>(c) >> 3);
        break;
      case 7:
        if (getrest(cursor).size() != before) std::abort();
        break;
    }
    if (bytesleft(cursor) > before || cursor.position > cursor.end) std::abort();
  }
  return 0;
}
