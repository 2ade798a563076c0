// packing_test.cpp - appenders, readers, bufpack and bufunpack: byte orders, letters, misplaced B, early ends. Portable.
#include "support/packing.h"

#include "support/debug.h"
#include "tests/common/capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ByteVector bytes(std::initializer_list<int> values) {
  ByteVector v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

const char* const UNKNOWN = "ERROR: unknown pack format character\n";

TEST(Appenders, WriteTheirByteOrders) {
  ByteVector b;
  packbyte(b, 0x1FF);
  packword(b, 0x1234);
  packdword(b, 0x89ABCDEFu);
  packwordbe(b, 0x1234);
  packdwordbe(b, 0x89ABCDEFu);
  packchars(b, "hi");
  packwchars(b, WSTR("A\x0101"));
  packbytes(b, bytes({9, 8}));
  const ByteVector source = bytes({1, 2, 3, 4});
  packrange(b, source.data() + 1, source.data() + 3);
  packrange(b, source.data() + 3, source.data() + 1);
  EXPECT_EQ(bytes({0xFF, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x12, 0x34, 0x89, 0xAB, 0xCD,
                   0xEF, 'h',  'i',  'A',  0,    0x01, 0x01, 9,    8,    2,    3}),
            b);
}

TEST(Appenders, PackingAVectorIntoItselfDoublesIt) {
  ByteVector b = bytes({1, 2, 3});
  packbytes(b, b);
  EXPECT_EQ(bytes({1, 2, 3, 1, 2, 3}), b);
}

TEST(ToByteVector, BuildsFromEachSource) {
  const char raw[] = "xyz";
  EXPECT_EQ(bytes({'x', 'y'}), tobytevector(raw, 2));
  EXPECT_EQ(ByteVector(), tobytevector(nullptr, 4));
  EXPECT_EQ(bytes({0x04, 0x03, 0x02, 0x01}), tobytevector(uint32_t{0x01020304}));
  EXPECT_EQ(bytes({'a', 0, 'b'}), tobytevector(std::string("a\0b", 3)));
  EXPECT_EQ(bytes({'a', 0, 0x34, 0x12}), tobytevector(widestring(WSTR("a\x1234"))));
}

TEST(Readers, ReadTheirByteOrders) {
  EXPECT_EQ(0x3412, getword(bytes({0x12, 0x34})));
  EXPECT_EQ(0x1234, getwordbe(bytes({0x12, 0x34})));
  EXPECT_EQ(0x04030201u, getdword(bytes({1, 2, 3, 4})));
  EXPECT_EQ(0x01020304u, getdwordbe(bytes({1, 2, 3, 4})));
  EXPECT_EQ(0xFE, getbyte(bytes({0xFE, 1})));
  EXPECT_EQ("ab", getchars(bytes({'a', 'b', 'c'}), 2));
  EXPECT_EQ(widestring(WSTR("AB")), getwchars(bytes({0x41, 0x42}), 2));
  EXPECT_EQ(widestring(WSTR("\x00ff")), getwchars(bytes({0xFF}), 1));
}

TEST(Readers, CursorMovesAndRestLeavesItInPlace) {
  const ByteVector b = bytes({0x41, 0x42, 1, 2, 3, 4, 5, 6, 7});
  ReadCursor c = readcursor(b);
  EXPECT_EQ(widestring(WSTR("AB")), getwchars(c, 2));
  EXPECT_EQ(7u, bytesleft(c));
  EXPECT_EQ(0x0201, getword(c));
  EXPECT_EQ(0x03040506u, getdwordbe(c));
  EXPECT_EQ(bytes({7}), getrest(c));
  EXPECT_EQ(1u, bytesleft(c));
  EXPECT_EQ(7, getbyte(c));
  EXPECT_EQ(ByteVector(), getrest(c));
  EXPECT_FALSE(c.overrun);
}

