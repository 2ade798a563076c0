// wndlist_properties_test.cpp - the guarded renderings of property names and values: numbers, narrow and
// wide text, guarded dumps, and values around the edge of an unreadable page, freed memory and kernel
// addresses, which must never fault. Conformance test.
#include "support/debug.h"
#include "tests/common/capture.h"
#include "tests/common/edgepages.h"
#include "tests/common/hex8.h"
#include "wndlist/wndlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t PAGE = 4096;

// A rendering from its opening, text and closing, joined by appending (GCC 12 misreads a prepend to a
// temporary string).
std::string quoted(const char* open, const std::string& text, const char* close) {
  std::string rendering = open;
  rendering += text;
  rendering += close;
  return rendering;
}

} // namespace

TEST(WndlistProperties, ValuesRenderByTheFirstRuleThatApplies) {
  // Dumped values sit right before an unreadable page each, so that the dump shows exactly their bytes.
  EdgePages pages[3];
  for (const EdgePages& p : pages) ASSERT_TRUE(p.ok);
  static const char narrow[] = "printable text";
  static const WCHAR wide[] = WSTR("ab");
  static const uint8_t twonuls[] = {0, 0};
  static const uint8_t wideraw[] = {'a', 0, 'b', 0, 0, 0};
  static uint8_t longblock[40];
  for (size_t i = 0; i < sizeof longblock; ++i) longblock[i] = static_cast<uint8_t>(i + 1);
  uint8_t* unprintable = pages[0].before("ok\x7f", 4);
  uint8_t* nonascii = pages[1].before("\xe9\0\0\0", 4);
  uint8_t* fiveatedge = pages[2].before("\x01\x02\x03\x04\x05", 5);

  struct Case {
    const char* what;
    const void* value;
    std::string expected;
  };
  const Case cases[] = {
      {"small number", reinterpret_cast<const void*>(static_cast<uintptr_t>(1)), "00000001"},
      {"null", nullptr, "00000000"},
      {"narrow text", narrow, "'printable text'"},
      {"wide text", wide, "L'ab'"},
      {"wide text from raw bytes", wideraw, "L'ab'"},
      {"two NUL bytes are empty wide text", twonuls, "L''"},
      {"a byte outside the printable class", unprintable, hex8(unprintable) + R"(: "ok",7f,00)"},
      {"a unit above 0x7F is neither text", nonascii, hex8(nonascii) + ": e9,00,00,00"},
      {"a readable block is dumped to 16 bytes", longblock,
       hex8(longblock) + R"(: 01,02,03,04,05,06,07,08,"\t\n",0b,0c,"\r",0e,0f,10)"},
      {"5 readable bytes before an unreadable page", fiveatedge, hex8(fiveatedge) + ": 01,02,03,04,05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(propertyvalue(c.value), c.expected) << c.what;
  }
}

// Values whose bytes run into the unreadable page, or that point into it: no rendering reads past the
// last byte a probe found readable (a read there would crash the test).
TEST(WndlistProperties, ValuesAtThePageEdgeNeverReadPastIt) {
  EdgePages pages;
  ASSERT_TRUE(pages.ok);
  struct Case {
    const char* what;
    const char* bytes;
    size_t count;         // bytes placed so that they end at the edge
    std::string expected; // "#" is replaced by the address
  };
  const Case cases[] = {
      {"3 readable bytes are shown as a number", "\x01\x02\x03", 3, "#"},
      {"1 readable byte", "a", 1, "#"},
      {"narrow text whose NUL is the last readable byte", "abc\0", 4, "'abc'"},
      {"narrow text cut by the edge", "abcd", 4, "#: \"abcd\""},
      {"wide text whose NUL pair ends at the edge", "a\0\0\0", 4, "L'a'"},
      {"wide text cut by the edge falls back to narrow", "a\0b\0", 4, "'a'"},
      {"printable bytes cut by the edge after 16 bytes", "0123456789abcdefXYZ", 19, "#: \"0123456789abcdef\""},
      {"a dump of the readable prefix only", "\x01\x02\x03\x04\x05\x06\x07", 7, "#: 01,02,03,04,05,06,07"},
  };
  for (const Case& c : cases) {
    uint8_t* at = pages.before(c.bytes, c.count);
    std::string expected = c.expected;
    if (expected[0] == '#') expected = hex8(at) + expected.substr(1);
    EXPECT_EQ(propertyvalue(at), expected) << c.what;
  }
  EXPECT_EQ(propertyvalue(pages.edge), hex8(pages.edge)) << "a pointer into the unreadable page";
  EXPECT_EQ(propertyvalue(pages.edge + PAGE - 4), hex8(pages.edge + PAGE - 4)) << "the end of the unreadable page";
}

TEST(WndlistProperties, FreedMemoryAndKernelAddressesAreNumbers) {
  uint8_t* freed = static_cast<uint8_t*>(VirtualAlloc(nullptr, PAGE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(freed, nullptr);
  std::memcpy(freed, "was text", 9);
  ASSERT_TRUE(VirtualFree(freed, 0, MEM_RELEASE));
  EXPECT_EQ(propertyvalue(freed), hex8(freed));

  const uintptr_t kernel[] = {0xC0000000u, 0xFFFFF000u, 0xFFFFFFFCu, static_cast<uintptr_t>(-1)};
  for (uintptr_t k : kernel) {
    EXPECT_EQ(propertyvalue(reinterpret_cast<const void*>(k)), hex8(k)) << std::hex << k;
  }
}

TEST(WndlistProperties, ProbesStopAtTheFirstUnreadableByte) {
  EdgePages pages;
  ASSERT_TRUE(pages.ok);
  EXPECT_EQ(readableprefix(pages.edge - 3, 16), 3u);
  EXPECT_EQ(readableprefix(pages.edge - 16, 16), 16u);
  EXPECT_EQ(readableprefix(pages.edge, 16), 0u);
  EXPECT_EQ(readableprefix(pages.base, 16), 16u);
  EXPECT_EQ(readableprefix(nullptr, 4), 0u);

  // An empty string is narrow text; a NUL pair is wide text; text cut by the edge is neither.
  EXPECT_TRUE(isnarrowtext(pages.before("\0", 1)));
  EXPECT_FALSE(iswidetext(pages.before("\0", 1)));
  EXPECT_TRUE(iswidetext(pages.before("\0\0", 2)));
  EXPECT_FALSE(isnarrowtext(pages.before("xy", 2)));
  EXPECT_FALSE(iswidetext(pages.before("x\0y\0", 4)));
  EXPECT_FALSE(isnarrowtext(pages.edge));
  EXPECT_FALSE(iswidetext(pages.edge));

  // The probe itself on both sides of the edge.
  EXPECT_FALSE(IsBadReadPtr(pages.edge - 4, 4));
  EXPECT_TRUE(IsBadReadPtr(pages.edge - 3, 4));
  EXPECT_TRUE(IsBadReadPtr(pages.edge, 1));
  EXPECT_FALSE(IsBadReadPtr(pages.edge, 0));
  EXPECT_FALSE(IsBadReadPtr(pages.base, 2 * PAGE));
  EXPECT_TRUE(IsBadReadPtr(pages.base, 2 * PAGE + 1));
}

// Values anywhere in the address space, and values scattered around the edges of live, freed and
// unreadable blocks: every rendering returns, and one that is not text or a number is a bounded dump.
TEST(WndlistProperties, RandomAddressesNeverFault) {
  std::mt19937 random(20261230);
  EdgePages pages;
  ASSERT_TRUE(pages.ok);
  std::vector<uint8_t> heap(3 * PAGE);
  for (auto& b : heap) b = static_cast<uint8_t>(random());
  uint8_t* freed = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4 * PAGE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(freed, nullptr);
  std::memset(freed, 'x', 4 * PAGE);
  ASSERT_TRUE(VirtualFree(freed, 0, MEM_RELEASE));
  const uint8_t* anchors[] = {pages.base, pages.edge, heap.data(), heap.data() + heap.size(), freed};

  std::vector<uintptr_t> values;
  for (int i = 0; i < 4000; ++i) values.push_back(static_cast<uint32_t>(random()));
  for (int i = 0; i < 4000; ++i) {
    const uint8_t* at = anchors[random() % 5];
    values.push_back(reinterpret_cast<uintptr_t>(at) + static_cast<int>(random() % (4 * PAGE)) - int(2 * PAGE));
  }
  for (uintptr_t v : values) {
    std::string text = propertyvalue(reinterpret_cast<const void*>(v));
    ASSERT_FALSE(text.empty()) << std::hex << v;
    // Text renderings are bounded by what is readable; a dump holds at most 16 bytes of at most 4 characters.
    if (text.compare(0, 9, hex8(v) + ":") == 0) {
      EXPECT_LE(text.size(), 10u + 16u * 4u + 2u * 16u) << text;
    }
    EXPECT_LE(readableprefix(reinterpret_cast<const void*>(v), 16), 16u);
  }
}

TEST(WndlistProperties, NamesAreStringsOrAtoms) {
  EdgePages pages;
  ASSERT_TRUE(pages.ok);
  EXPECT_EQ(propertyname("name"), "'name'");
  EXPECT_EQ(propertyname(MAKEINTATOM(0xC123)), "0000c123");
  EXPECT_EQ(propertyname(MAKEINTATOM(5)), "00000005");
  // A short name right before the edge: its 4 bytes cannot all be read, so it counts as an atom.
  const char* cut = reinterpret_cast<const char*>(pages.before("ab\0", 3));
  EXPECT_EQ(propertyname(cut), hex8(cut));
}

// The property block of a window: header at the window's indentation, numbered lines one level deeper,
// the closing brace; a window without properties prints its one line and no brace.
TEST(WndlistProperties, PropertyBlockOfAWindow) {
  HWND window = CreateWindowExA(0, "Static", "props", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  {
    CaptureWriter capture;
    windowproperties(window, 1);
    EXPECT_EQ(capture.all, "   - no properties found\n");
  }
  static const char text[] = "vw";
  ASSERT_TRUE(SetPropA(window, "kitone", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x2a))));
  ASSERT_TRUE(SetPropA(window, "kittwo", const_cast<char*>(text)));
  {
    CaptureWriter capture;
    windowproperties(window, 1);
    std::string w = hex8(window);
    EXPECT_EQ(capture.all, "   properties of wnd" + w +
                               " {\n"
                               "      property00 'kitone'=0000002a\n"
                               "      property01 'kittwo'='vw'\n"
                               "   }\n");
  }
  EXPECT_EQ(RemovePropA(window, "kitone"), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x2a)));
  EXPECT_EQ(RemovePropA(window, "kittwo"), const_cast<char*>(text));
  {
    CaptureWriter capture;
    windowproperties(window, 0);
    EXPECT_EQ(capture.all, "- no properties found\n") << "every property removed";
  }
  DestroyWindow(window);
}

