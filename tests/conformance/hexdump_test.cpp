// hexdump_test.cpp - the hex renderings: unit dumps, multi-line dumps, the quoted dump, hex and ASCII strings,
// on exact-size buffers so that the sanitizer of the native build sees any read past the data. Portable test.
#include "support/stringutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// A heap copy of exactly the given bytes, so that the sanitizer sees any read beyond them.
std::unique_ptr<uint8_t[]> exact(const std::string& bytes) {
  auto p = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
  std::memcpy(p.get(), bytes.data(), bytes.size());
  return p;
}

ByteVector bytesof(const std::string& s) { return ByteVector(s.begin(), s.end()); }

TEST(Hexdump, UnitsCountsAndSizes) {
  struct Case {
    std::string bytes;
    int count, unitsize;
    std::string expected;
  };
  const Case cases[] = {
      {"\x01\x02\xff", 3, 1, " 01 02 ff"},
      {"\x78\x56\x34\x12", 1, 4, " 12345678"},
      {"\x34\x12\xcd\xab", 2, 2, " 1234 abcd"},
      {std::string("\x00\x00\x00\x80\xff\xff\xff\xff", 8), 2, 4, " 80000000 ffffffff"},
      {"", 0, 1, ""},
      {"abc", 0, 4, ""},
      {"abc", -1, 1, "hexdump-ERROR"},
      {"", INT32_MIN, 4, "hexdump-ERROR"},
      {"abcdef", 2, 3, ""}, // unsupported unit sizes dump nothing
      {"abcdefgh", 1, 8, ""},
      {"abcd", 2, 0, ""},
      {"abcd", 2, -2, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    auto data = exact(c.bytes);
    EXPECT_EQ(hexdump(data.get(), c.count, c.unitsize), c.expected);
  }
}

TEST(Hexdump, ByteVectorDropsTrailingPartialUnit) {
  EXPECT_EQ(hexdump(bytesof("\x01\x02\x03\x04\x05\x06\x07"), 4), " 04030201");
  EXPECT_EQ(hexdump(bytesof("\x01\x02\x03"), 4), "");
  EXPECT_EQ(hexdump(bytesof("\x01\x02\x03"), 2), " 0201");
  EXPECT_EQ(hexdump(bytesof("\xAB"), 1), " ab");
  EXPECT_EQ(hexdump(ByteVector{}, 1), "");
  EXPECT_EQ(hexdump(bytesof("abcdef"), 3), "");
  EXPECT_EQ(hexdump(bytesof("abcd"), 0), ""); // outside the contract; must not divide by zero
}

TEST(Hexdump, MatchesTheFormatterForEveryByteValue) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  auto data = exact(all);
  std::string expected;
  for (int b = 0; b < 256; ++b) expected += stringformat(" %02x", b);
  EXPECT_EQ(hexdump(data.get(), 256, 1), expected);
  expected.clear();
  for (int i = 0; i < 256; i += 2) expected += stringformat(" %04x", data[i] | data[i + 1] << 8);
  EXPECT_EQ(hexdump(data.get(), 128, 2), expected);
  expected.clear();
  for (int i = 0; i < 256; i += 4)
    expected += stringformat(" %08x", data[i] | data[i + 1] << 8 | data[i + 2] << 16 | unsigned(data[i + 3]) << 24);
  EXPECT_EQ(hexdump(data.get(), 64, 4), expected);
}

TEST(Appenders, ExtendTheCallersString) {
  std::string text = "x";
  auto data = exact("\x01\x02\x03\x04\x20\x7e\x7f\x80");
  appendhexbytes(text, data.get(), 2);
  appendhexwords(text, data.get(), 1);
  appendhexdwords(text, data.get(), 1);
  appendascii(text, data.get() + 3, 5);
  appendspaces(text, 3);
  appendhexbytes(text, data.get(), 0);
  appendascii(text, data.get(), 0);
  EXPECT_EQ(text, "x 01 02 0201 04030201. ~..   ");
}

