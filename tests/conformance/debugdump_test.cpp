// debugdump_test.cpp - the debug dump's layouts, units, addresses, folding and end lines, on both builds. Portable.
#include "support/debug.h"
#include "tests/common/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ByteVector bytes(std::initializer_list<int> values) {
  ByteVector v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

ByteVector text(const std::string& s) { return ByteVector(s.begin(), s.end()); }

ByteVector range(int first, int last) {
  ByteVector v;
  for (int x = first; x <= last; ++x) v.push_back(static_cast<uint8_t>(x));
  return v;
}

std::string dump(uint32_t base, const ByteVector& data, uint32_t flags) {
  CaptureWriter capture;
  debugdump(base, data, flags);
  return capture.all;
}

TEST(HexUnit, ShowsLittleEndianUnitsAndMarksMissingBytes) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0xAB};
  struct Case {
    size_t offset, left;
    int code;
    const char* expected;
  } cases[] = {
      {4, 1, 0, "ab"},       {0, 5, 0, "01"},       {0, 2, 1, "0201"},     {4, 1, 1, "__ab"},
      {0, 4, 2, "04030201"}, {0, 5, 2, "04030201"}, {0, 3, 2, "__030201"}, {0, 2, 2, "____0201"},
      {4, 1, 2, "______ab"}, {0, 5, 3, ""},         {0, 1, 3, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.expected, hexunit(data + c.offset, c.left, c.code)) << "case " << i;
  }
}

TEST(HexUnits, JoinsUnitsWithOneBlank) {
  const ByteVector three = bytes({0x12, 0x34, 0x56});
  EXPECT_EQ("3412 __56", hexunits(three.data(), three.size(), 1));
  const ByteVector seven = range(1, 7);
  EXPECT_EQ("04030201 __070605", hexunits(seven.data(), seven.size(), 2));
  const ByteVector sixteen = range(0, 15);
  EXPECT_EQ(47u, hexunits(sixteen.data(), sixteen.size(), 0).size());
  // Eight-byte units have no rendering, so the column stays empty.
  EXPECT_EQ("", hexunits(sixteen.data(), sixteen.size(), 3));
  EXPECT_EQ("", hexunits(sixteen.data(), 0, 0));
}

TEST(QuotedLine, SplitsAfterRunsOfLineEnds) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc\r\ndef", {"\"abc\\r\\n\"", "\"def\""}},
      {std::string("AB\0\1C", 5), {"\"AB\",00", "01,\"C\""}},
      {"say \"hi\" \\ok", {"\"say \\\"hi\\\" \\\\ok\""}},
      {"\x80", {"80"}},
      {"a\tb\x7f", {"\"a\\tb\",7f"}},
      {std::string("\n\n\r\0\0x", 6), {"\"\\n\\n\\r\",00,00", "\"x\""}},
      {"end\n", {"\"end\\n\""}},
      {std::string("\0", 1), {"00"}},
      {std::string("\x01\x02", 2), {"01,02"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ByteVector data = text(cases[i].data);
    std::vector<std::string> lines;
    size_t offset = 0;
    while (offset < data.size() && lines.size() < 20) {
      size_t consumed = 0;
      lines.push_back(quotedline(data.data() + offset, data.size() - offset, consumed));
      ASSERT_GT(consumed, 0u) << "case " << i;
      offset += consumed;
    }
    EXPECT_EQ(data.size(), offset) << "case " << i;
    EXPECT_EQ(cases[i].lines, lines) << "case " << i;
  }
}

TEST(CStringLine, TakesTheStringAndTheNulsAfterIt) {
  struct Case {
    std::string data;
    const char* expected;
    size_t consumed;
  } cases[] = {
      {std::string("one\0\0two\0", 9), "one", 5},
      {std::string("\0\0\0x", 4), "", 3},
      {"tail", "tail", 4},
      {std::string("a\x01\tb\0", 5), "a\x01\tb", 5},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ByteVector data = text(cases[i].data);
    size_t consumed = 0;
    EXPECT_EQ(cases[i].expected, cstringline(data.data(), data.size(), consumed)) << "case " << i;
    EXPECT_EQ(cases[i].consumed, consumed) << "case " << i;
  }
}

