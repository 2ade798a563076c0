// devemu_base64_test.cpp - base64 of the size a large certificate takes: decoded in slices side by side when
// it is all whole groups, and in order when white space, padding or a bad character calls for that, with the
// same bytes or the same refusal either way. Unit test (native, device emulator).
#include "device/emulator/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string randombytes(size_t n) {
  std::mt19937 random(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// The text with a line break after every `width` characters, as encoders that wrap lines write it.
std::string wrapped(const std::string& text, size_t width) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += width) out += text.substr(at, width) + "\r\n";
  return out;
}

} // namespace

TEST(Base64, LargeTextsDecodeToTheirBytesOrAreRefused) {
  const size_t large = (6u << 20) + 5; // past the size that is decoded in slices
  const std::string bytes = randombytes(large);
  const std::string text = base64encodetext(bytes);
  struct Case {
    const char* what;
    std::string text;
    bool taken;
    std::string bytes;
  };
  std::string badlate = text, badearly = text, padinside = text;
  badlate[text.size() - 100] = '*';
  badearly[10] = '-';
  padinside[text.size() / 2] = '=';
  const Case cases[] = {
      {"whole groups, ending in padding", text, true, bytes},
      {"whole groups, no padding", base64encodetext(bytes.substr(0, large - 2)), true, bytes.substr(0, large - 2)},
      {"lines of 76 characters", wrapped(text, 76), true, bytes},
      {"a space in the middle", text.substr(0, 3u << 20) + " " + text.substr(3u << 20), true, bytes},
      {"a bad character near the end", badlate, false, ""},
      {"a bad character at the start", badearly, false, ""},
      {"padding in the middle", padinside, false, ""},
      {"a group cut short", text.substr(0, text.size() - 1), false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    bool taken = base64decodetext(c.text, out);
    EXPECT_EQ(taken, c.taken) << c.what;
    if (c.taken) {
      EXPECT_TRUE(out == c.bytes) << c.what << ": " << out.size() << " bytes";
    }
  }
}