// Pages that must not be touched: a guard page (touching it would end the process under Wine and
// clear its guard elsewhere) and reserved pages. Values in, at and right before them render from what a
// region query allows, and the guard is still there afterwards.
TEST(WndlistProperties, GuardAndReservedPagesAreNeverTouched) {
  uint8_t* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * PAGE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + PAGE, PAGE, PAGE_READWRITE | PAGE_GUARD, &old));
  uint8_t* guard = base + PAGE;
  uint8_t* reserved = static_cast<uint8_t*>(VirtualAlloc(nullptr, PAGE, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(reserved, nullptr);
  struct Case {
    const char* what;
    const char* bytes; // placed so that they end right before the guard page; "#" is their address
    size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"text cut by a guard page", "abcd", 4, "#: \"abcd\""},
      {"wide text cut by a guard page", "x\0y\0", 4, "'x'"},
      {"3 bytes before a guard page", "\x01\x02\x03", 3, "#"},
  };
  for (const Case& c : cases) {
    uint8_t* at = guard - c.count;
    std::memcpy(at, c.bytes, c.count);
    std::string expected = c.expected;
    if (expected[0] == '#') expected = hex8(at) + expected.substr(1);
    EXPECT_EQ(propertyvalue(at), expected) << c.what;
  }
  EXPECT_EQ(propertyvalue(guard), hex8(guard)) << "a guard page";
  EXPECT_EQ(propertyvalue(guard + PAGE - 4), hex8(guard + PAGE - 4)) << "the end of a guard page";
  EXPECT_EQ(propertyvalue(reserved), hex8(reserved)) << "reserved pages";
  std::memcpy(guard - 4, "abcd", 4);
  EXPECT_EQ(readableprefix(guard - 3, 16), 3u);
  EXPECT_FALSE(isnarrowtext(guard - 4));
  EXPECT_EQ(propertyname(reinterpret_cast<const char*>(guard)), hex8(guard));

  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(guard, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Protect, PAGE_READWRITE | PAGE_GUARD) << "the guard is still set";
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  VirtualFree(reserved, 0, MEM_RELEASE);
  VirtualFree(base, 0, MEM_RELEASE);
}