TEST(DebugDump, HexAsciiWithAddressesFillsTheLastLine) {
  const std::string out = dump(0x1000, range(0x41, 0x54), DUMP_ADDRESS | DUMP_HEXASCII | DUMP_UNIT_1 | 16);
  const std::string first = "00001000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n";
  const std::string second =
      "00001010: 51 52 53 54" + std::string(47 - 11, ' ') + "  QRST" + std::string(12, ' ') + "\n";
  EXPECT_EQ(first + second, out);
}

TEST(DebugDump, PrintsOneDebugOutputCallPerLine) {
  CaptureWriter capture;
  debugdump(0, range(0, 39), DUMP_HEX | 16);
  ASSERT_EQ(3u, capture.texts.size());
  for (const auto& line : capture.texts) EXPECT_EQ('\n', line.back());
}

TEST(DebugDump, LayoutsAndUnitSizes) {
  struct Case {
    uint32_t base;
    ByteVector data;
    uint32_t flags;
    std::string expected;
  } cases[] = {
      // Layout 1: the hex column alone, the last line filled to the full width.
      {0, bytes({0x12, 0x34, 0x56}), DUMP_HEX | DUMP_UNIT_2 | 2, "3412 __56\n"},
      {0, range(1, 7), DUMP_HEX | DUMP_UNIT_4 | 2, "04030201 __070605\n"},
      {0, range(1, 5), DUMP_HEX | DUMP_UNIT_4 | 1, "04030201\n______05\n"},
      {0, range(1, 3), DUMP_HEX | 4, "01 02 03   \n"},
      // Layout 2: no separating blanks; the last line filled with blanks to the step.
      {0, text("abcdefg"), DUMP_ASCII | 4, "abcd\nefg \n"},
      {0, text("ab\x01\x7f"), DUMP_ASCII | DUMP_UNIT_2 | 2, "ab..\n"},
      // Layout 0 with two-byte units: the step is unit size times units.
      {0, text("ABCDEF"), DUMP_HEXASCII | DUMP_UNIT_2 | 2, "4241 4443  ABCD\n4645       EF  \n"},
      // Eight-byte units: the hex column of full lines is empty, a short line holds only its fill.
      {0, range(0x41, 0x48), DUMP_HEXASCII | DUMP_UNIT_8 | 1, "ABCDEFGH\n"},
      {0, range(0x41, 0x44), DUMP_HEX | DUMP_UNIT_8 | 1, std::string(16, ' ') + "\n"},
      // Layout 3: quoted lines; layout 4: one string per line.
      {0, text("abc\r\ndef"), DUMP_QUOTED, "\"abc\\r\\n\"\n\"def\"\n"},
      {0, text(std::string("one\0\0two\0", 9)), DUMP_CSTRINGS, "one\ntwo\n"},
      {0x20, text(std::string("one\0\0two\0", 9)), DUMP_CSTRINGS | DUMP_ADDRESS, "00000020: one\n00000025: two\n"},
      // Layouts 5 to 15 render empty lines.
      {0, range(0, 5), 0x50000 | 3, "\n\n"},
      // The address is 32-bit and wraps.
      {0xFFFFFFF8u, range(0, 15), DUMP_HEX | DUMP_ADDRESS | 8,
       "fffffff8: 00 01 02 03 04 05 06 07\n00000000: 08 09 0a 0b 0c 0d 0e 0f\n"},
      // Bits without a meaning change nothing.
      {0, text("ab"), DUMP_ASCII | 0xFF80C000u | 2, "ab\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.expected, dump(c.base, c.data, c.flags)) << "case " << i;
  }
}

TEST(DebugDump, CollapseFoldsRepeatedLinesAndClosesWithTheEndAddress) {
  ByteVector data(5 * 4, 'x');
  const ByteVector tail = text("abcd");
  data.insert(data.end(), tail.begin(), tail.end());
  const uint32_t ascii4 = DUMP_ASCII | DUMP_ADDRESS | DUMP_COLLAPSE | 4;
  EXPECT_EQ("00000000: xxxx\n*\n00000014: abcd\n", dump(0, data, ascii4));

  const ByteVector same(5 * 4, 'x');
  EXPECT_EQ("00000100: xxxx\n*\n00000114: \n", dump(0x100, same, ascii4));
  EXPECT_EQ("00000100: xxxx\n*\n", dump(0x100, same, ascii4 | DUMP_NOENDLINE));
  // The closing line carries the end address even without DUMP_ADDRESS.
  EXPECT_EQ("xxxx\n*\n00000014: \n", dump(0, same, DUMP_ASCII | DUMP_COLLAPSE | 4));
  // Without DUMP_COLLAPSE every line prints and no closing line follows.
  EXPECT_EQ("xxxx\nxxxx\nxxxx\nxxxx\nxxxx\n", dump(0, same, DUMP_ASCII | 4));
  // A run that ends before the data does needs no closing line; a second run gets its own "*".
  ByteVector runs = text("aaaaaabbbbbbaa");
  EXPECT_EQ("aa\n*\nbb\n*\naa\n", dump(0, runs, DUMP_ASCII | DUMP_COLLAPSE | 2));
}

TEST(DebugDump, CollapseTreatsAnEmptyFirstLineAsARepeat) {
  const ByteVector data = text(std::string("\0\0one\0", 6));
  EXPECT_EQ("*\none\n", dump(0, data, DUMP_CSTRINGS | DUMP_COLLAPSE));
}

TEST(DebugDump, EmptyDataPrintsNothing) {
  for (uint32_t flags :
       {0u, DUMP_ADDRESS | DUMP_COLLAPSE | 16u, DUMP_QUOTED, DUMP_CSTRINGS | DUMP_COLLAPSE, 0u | 0x50000u})
    EXPECT_EQ("", dump(0, ByteVector(), flags)) << std::hex << flags;
}

TEST(DebugDump, ZeroUnitsPerLineIsRefusedWithoutLooping) {
  for (uint32_t flags : {DUMP_HEXASCII, DUMP_HEX | DUMP_UNIT_4, DUMP_ASCII | DUMP_COLLAPSE, 0x70000u})
    EXPECT_EQ("ERROR: debugdump: 0 units per line\n", dump(0, range(0, 9), flags)) << std::hex << flags;
  // The renderer layouts do not use the units field.
  EXPECT_EQ("\"ab\"\n", dump(0, text("ab"), DUMP_QUOTED));
}

TEST(DebugDump, ShortFormUsesBaseZeroAndKeepsTheLayout) {
  const ByteVector data = text("a\"b");
  for (uint32_t flags : {DUMP_HEX | DUMP_ADDRESS | 4u, DUMP_QUOTED | DUMP_ADDRESS, DUMP_HEXASCII | 2u}) {
    CaptureWriter capture;
    debugdump(data, flags);
    EXPECT_EQ(dump(0, data, flags), capture.all) << std::hex << flags;
  }
}

TEST(DebugDump, LongLinesAreCutByTheDebugOutputLimit) {
  // 4095 units of 4 bytes make a hex column far wider than one debug output call carries.
  const ByteVector data(4 * 4095, 0x5A);
  CaptureWriter capture;
  debugdump(0, data, DUMP_HEXASCII | DUMP_UNIT_4 | 4095);
  ASSERT_EQ(1u, capture.texts.size());
  EXPECT_LE(capture.texts[0].size(), 16384u);
}

} // namespace