TEST(Asciistring, PrintableRangeOnly) {
  auto data =
      exact(std::string("\x1f\x20\x7e\x7f\x80\xff"
                        "A\0",
                        8));
  EXPECT_EQ(asciistring(data.get(), 8), ". ~...A.");
  EXPECT_EQ(asciistring(nullptr, 0), "");
}

TEST(Hexstring, TwoDigitsPerByte) {
  EXPECT_EQ(hexstring(bytesof("\xde\xad")), "dead");
  EXPECT_EQ(hexstring(bytesof(std::string("\x00\x0f\xf0", 3))), "000ff0");
  EXPECT_EQ(hexstring(ByteVector{}), "");
}

TEST(Hexdumplines, LayoutOfFullAndPartialLines) {
  struct Case {
    uint32_t offset;
    std::string bytes;
    int unitsize, perline;
    std::string expected;
  };
  const Case cases[] = {
      {0x1000, std::string("AB\0CD", 5), 1, 4,
       "00001000 41 42 00 43  AB.C\n"
       "00001004 44" +
           std::string(9, ' ') + "  D   \n"},
      {0, "0123456789abcdef", 1, 16, "00000000 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"},
      {0, "", 1, 16, ""},
      {0x10, "\x01\x02\x03\x04\x05\x06", 4, 4, "00000010 04030201" + std::string(27, ' ') + "  ....   \n"},
      {0, "\x34\x12\x78\x56\x9a", 2, 2, "00000000 1234 5678  4.xV\n"},
      {0xFFFFFFFC, "abcdefgh", 1, 4, "fffffffc 61 62 63 64  abcd\n00000000 65 66 67 68  efgh\n"}, // offset wraps
      {0, "abcdef", 3, 4, "00000000" + std::string(14, ' ') + "  abcdef  \n"},                    // no units for size 3
      {0, "abc", 4, 4, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    auto data = exact(c.bytes);
    EXPECT_EQ(hexdumplines(c.offset, data.get(), static_cast<int>(c.bytes.size()), c.unitsize, c.perline), c.expected);
  }
}

TEST(Hexdumplines, LineLengthAndArgumentsOutsideTheContract) {
  std::string sixteen(16, 'z');
  auto data = exact(sixteen);
  std::string one = hexdumplines(0, data.get(), 16, 1, 16);
  EXPECT_EQ(one.size(), 8u + 48 + 2 + 16 + 1);
  EXPECT_EQ(one.back(), '\n');
  // A negative count, unit size or line length ends the dump at once instead of looping or reading.
  EXPECT_EQ(hexdumplines(0, data.get(), -16, 1, 16), "");
  EXPECT_EQ(hexdumplines(0, data.get(), 16, 0, 16), "");
  EXPECT_EQ(hexdumplines(0, data.get(), 16, -1, 16), "");
  EXPECT_EQ(hexdumplines(0, data.get(), 16, 1, 0), "");
}

// A dump whose length no string can hold is refused with std::length_error before anything is
// reserved or written. On the 32-bit build the lengths of these lines (up to 8.6 G characters) used to
// wrap in size_t: the string was sized from the wrapped length and the real one written past it. A
// 64-bit string holds them all, so there they are not built.
TEST(Hexdumplines, ResultLongerThanAStringCanBeThrowsLengthError) {
  auto data = exact("0123456789abcdef");
  if (sizeof(size_t) == 4) {
    const int perlines[][2] = {
        {1, INT_MAX},   // one line of 16 units and 2^31 - 17 missing ones
        {4, 429496730}, // 3.9 G characters
        {4, 477218589}, // the wrapped length was 608 characters, short of the line's own offset
    };
    for (const auto& [unitsize, perline] : perlines) {
      SCOPED_TRACE(testing::Message() << "unit " << unitsize << " x " << perline << " per line");
      EXPECT_THROW(hexdumplines(0x1000, data.get(), 16, unitsize, perline), std::length_error);
    }
  }
  // A long line that a string can hold comes out whole, its character column after the padding.
  const size_t perline = 1 << 20;
  std::string line = hexdumplines(0, data.get(), 16, 4, static_cast<int>(perline));
  ASSERT_EQ(line.size(), 8 + 4 * 9 + (perline - 4) * 9 + 2 + 16 + (perline - 4) + 1);
  EXPECT_EQ(line.substr(0, 17), "00000000 33323130");
  EXPECT_EQ(line.substr(line.size() - 1 - (perline - 4) - 18, 18), "  0123456789abcdef");
}

TEST(Quoteddump, EscapesRunsAndHexBytes) {
  const std::string property = std::string("\r\n\t\"'", 5);
  struct Case {
    std::string bytes, escapes;
    bool linebreaks;
    std::string expected;
  };
  const Case cases[] = {
      {"", property, false, ""},
      {"hello", property, false, "\"hello\""},
      {std::string("\x00\x01\xff", 3), property, false, "00,01,ff"},
      {std::string("hi\x00\x01\tx", 6), property, false, "\"hi\",00,01,\"\\tx\""},
      {"it's", property, false, "\"it\\x27s\""},
      {"a\"b\\c", "", false, "\"a\\\"b\\\\c\""}, // quote and backslash always escaped
      {"\r\n", property, false, "\"\\r\\n\""},
      {"\r\n\t", "", false, "0d,0a,09"},
      {"a\nb", "", true, "\"a\",0a\n\"b\""},
      {std::string("a\0\x01", 3), "", true, "\"a\",00\n01"},
      {"a\r\n\r\nb", "", true, "\"a\",0d,0a,0d,0a\n\"b\""}, // a run of line ends breaks once
      {"a\nb", property, true, "\"a\\n\"\n\"b\""},          // an escaped line end also breaks
      {"a\n", "", true, "\"a\",0a"},                        // no break at the end of the data
      {"\n\x01", "", true, "0a\n01"},
      {"\x7f\x80", "\x7f", false, "\"\\x7f\",80"}, // an unprintable byte in the escape set is quoted
      {std::string("a\0b", 3), std::string("\0", 1), false, "\"a\\x00b\""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(quoteddump(bytesof(c.bytes), c.escapes, c.linebreaks), c.expected);
  }
}

TEST(Quoteddump, NoLineStartsOrEndsWithAComma) {
  std::mt19937 random(7);
  ByteVector data(4096);
  for (auto& b : data) {
    // Mostly line ends, text and control bytes, so that breaks are frequent.
    static const char pool[] =
        "\n\r\0\x01\x7f"
        "ab\"\\'\t";
    b = static_cast<uint8_t>(pool[random() % (sizeof pool - 1)]);
  }
  std::string text = quoteddump(data, std::string("\r\n\t\"'", 5), true);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.front(), ',');
  EXPECT_NE(text.back(), ',');
  EXPECT_EQ(text.find(",\n"), std::string::npos);
  EXPECT_EQ(text.find("\n,"), std::string::npos);
  // Quotes pair up within each line.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t quotes = 0;
    for (size_t k = 0; k < line.size(); ++k) {
      if (line[k] == '\\')
        ++k;
      else if (line[k] == '"')
        ++quotes;
    }
    EXPECT_EQ(quotes % 2, 0u) << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

} // namespace

namespace {

// The renderings byte by byte through the formatter, as plainly as the formats read; the fast paths
// (tables, chunked growth, batches of lines) must agree with them on large inputs.
std::string plainquoted(const ByteVector& data, const std::string& escapes, bool linebreaks) {
  std::string out;
  bool inquote = false, aftereol = false;
  auto separate = [&] {
    if (!out.empty() && out.back() != '\n') out += ',';
  };
  for (uint8_t b : data) {
    bool escape = escapes.find(static_cast<char>(b)) != std::string::npos || b == '"' || b == '\\';
    bool eol = b == '\n' || b == '\r' || b == 0;
    if (aftereol && !eol && linebreaks) {
      if (inquote) out += '"';
      inquote = false;
      out += '\n';
    }
    if ((b >= 0x20 && b <= 0x7E) || escape) {
      if (!inquote) {
        separate();
        out += '"';
        inquote = true;
      }
      if (!escape)
        out += static_cast<char>(b);
      else if (b == '\t')
        out += "\\t";
      else if (b == '\n')
        out += "\\n";
      else if (b == '\r')
        out += "\\r";
      else if (b == '"')
        out += "\\\"";
      else if (b == '\\')
        out += "\\\\";
      else
        out += stringformat("\\x%02x", b);
    } else {
      if (inquote) out += '"';
      inquote = false;
      separate();
      out += stringformat("%02x", b);
    }
    aftereol = eol;
  }
  if (inquote) out += '"';
  return out;
}

std::string plainlines(uint32_t offset, const uint8_t* data, int count, int unitsize, int perline) {
  std::string out;
  int remaining = count;
  while (remaining > 0) {
    int n = std::min(remaining / unitsize, perline);
    if (n == 0) break;
    std::string line = stringformat("%08x", offset);
    for (int i = 0; i < n; ++i) {
      const uint8_t* u = data + i * unitsize;
      if (unitsize == 1)
        line += stringformat(" %02x", u[0]);
      else if (unitsize == 2)
        line += stringformat(" %04x", u[0] | u[1] << 8);
      else if (unitsize == 4)
        line += stringformat(" %08x", u[0] | u[1] << 8 | u[2] << 16 | unsigned(u[3]) << 24);
    }
    line += std::string(static_cast<size_t>((perline - n) * (2 * unitsize + 1)), ' ') + "  ";
    for (int i = 0; i < n * unitsize; ++i) line += (data[i] >= 0x20 && data[i] <= 0x7E) ? char(data[i]) : '.';
    line += std::string(static_cast<size_t>(perline - n), ' ');
    out += line + "\n";
    offset += static_cast<uint32_t>(n * unitsize);
    data += n * unitsize;
    remaining -= n * unitsize;
  }
  return out;
}

ByteVector randomdata(size_t size, const std::string& pool, unsigned seed) {
  std::mt19937 random(seed);
  ByteVector data(size);
  for (auto& b : data)
    b = pool.empty() ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(pool[random() % pool.size()]);
  return data;
}

TEST(Quoteddump, AgreesWithPlainRenderingOnLargeInputs) {
  const std::string property("\r\n\t\"'", 5);
  struct Case {
    std::string pool, escapes;
  };
  const Case cases[] = {
      {"", property},                                  // any byte
      {"''''\"\\x", property},                         // escapes everywhere: more than the reserve
      {std::string("ab\n\r\0\x01\x7f'", 8), property}, // frequent line ends
      {std::string("a\n\0\x02", 4), ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ByteVector data = randomdata(3 * 4096 + 77, cases[i].pool, static_cast<unsigned>(i));
    for (bool linebreaks : {false, true}) {
      SCOPED_TRACE(testing::Message() << "case " << i << " linebreaks=" << linebreaks);
      EXPECT_EQ(quoteddump(data, cases[i].escapes, linebreaks), plainquoted(data, cases[i].escapes, linebreaks));
    }
  }
}

TEST(Hexdumplines, AgreesWithPlainRenderingOnLargeInputs) {
  ByteVector data = randomdata(20000 + 3, "", 99);
  const int shapes[][2] = {{1, 16}, {2, 8}, {4, 4}, {1, 7}, {4, 3}, {3, 5}, {1, 1}, {2, 5000}};
  for (auto [unitsize, perline] : shapes) {
    SCOPED_TRACE(testing::Message() << "unit " << unitsize << " per line " << perline);
    int count = static_cast<int>(data.size());
    EXPECT_EQ(hexdumplines(0x7FFFF000, data.data(), count, unitsize, perline),
              plainlines(0x7FFFF000, data.data(), count, unitsize, perline));
  }
}

} // namespace
