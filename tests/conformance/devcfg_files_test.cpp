// devcfg_files_test.cpp - the file, search and module-name calls that devcfg and its installer rely on,
// checked alike against the real Win32 calls and the stand-in. Portable.
#include "platform/win32api.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

HANDLE openfile(const char* name, DWORD access, DWORD creation) {
  return CreateFileA(name, access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void writefile(const char* name, const std::string& text) {
  HANDLE file = openfile(name, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  ASSERT_EQ(text.size(), written);
  ASSERT_TRUE(CloseHandle(file));
}

TEST(DevcfgFiles, CreationModesAndTheirLastErrors) {
  const char* name = "devcfg_files_modes.tmp";
  std::remove(name);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, openfile(name, GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

  HANDLE file = openfile(name, GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ASSERT_TRUE(CloseHandle(file));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, openfile(name, GENERIC_WRITE, CREATE_NEW));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());

  SetLastError(0xdeadbeef);
  file = openfile(name, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  ASSERT_TRUE(CloseHandle(file));

  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, openfile("no-such-devcfg-dir\\x.tmp", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, openfile(".", GENERIC_READ, OPEN_EXISTING)); // a directory is no file
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, openfile("", GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  std::remove(name);
}

TEST(DevcfgFiles, ReadsStopAtTheEndAndSizesAndPositionsAreReported) {
  const char* name = "devcfg_files_read.tmp";
  writefile(name, "0123456789");
  HANDLE file = openfile(name, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD high = 0xdeadbeef;
  EXPECT_EQ(10u, GetFileSize(file, &high));
  EXPECT_EQ(0u, high);

  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  DWORD read = 0;
  ASSERT_EQ(7u, SetFilePointer(file, -3, nullptr, FILE_END));
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(3u, read);
  EXPECT_EQ("789#", std::string(buffer, 4));
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr)); // at the end: success, nothing read
  EXPECT_EQ(0u, read);

  EXPECT_EQ(12u, SetFilePointer(file, 2, nullptr, FILE_CURRENT)); // past the end is allowed
  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -20, nullptr, FILE_CURRENT));
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, GetLastError());
  EXPECT_EQ(12u, SetFilePointer(file, 0, nullptr, FILE_CURRENT)); // a failed move leaves the position

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(WriteFile(file, "x", 1, &read, nullptr)); // opened for reading only
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  ASSERT_TRUE(CloseHandle(file));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  std::remove(name);
}

TEST(DevcfgFiles, SearchesMatchWildcardsWithoutRegardToCase) {
  const char* names[] = {"devcfg_find_a.dll", "devcfg_find_b.DLL", "devcfg_find_c.txt"};
  for (const char* n : names) writefile(n, "x");

  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof data);
  HANDLE search = FindFirstFileA("devcfg_find_*.dll", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  std::set<std::string> found = {data.cFileName};
  while (FindNextFileA(search, &data)) found.insert(data.cFileName);
  EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
  EXPECT_TRUE(FindClose(search));
  EXPECT_EQ((std::set<std::string>{"devcfg_find_a.dll", "devcfg_find_b.DLL"}), found);

  search = FindFirstFileA(".\\devcfg_find_c.txt", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  EXPECT_STREQ("devcfg_find_c.txt", data.cFileName);
  EXPECT_EQ(1u, data.nFileSizeLow);
  EXPECT_EQ(0u, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(FindClose(search));

  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("devcfg_find_?.exe", &data));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("no-such-devcfg-dir\\*", &data));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  for (const char* n : names) std::remove(n);
}

TEST(DevcfgFiles, ModuleFileNameOfTheProgramAndTooSmallBuffers) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof path);
  EXPECT_EQ(length, std::strlen(path));
  EXPECT_NE(std::string(path).find("conf_devcfg_files"), std::string::npos) << path;

  char small[8];
  std::memset(small, '#', sizeof small);
  SetLastError(0xdeadbeef);
  // A name that does not fit fills the whole buffer, with no terminator, and the buffer size is returned.
  EXPECT_EQ(8u, GetModuleFileNameA(nullptr, small, sizeof small));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(0, std::memcmp(small, path, 8));
}

} // namespace
