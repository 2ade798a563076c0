// devemu_opensslmemory_test.cpp - the allocator the emulator gives OpenSSL: large blocks are kept for the
// next large allocation within their bounds, and a block that grows keeps what it held. Unit test (native,
// device emulator).
#include "device/emulator/providers.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstring>
#include <string>

namespace {

// Before anything of OpenSSL runs, as in the emulator's main.
const bool given = adviseopensslmemory();

constexpr size_t MiB = size_t{1} << 20;

// A block handed out again still holds what was written into it; memory fresh from the system does not.
// The mark lies past the first page, which a checking allocator may fill on its own.
void mark(void* p, unsigned char m) { static_cast<unsigned char*>(p)[MiB] = m; }
bool marked(void* p, unsigned char m) { return static_cast<unsigned char*>(p)[MiB] == m; }

} // namespace

TEST(OpensslMemory, LargeBlocksAreKeptForTheNextCertificateWithinTheirBounds) {
  ASSERT_TRUE(given);
  // Two blocks of one certificate are kept and handed out again; a third one freed with them is not kept.
  void* a = OPENSSL_malloc(48 * MiB);
  void* b = OPENSSL_malloc(48 * MiB + 300);
  void* c = OPENSSL_malloc(20 * MiB);
  ASSERT_TRUE(a && b && c);
  mark(a, 0xA1);
  mark(b, 0xB2);
  mark(c, 0xC3);
  OPENSSL_free(a);
  OPENSSL_free(b);
  OPENSSL_free(c);
  void* again1 = OPENSSL_malloc(48 * MiB + 100);
  void* again2 = OPENSSL_malloc(30 * MiB);
  void* third = OPENSSL_malloc(20 * MiB);
  ASSERT_TRUE(again1 && again2 && third);
  EXPECT_EQ(again1, b) << "the block that fits is handed out again";
  EXPECT_TRUE(marked(again1, 0xB2));
  EXPECT_EQ(again2, a) << "a kept block serves a request of more than half its size";
  EXPECT_TRUE(marked(again2, 0xA1));
  EXPECT_FALSE(marked(third, 0xC3)) << "more blocks than the bound were kept";
  OPENSSL_free(third);
  OPENSSL_free(again1);
  OPENSSL_free(again2);
  // A block too large to be kept goes back to the system.
  void* huge = OPENSSL_malloc(100 * MiB);
  ASSERT_NE(huge, nullptr);
  mark(huge, 0xD4);
  OPENSSL_free(huge);
  void* after = OPENSSL_malloc(90 * MiB);
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(marked(after, 0xD4));
  OPENSSL_free(after);
}

TEST(OpensslMemory, ABlockThatGrowsKeepsWhatItHeld) {
  ASSERT_TRUE(given);
  struct Case {
    const char* what;
    size_t from, to;
  };
  const Case cases[] = {
      {"small to large", 100, 40 * MiB},
      {"large to larger", 9 * MiB, 40 * MiB},
      {"large to smaller", 40 * MiB, 9 * MiB},
      {"small to small", 100, 4000},
  };
  for (const Case& c : cases) {
    auto* p = static_cast<unsigned char*>(OPENSSL_malloc(c.from));
    ASSERT_NE(p, nullptr) << c.what;
    for (size_t i = 0; i < c.from; i += 4093) p[i] = static_cast<unsigned char>(i * 7);
    p[c.from - 1] = 0xA5;
    auto* q = static_cast<unsigned char*>(OPENSSL_realloc(p, c.to));
    ASSERT_NE(q, nullptr) << c.what;
    size_t kept = std::min(c.from, c.to);
    bool same = true;
    for (size_t i = 0; i < kept; i += 4093) same = same && q[i] == static_cast<unsigned char>(i * 7);
    if (c.to >= c.from) same = same && q[c.from - 1] == 0xA5;
    EXPECT_TRUE(same) << c.what;
    OPENSSL_free(q);
  }
}