// A text longer than a line holds is shortened inside its quotes, so that its line still ends with the
// quote and a line feed and the next property has a line of its own; one that just fits is shown whole.
TEST(WndlistProperties, LongTextsAreShortenedToKeepTheirLines) {
  HWND window = CreateWindowExA(0, "Static", "long", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const std::string head = "   property00 'kitlong'="; // the line of the first property at depth 1
  const size_t limit = FORMAT_LIMIT;                   // the longest line the debug output keeps whole
  const size_t fits = limit - head.size() - 1 - 2;     // text that fills the line exactly, with quotes
  std::string narrow(40000, 'n');
  std::string exact(fits, 'e');
  widestring wide(40000, WCHAR('w'));
  struct Case {
    const char* what;
    const void* value;
    std::string rendering; // of the first property
  };
  const Case cases[] = {
      {"narrow text", narrow.c_str(), quoted("'", std::string(fits - 3, 'n'), "...'")},
      {"wide text", wide.c_str(), quoted("L'", std::string(fits - 4, 'w'), "...'")},
      {"narrow text that just fits", exact.c_str(), quoted("'", exact, "'")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetPropA(window, "kitlong", const_cast<void*>(c.value)));
    ASSERT_TRUE(SetPropA(window, "kitnext", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(7))));
    CaptureWriter capture;
    windowproperties(window, 0);
    std::vector<std::string> lines;
    for (size_t at = 0; at < capture.all.size();) {
      size_t end = capture.all.find('\n', at);
      if (end == std::string::npos) end = capture.all.size();
      lines.push_back(capture.all.substr(at, end - at));
      at = end + 1;
    }
    // The system may enumerate the two properties in either order.
    ASSERT_EQ(lines.size(), 4u) << c.what;
    size_t longline = lines[1].find("'kitlong'=") != std::string::npos ? 1 : 2;
    const std::string& line = lines[longline];
    std::string rendering = line.substr(line.find('=') + 1);
    EXPECT_EQ(line.size() + 1, head.size() + c.rendering.size() + 1) << c.what;
    EXPECT_LE(line.size() + 1, limit) << c.what;
    EXPECT_TRUE(rendering == c.rendering) << c.what << ": " << rendering.substr(0, 8) << " ... "
                                          << rendering.substr(rendering.size() - std::min<size_t>(8, rendering.size()));
    EXPECT_EQ(lines[3 - longline].substr(14), "'kitnext'=00000007") << c.what;
    RemovePropA(window, "kitlong");
    RemovePropA(window, "kitnext");
  }
  // The limit itself: the debug output keeps a text of that length and cuts one character more.
  {
    CaptureWriter capture;
    debugprint("%s", std::string(limit, 'x').c_str());
    debugprint("%s", std::string(limit + 1, 'x').c_str());
    ASSERT_EQ(capture.texts.size(), 2u);
    EXPECT_EQ(capture.texts[0].size(), limit);
    EXPECT_EQ(capture.texts[1].size(), limit) << "cut";
  }
  DestroyWindow(window);
}