TEST(Readers, StopAtTheEndOfTheBuffer) {
  // Each read gets fewer bytes than it needs: missing bytes count as zero, strings come back short,
  // the cursor stops at the end and is marked.
  const ByteVector b = bytes({0x11, 0x22, 0x33});
  {
    ReadCursor c = readcursor(b);
    EXPECT_EQ(0x00332211u, getdword(c));
    EXPECT_TRUE(c.overrun);
    EXPECT_EQ(0u, bytesleft(c));
    EXPECT_EQ(0, getbyte(c));
  }
  {
    ReadCursor c = readcursor(b);
    getbyte(c);
    getbyte(c);
    EXPECT_EQ(0x3300, getwordbe(c));
    EXPECT_TRUE(c.overrun);
  }
  {
    ReadCursor c = readcursor(b);
    EXPECT_EQ("\x11\x22\x33", getchars(c, 1000));
    EXPECT_TRUE(c.overrun);
    EXPECT_EQ(widestring(), getwchars(c, 1));
  }
  EXPECT_EQ(0, getword(ByteVector()));
  ReadCursor none;
  EXPECT_EQ(0, getbyte(none));
  EXPECT_TRUE(none.overrun);
}

TEST(BufPack, AppendsEachLetterInFormatOrder) {
  struct Case {
    const char* name;
    ByteVector (*pack)();
    ByteVector expected;
    std::string output;
  } cases[] = {
      {"CvV",
       [] {
         ByteVector b;
         bufpack(b, "CvV", 0x41, 0x1234, 0x89ABCDEFu);
         return b;
       },
       bytes({0x41, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}), ""},
      {"S abc",
       [] {
         ByteVector b;
         bufpack(b, "S", std::string("abc"));
         return b;
       },
       bytes({3, 'a', 'b', 'c'}), ""},
      {"S empty",
       [] {
         ByteVector b;
         bufpack(b, "S", "");
         return b;
       },
       bytes({0}), ""},
      {"S of 255",
       [] {
         ByteVector b;
         bufpack(b, "SC", std::string(255, 'z'), 1);
         return ByteVector(b.begin(), b.begin() + 2);
       },
       bytes({255, 'z'}), ""},
      {"CxC",
       [] {
         ByteVector b;
         bufpack(b, "CxC", 1, 2);
         return b;
       },
       bytes({1, 2}), UNKNOWN},
      {"B in the middle",
       [] {
         ByteVector b;
         bufpack(b, "CBC", 7, bytes({8, 9}), 10);
         return b;
       },
       bytes({7, 8, 9, 10}), ""},
      {"C and v keep their low bits",
       [] {
         ByteVector b;
         bufpack(b, "Cv", -1, 0x12345);
         return b;
       },
       bytes({0xFF, 0x45, 0x23}), ""},
      {"empty format",
       [] {
         ByteVector b = bytes({5});
         bufpack(b, "");
         bufpack(b, nullptr);
         return b;
       },
       bytes({5}), ""},
  };
  for (const Case& c : cases) {
    CaptureWriter capture;
    EXPECT_EQ(c.expected, c.pack()) << c.name;
    EXPECT_EQ(c.output, capture.all) << c.name;
  }
}

TEST(BufPack, RefusesValuesItCannotPackAndStopsThere) {
  struct Case {
    const char* name;
    ByteVector (*pack)();
    ByteVector expected;
    const char* output;
  } cases[] = {
      {"S over 255",
       [] {
         ByteVector b;
         bufpack(b, "CSC", 1, std::string(256, 'a'), 2);
         return b;
       },
       bytes({1}), "ERROR: bufpack: S string of 256 characters is longer than 255\n"},
      {"too few values",
       [] {
         ByteVector b;
         bufpack(b, "CvC", 1, 2);
         return b;
       },
       bytes({1, 2, 0}), "ERROR: bufpack: no value left for format character 'C'\n"},
      {"string for a number",
       [] {
         ByteVector b;
         bufpack(b, "CV", 1, "abc");
         return b;
       },
       bytes({1}), "ERROR: bufpack: wrong kind of value for format character 'V'\n"},
      {"number for bytes",
       [] {
         ByteVector b;
         bufpack(b, "B", 3);
         return b;
       },
       ByteVector(), "ERROR: bufpack: wrong kind of value for format character 'B'\n"},
  };
  for (const Case& c : cases) {
    CaptureWriter capture;
    EXPECT_EQ(c.expected, c.pack()) << c.name;
    EXPECT_EQ(c.output, capture.all) << c.name;
  }
}

