// largebuffer_test.cpp - the large-buffer service keeps what a buffer holds when it grows it, on both builds.
// Portable.
#include "platform/largebuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A buffer grown past the advice threshold is a new allocation with the old contents copied in.
template <class S>
void growskeepingcontents(size_t from, size_t to) {
  S s;
  for (size_t i = 0; i < from; ++i) s.push_back(static_cast<typename S::value_type>('a' + i % 26));
  const S before = s;
  reservelargebuffer(s, to);
  EXPECT_TRUE(s == before) << "contents changed growing " << from << " -> " << to;
  EXPECT_GE(s.capacity(), to) << from << " -> " << to;
}

TEST(LargeBuffer, ReserveKeepsTheContents) {
  const size_t large = LARGEBUFFER_MIN + 12345;
  const size_t cases[][2] = {{0, 16}, {100, 4096}, {0, large}, {5000, large}, {LARGEBUFFER_MIN / 2, large}};
  for (const auto& c : cases) {
    growskeepingcontents<std::string>(c[0], c[1]);
    growskeepingcontents<std::u16string>(c[0], c[1]);
    growskeepingcontents<std::vector<unsigned char>>(c[0], c[1]);
  }
}

TEST(LargeBuffer, ReserveNeverShrinks) {
  std::string s(1000, 'x');
  s.reserve(LARGEBUFFER_MIN * 2);
  const size_t capacity = s.capacity();
  reservelargebuffer(s, LARGEBUFFER_MIN + 1);
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_EQ(s, std::string(1000, 'x'));
}

} // namespace
