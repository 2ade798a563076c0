// quoteddump_fuzz.cpp - libFuzzer target: quoteddump on random bytes and escape sets, with and without line
// breaks. Portable.
//
// Input: one flag byte (bit 0: line breaks), one byte giving the escape set's length (modulo 16), that many
// escape characters, then the data.
#include "support/stringutils.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
bool endofline(uint8_t b) { return b == '\n' || b == '\r' || b == 0; }

// The rendering byte by byte, as plainly as it can be written, to hold the table-driven one against.
std::string plaindump(const ByteVector& data, const std::string& escapes, bool linebreaks) {
  std::string out;
  bool inquote = false;
  bool aftereol = false;
  auto separate = [&out] {
    if (!out.empty() && out.back() != '\n') out += ',';
  };
  for (uint8_t b : data) {
    const bool escape = escapes.find(static_cast<char>(b)) != std::string::npos || b == '"' || b == '\\';
    const bool eol = endofline(b);
    if (aftereol && !eol && linebreaks) {
      if (inquote) out += '"';
      inquote = false;
      out += '\n';
    }
    if (printable(b) || escape) {
      if (!inquote) {
        separate();
        out += '"';
        inquote = true;
      }
      if (!escape) {
        out += static_cast<char>(b);
      } else if (b == '\t') {
        out += "\\t";
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '"') {
        out += "\\\"";
      } else if (b == '\\') {
        out += "\\\\";
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
      }
    } else {
      if (inquote) out += '"';
      inquote = false;
      separate();
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", b);
      out += hex;
    }
    aftereol = eol;
  }
  if (inquote) out += '"';
  return out;
}

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int hexpair(const std::string& text, size_t at) {
  if (at + 2 > text.size()) return -1;
  const int high = hexvalue(text[at]), low = hexvalue(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Reads a rendering back into bytes: items separated by commas (or the line feeds of line breaks), each a
// quoted run with escapes or two hex digits. False on anything that is not of that form, such as a comma at
// the start or end of a line, or an empty run.
bool undump(const std::string& text, ByteVector& bytes) {
  size_t i = 0;
  bool itemstart = true;
  while (i < text.size()) {
    if (!itemstart) {
      if (text[i] != ',' && text[i] != '\n') return false;
      if (++i == text.size()) return false;
    }
    itemstart = false;
    if (text[i] == '"') {
      const size_t runstart = bytes.size();
      ++i;
      while (true) {
        if (i >= text.size()) return false;
        const char c = text[i];
        if (c == '"') break;
        if (c != '\\') {
          if (!printable(static_cast<uint8_t>(c))) return false;
          bytes.push_back(static_cast<uint8_t>(c));
          ++i;
          continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
          case 't':
            bytes.push_back('\t');
            break;
          case 'n':
            bytes.push_back('\n');
            break;
          case 'r':
            bytes.push_back('\r');
            break;
          case '"':
            bytes.push_back('"');
            break;
          case '\\':
            bytes.push_back('\\');
            break;
          case 'x': {
            const int v = hexpair(text, i + 1);
            if (v < 0) return false;
            bytes.push_back(static_cast<uint8_t>(v));
            i += 2;
            break;
          }
          default:
            return false;
        }
        ++i;
      }
      if (bytes.size() == runstart) return false;
      ++i;
    } else {
      const int v = hexpair(text, i);
      if (v < 0) return false;
      bytes.push_back(static_cast<uint8_t>(v));
      i += 2;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool linebreaks = data[0] & 1;
  const size_t escapelength = std::min<size_t>(data[1] % 16, size - 2);
  const std::string escapes(reinterpret_cast<const char*>(data + 2), escapelength);
  const ByteVector bytes(data + 2 + escapelength, data + size);

  const std::string text = quoteddump(bytes, escapes, linebreaks);
  if (text != plaindump(bytes, escapes, linebreaks)) std::abort();
  // Line feeds of the data are always escaped or in hex: the only raw ones are the line breaks.
  if (!linebreaks && text.find('\n') != std::string::npos) std::abort();
  // Nothing is lost: the rendering reads back into exactly the data.
  ByteVector back;
  if (!undump(text, back) || back != bytes) std::abort();
  return 0;
}