TEST(BufUnpack, ReadsEachLetter) {
  CaptureWriter capture;
  ValueList list = bufunpack(bytes({3, 'a', 'b', 'c', 7}), "SC");
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ('S', list[0].letter);
  EXPECT_EQ("abc", list[0].text);
  EXPECT_EQ(3u, list[0].value);
  EXPECT_EQ(7u, list[1].value);

  list = bufunpack(bytes({0xEF, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0x00}), "CvVS");
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ(0xEFu, list[0].value);
  EXPECT_EQ(0x1234u, list[1].value);
  EXPECT_EQ(0x01020304u, list[2].value);
  EXPECT_EQ("", list[3].text);

  list = bufunpack(bytes({1, 2, 3}), "CB");
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(1u, list[0].value);
  EXPECT_EQ(bytes({2, 3}), list[1].bytes);

  list = bufunpack(ByteVector(), "B");
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ('B', list[0].letter);
  EXPECT_TRUE(list[0].bytes.empty());

  EXPECT_TRUE(bufunpack(bytes({1}), "").empty());
  EXPECT_TRUE(bufunpack(bytes({1}), nullptr).empty());
  EXPECT_EQ("", capture.all);
}

TEST(BufUnpack, ReportsMisplacedBAndUnknownLetters) {
  struct Case {
    const char* format;
    size_t entries;
    std::string output;
  } cases[] = {
      {"BC", 1, "ERROR: bufunpack: B must be last in format\n"},
      {"CBB", 2, "ERROR: bufunpack: B must be last in format\n"},
      {"CxC", 2, UNKNOWN},
      {"?!", 0, std::string(UNKNOWN) + UNKNOWN},
      {"xB", 1, UNKNOWN},
  };
  const ByteVector b = bytes({1, 2, 3});
  for (const Case& c : cases) {
    CaptureWriter capture;
    const ValueList list = bufunpack(b, c.format);
    EXPECT_EQ(c.entries, list.size()) << c.format;
    EXPECT_EQ(c.output, capture.all) << c.format;
  }
  CaptureWriter capture;
  const ValueList list = bufunpack(b, "BC");
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(b, list[0].bytes);
  const ValueList skipped = bufunpack(b, "CxC");
  EXPECT_EQ(2u, skipped[1].value);
}

TEST(BufUnpack, StopsWhenTheBufferEndsEarly) {
  struct Case {
    ByteVector data;
    const char* format;
    size_t entries;
    char letter;
  } cases[] = {
      {bytes({1}), "CC", 1, 'C'},          {bytes({1, 2, 3}), "vv", 1, 'v'}, {bytes({1, 2, 3}), "V", 0, 'V'},
      {bytes({5, 'a', 'b'}), "S", 0, 'S'}, {bytes({}), "S", 0, 'S'},         {bytes({2, 'a', 'b', 9}), "SCS", 2, 'S'},
  };
  for (const Case& c : cases) {
    CaptureWriter capture;
    const ValueList list = bufunpack(c.data, c.format);
    EXPECT_EQ(c.entries, list.size()) << c.format;
    EXPECT_EQ(std::string("ERROR: bufunpack: buffer ends before format character '") + c.letter + "'\n", capture.all)
        << c.format;
  }
}

TEST(PackRoundTrip, UnpackReadsWhatPackWrote) {
  ByteVector b;
  const ByteVector block = bytes({0, 0xFF, 0x80});
  bufpack(b, "VSvCSB", 0xDEADBEEFu, "name", 0xBEEF, 0x7F, std::string(255, 'q'), block);
  const ValueList list = bufunpack(b, "VSvCSB");
  ASSERT_EQ(6u, list.size());
  EXPECT_EQ(0xDEADBEEFu, list[0].value);
  EXPECT_EQ("name", list[1].text);
  EXPECT_EQ(0xBEEFu, list[2].value);
  EXPECT_EQ(0x7Fu, list[3].value);
  EXPECT_EQ(std::string(255, 'q'), list[4].text);
  EXPECT_EQ(block, list[5].bytes);
}

} // namespace
