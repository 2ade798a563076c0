// files_standin_test.cpp - what only the stand-in's files can show: a FIFO of the host's file system opens
// and loads as Wine opens one. Unit test (native).
#include "support/filedata.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of the test's own, removed when the test ends.
struct TempFile {
  explicit TempFile(const std::string& stem) : name("files_standin_" + stem + ".tmp") { std::remove(name.c_str()); }
  ~TempFile() { std::remove(name.c_str()); }
  std::string name;
};

HANDLE openfile(const std::string& name, DWORD access, DWORD creation) {
  return CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

ByteVector bytes(const char* text) { return ByteVector(text, text + std::char_traits<char>::length(text)); }

// A FIFO opens at once, as under Wine, instead of waiting for a writer: a load of one without a writer
// is an empty file, and so is one whose writer has sent bytes, its size being 0.
TEST(FileData, LoadOfAFifoDoesNotWaitForAWriter) {
  TempFile file("fifo");
  ASSERT_EQ(0, mkfifo(file.name.c_str(), 0600));
  ByteVector data = bytes("old");
  EXPECT_TRUE(LoadFileData(file.name, data));
  EXPECT_TRUE(data.empty());

  int writer = open(file.name.c_str(), O_RDWR); // keeps the FIFO open with bytes in it
  ASSERT_GE(writer, 0);
  ASSERT_EQ(3, write(writer, "abc", 3));
  data = bytes("old");
  EXPECT_TRUE(LoadFileData(file.name, data));
  EXPECT_TRUE(data.empty());
  HANDLE handle = openfile(file.name, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  ByteVector read;
  ASSERT_TRUE(ReadFileBytes(handle, read, 3)); // a read takes the bytes that are there
  EXPECT_EQ(bytes("abc"), read);
  ASSERT_TRUE(CloseHandle(handle));
  close(writer);
}

} // namespace
