// devcfg_crypt_test.cpp - the stand-in's CryptoAPI digest: its calls' contracts. Platform-specific test
// (posix stand-in); devcfg's digest over it, failing steps included, is in the conformance tests.
#include "platform/win32api.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(DevcfgCrypt, StandInFollowsTheCryptoApiContracts) {
  HCRYPTPROV provider = 0;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, nullptr, 24, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF), GetLastError());
  ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));

  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(provider, 0x1234, 0, 0, &hash));
  EXPECT_EQ(static_cast<DWORD>(NTE_BAD_ALGID), GetLastError());
  ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("ab"), 2, 0));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));

  DWORD size = 0;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
  EXPECT_EQ(20u, size);
  BYTE value[20] = {};
  size = 19;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
  EXPECT_EQ(20u, size);
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  EXPECT_EQ(0xa9, value[0]);
  EXPECT_EQ(0x9d, value[19]);
  // A finished hash takes no more data but keeps its value.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 0));
  EXPECT_EQ(static_cast<DWORD>(NTE_BAD_HASH_STATE), GetLastError());
  BYTE again[20] = {};
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, again, &size, 0));
  EXPECT_EQ(0, std::memcmp(value, again, 20));

  ASSERT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptDestroyHash(hash));
  ASSERT_TRUE(CryptReleaseContext(provider, 0));
  EXPECT_FALSE(CryptReleaseContext(provider, 0));
}

} // namespace
