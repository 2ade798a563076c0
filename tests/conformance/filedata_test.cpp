// filedata_test.cpp - whole-file load and save and the handle transfers, on the real file calls and the
// stand-in alike; the failures that need injected faults run on the stand-in only. Portable test with one
// platform section.
#include "../common/capture.h"
#include "support/filedata.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A file of the test's own, removed when the test ends.
struct TempFile {
  explicit TempFile(const std::string& stem) : name("filedata_" + stem + ".tmp") { std::remove(name.c_str()); }
  ~TempFile() { std::remove(name.c_str()); }
  std::string name;
};

HANDLE openfile(const std::string& name, DWORD access, DWORD creation) {
  return CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

ByteVector bytes(const char* text) { return ByteVector(text, text + std::char_traits<char>::length(text)); }

TEST(FileData, SaveThenLoadGivesTheSameBytes) {
  TempFile file("roundtrip");
  ByteVector data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  ASSERT_TRUE(WriteFileData(file.name, data));
  ByteVector loaded;
  ASSERT_TRUE(LoadFileData(file.name, loaded));
  EXPECT_EQ(data, loaded);
}

TEST(FileData, EmptyFilesAndOverwrites) {
  TempFile file("empty");
  ASSERT_TRUE(WriteFileData(file.name, bytes("a much longer first content")));
  ASSERT_TRUE(WriteFileData(file.name, bytes("short")));
  ByteVector loaded(64, 0xEE); // holds more than the file: the load ends with exactly the file's bytes
  ASSERT_TRUE(LoadFileData(file.name, loaded));
  EXPECT_EQ(bytes("short"), loaded);

  ASSERT_TRUE(WriteFileData(file.name, ByteVector()));
  loaded.assign(5, 1);
  ASSERT_TRUE(LoadFileData(file.name, loaded));
  EXPECT_TRUE(loaded.empty());
}

TEST(FileData, OpenFailuresReportTheNameAndKeepTheLastError) {
  CaptureWriter capture;
  ByteVector data;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(LoadFileData("no-such-dir-filedata/none.bin", data));
  DWORD error = GetLastError();
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
  EXPECT_EQ(0u, capture.all.find("ERROR: CreateFile(no-such-dir-filedata/none.bin, READ) - ")) << capture.all;

  capture.all.clear();
  EXPECT_FALSE(WriteFileData("no-such-dir-filedata/none.bin", data));
  EXPECT_EQ(0u, capture.all.find("ERROR: CreateFile(no-such-dir-filedata/none.bin, WRITE) - ")) << capture.all;
}

// The vector and the single read count in 32 bits: a file of 4 GiB and more must not load as its low part.
TEST(FileData, FileOfFourGibibytesOrMoreIsRefused) {
  TempFile file("huge");
  HANDLE handle = openfile(file.name, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  LONG high = 1;
  ASSERT_EQ(3u, SetFilePointer(handle, 3, &high, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(handle)); // a sparse file of 4 GiB + 3 bytes
  ASSERT_TRUE(CloseHandle(handle));

  CaptureWriter capture;
  ByteVector data;
  EXPECT_FALSE(LoadFileData(file.name, data));
  EXPECT_EQ(0u, capture.all.find("ERROR: LoadFileData(" + file.name + "): file of 4 GiB or more - ")) << capture.all;
}

TEST(FileData, HandleTransfersWorkAtTheCurrentPosition) {
  TempFile file("handle");
  HANDLE handle = openfile(file.name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  ASSERT_TRUE(WriteFileDword(handle, 0x04030201u));
  ASSERT_TRUE(WriteFileBytes(handle, bytes("abcdef")));
  ASSERT_EQ(0u, SetFilePointer(handle, 0, nullptr, FILE_BEGIN));

  uint32_t value = 0;
  ASSERT_TRUE(ReadFileDword(handle, value));
  EXPECT_EQ(0x04030201u, value);
  ByteVector rest;
  ASSERT_TRUE(ReadFileBytes(handle, rest, -1)); // 4 bytes read of 10: the rest is 6
  EXPECT_EQ(bytes("abcdef"), rest);

  ASSERT_EQ(1u, SetFilePointer(handle, 1, nullptr, FILE_BEGIN));
  ByteVector two;
  ASSERT_TRUE(ReadFileBytes(handle, two, 2));
  EXPECT_EQ(ByteVector({0x02, 0x03}), two);
  ASSERT_TRUE(ReadFileBytes(handle, rest, 0));
  EXPECT_TRUE(rest.empty());
  ASSERT_TRUE(CloseHandle(handle));

  ByteVector whole;
  ASSERT_TRUE(LoadFileData(file.name, whole));
  EXPECT_EQ(ByteVector({1, 2, 3, 4, 'a', 'b', 'c', 'd', 'e', 'f'}), whole);
}

TEST(FileData, HandleTransferFailuresAreReported) {
  TempFile file("handlefail");
  ASSERT_TRUE(WriteFileData(file.name, bytes("0123456789")));
  HANDLE handle = openfile(file.name, GENERIC_READ, OPEN_EXISTING); // read-only: writes fail
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  CaptureWriter capture;
  EXPECT_FALSE(WriteFileDword(handle, 1));
  EXPECT_EQ(0u, capture.all.find("ERROR: WriteFile - ")) << capture.all;
  capture.all.clear();
  EXPECT_FALSE(WriteFileBytes(handle, bytes("x")));
  EXPECT_EQ(0u, capture.all.find("ERROR: WriteFile - ")) << capture.all;
  capture.all.clear();
  ByteVector data;
  EXPECT_FALSE(ReadFileBytes(handle, data, -2)); // only -1 stands for the rest
  EXPECT_EQ(0u, capture.all.find("ERROR: ReadFile - ")) << capture.all;
  ASSERT_TRUE(CloseHandle(handle));

  handle = openfile(file.name, GENERIC_WRITE, OPEN_EXISTING); // write-only: reads fail
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  capture.all.clear();
  uint32_t value = 0;
  EXPECT_FALSE(ReadFileDword(handle, value));
  EXPECT_EQ(0u, capture.all.find("ERROR: ReadFile - ")) << capture.all;
  ASSERT_TRUE(CloseHandle(handle));
}

#ifndef _WIN32
// Faults that only the stand-in can inject.

TEST(FileData, ShortReadIsAFailureOfTheLoad) {
  TempFile file("short");
  ASSERT_TRUE(WriteFileData(file.name, bytes("0123456789")));
  CaptureWriter capture;
  standin::limitnextread(4);
  ByteVector data;
  EXPECT_FALSE(LoadFileData(file.name, data));
  EXPECT_EQ("ERROR: ReadFile(" + file.name + "): 4 of 10 bytes - Reached the end of the file.\r\n\n", capture.all);
}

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

TEST(FileData, InjectedFailuresOfEachStep) {
  TempFile file("inject");
  ASSERT_TRUE(WriteFileData(file.name, bytes("abc")));
  struct StepCase {
    const char* function;
    bool load; // LoadFileData, else WriteFileData
    const char* report;
  };
  const StepCase cases[] = {
      {"CreateFileA", true, "ERROR: CreateFile(filedata_inject.tmp, READ) - Access is denied.\r\n\n"},
      {"GetFileSize", true, ""},
      {"ReadFile", true, ""},
      {"CloseHandle", true, "ERROR: LoadFileData: CloseHandle - Access is denied.\r\n\n"},
      {"CreateFileA", false, "ERROR: CreateFile(filedata_inject.tmp, WRITE) - Access is denied.\r\n\n"},
      {"WriteFile", false, ""},
      {"CloseHandle", false, "ERROR: WriteFileData: CloseHandle - Access is denied.\r\n\n"},
  };
  for (const auto& c : cases) {
    CaptureWriter capture;
    standin::failnext(c.function, ERROR_ACCESS_DENIED);
    ByteVector data = bytes("abc");
    bool ok = c.load ? LoadFileData(file.name, data) : WriteFileData(file.name, data);
    standin::clearfailures();
    EXPECT_FALSE(ok) << c.function;
    EXPECT_EQ(c.report, capture.all) << c.function << (c.load ? " load" : " save");
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << c.function;
  }
}
#endif

} // namespace
