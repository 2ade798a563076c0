// rapi_loader_test.cpp - loading rapi.dll by name and binding its exports, the way the provisioning call
// binds CeProcessConfig; runs against the real loader and rapi.dll on Windows and the stand-in natively. Portable.
#include "platform/rapi.h"
#include "platform/win32api.h"

#include <gtest/gtest.h>

TEST(RapiLoader, BindsProcessConfigByOrdinalOnly) {
  HMODULE module = LoadLibraryA("rapi.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(RAPI_ORDINAL_PROCESSCONFIG)), nullptr);
  EXPECT_NE(GetProcAddress(module, "CeRapiInit"), nullptr);
  EXPECT_NE(GetProcAddress(module, "CeRapiInvoke"), nullptr);

  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(module, "CeProcessConfig"), nullptr);
  EXPECT_EQ(GetLastError(), 127u); // ERROR_PROC_NOT_FOUND
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(200)), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(RapiLoader, LoadsTwiceAndReleasesEachLoad) {
  HMODULE first = LoadLibraryA("RAPI.DLL");
  HMODULE second = LoadLibraryA("rapi.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(second));
  // Still loaded through the first load.
  EXPECT_NE(GetProcAddress(first, MAKEINTRESOURCEA(RAPI_ORDINAL_PROCESSCONFIG)), nullptr);
  EXPECT_TRUE(FreeLibrary(first));
}

// A module offers its own exports only: neither the ordinals nor the names of rapi.dll are found through a
// library that depends on it.
TEST(RapiLoader, ALibraryOffersOnlyItsOwnExports) {
  HMODULE fixture = LoadLibraryA("loaderfixture.dll");
  ASSERT_NE(fixture, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(fixture, "LoaderFixtureInit"), nullptr);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(fixture, MAKEINTRESOURCEA(RAPI_ORDINAL_PROCESSCONFIG)), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(fixture, "CeRapiInit"), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  EXPECT_TRUE(FreeLibrary(fixture));
}

TEST(RapiLoader, MissingModuleFails) {
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LoadLibraryA("nosuchmodule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), 126u); // ERROR_MOD_NOT_FOUND
}

TEST(RapiClient, CallsBeforeInitFailWithoutTouchingTheNetwork) {
  LPWSTR result = reinterpret_cast<LPWSTR>(1);
  auto processconfig = reinterpret_cast<CeProcessConfigProc>(reinterpret_cast<void (*)()>(
      GetProcAddress(LoadLibraryA("rapi.dll"), MAKEINTRESOURCEA(RAPI_ORDINAL_PROCESSCONFIG))));
  ASSERT_NE(processconfig, nullptr);
  HRESULT hr = processconfig(WSTR("<wap-provisioningdoc/>"), 1, &result);
  EXPECT_LT(hr, 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(CeRapiGetError(), hr);
  EXPECT_EQ(CeGetFileAttributes(WSTR("\\Windows")), CE_INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(CeCreateFile(WSTR("\\x"), CE_GENERIC_WRITE, CE_FILE_SHARE_READ, nullptr, CE_CREATE_ALWAYS,
                         CE_FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_LT(CeRapiUninit(), 0);
}
