// faults_test.cpp - the table of overridable calls: injection by name with skip counts, failing and short
// calls, calls that fail after doing their work, replacements and reset, on the real calls and the stand-in
// alike. Conformance test.
#include "platform/faults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct TempFile {
  explicit TempFile(const char* stem) : name(std::string("faults_") + stem + ".tmp") { std::remove(name.c_str()); }
  ~TempFile() { std::remove(name.c_str()); }
  HANDLE open(DWORD access, DWORD creation) const {
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::string name;
};

// A replacement of WaitForSingleObject that records what it was asked and answers without waiting.
DWORD askedtimeout = 0;
DWORD WINAPI recordingwait(HANDLE, DWORD milliseconds) {
  askedtimeout = milliseconds;
  return WAIT_TIMEOUT;
}

TEST(Faults, UnknownNamesAndImpossibleFaultsAreRefused) {
  faults::ResetAtExit reset;
  const struct {
    const char* call;
    faults::Fault fault;
  } refused[] = {
      {"NoSuchCall", {}},
      {"createmutexa", {}}, // names are exact
      {nullptr, {}},
      {"OutputDebugStringA", {}}, // returns nothing, so it cannot fail
      {"CreateMutexA", {.count = 0}},
      {"CreateMutexA", {.limit = 4}}, // moves no bytes
  };
  for (size_t i = 0; i < std::size(refused); ++i)
    EXPECT_FALSE(faults::inject(refused[i].call, refused[i].fault)) << "case " << i;
  EXPECT_FALSE(faults::replace("NoSuchCall", &recordingwait));
  EXPECT_FALSE(faults::replace("ReleaseMutex", &recordingwait)); // of another type
  // The refusals changed nothing: the calls behave as usual.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_TRUE(CloseHandle(mutex));
}

// A late-bound default (KIT_LATEBOUND_CALLS in platform/win32api.h) binds its function from its library at
// the first call; a library or a function that cannot be found gives the call's failure value with the
// loader's last error. Shown on rapi.dll, which both builds can load.
struct LastErrorFacts {
  static DWORD failurevalue() { return 0xFA11u; }
};
struct DeviceLastError {
  static const char* library() { return "rapi.dll"; }
  static const char* function() { return "CeGetLastError"; }
};
struct NoSuchLibrary {
  static const char* library() { return "no-such-kit-library.dll"; }
  static const char* function() { return "CeGetLastError"; }
};
struct NoSuchFunction {
  static const char* library() { return "rapi.dll"; }
  static const char* function() { return "NoSuchKitFunction"; }
};

template <class Library>
DWORD latecall() {
  return faults::LateBound<LastErrorFacts, Library, DWORD(WINAPI*)()>::call();
}

TEST(Faults, LateBoundDefaultsBindAtTheFirstCall) {
  SetLastError(0xdeadbeef);
  EXPECT_NE(latecall<DeviceLastError>(), 0xFA11u);
  SetLastError(0);
  EXPECT_EQ(latecall<NoSuchLibrary>(), 0xFA11u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(latecall<NoSuchFunction>(), 0xFA11u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
}

TEST(Faults, SkippedCallsSucceedThenCountCallsFailWithTheError) {
  faults::ResetAtExit reset;
  ASSERT_TRUE(faults::inject("CreateMutexA", {.error = ERROR_NOT_ENOUGH_MEMORY, .skip = 2, .count = 2}));
  const bool fails[] = {false, false, true, true, false, false};
  for (size_t i = 0; i < std::size(fails); ++i) {
    SetLastError(0xdeadbeef);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (fails[i]) {
      EXPECT_EQ(mutex, nullptr) << "call " << i;
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY)) << "call " << i;
    } else {
      ASSERT_NE(mutex, nullptr) << "call " << i;
      EXPECT_TRUE(CloseHandle(mutex));
    }
  }
}

// A pointer to a call kept from before any fault, as a table of the caller's keeps one.
using CreateMutexCall = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR);
const CreateMutexCall keptcreatemutex = CreateMutexA;

TEST(Faults, APointerKeptFromBeforeTheFaultStillMeetsIt) {
  faults::ResetAtExit reset;
  ASSERT_TRUE(faults::inject("CreateMutexA", {.error = ERROR_NOT_ENOUGH_MEMORY}));
  SetLastError(0);
  EXPECT_EQ(keptcreatemutex(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  HANDLE mutex = keptcreatemutex(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Faults, ANewFaultReplacesThePendingOneAndResetDropsIt) {
  faults::ResetAtExit reset;
  ASSERT_TRUE(faults::inject("CreateMutexA", {.skip = 5}));
  ASSERT_TRUE(faults::inject("CreateMutexA", {.error = ERROR_INVALID_PARAMETER}));
  SetLastError(0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  ASSERT_TRUE(faults::inject("CreateMutexA", {.count = 3}));
  faults::reset();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Faults, ALimitMakesReadsAndWritesShortButSuccessful) {
  faults::ResetAtExit reset;
  TempFile file("short");
  HANDLE handle = file.open(GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(faults::inject("WriteFile", {.limit = 3}));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(handle, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 3u);
  ASSERT_TRUE(WriteFile(handle, "3456789", 7, &done, nullptr));
  EXPECT_EQ(done, 7u);

  ASSERT_EQ(SetFilePointer(handle, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(faults::inject("ReadFile", {.skip = 1, .limit = 4}));
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(handle, buffer, 2, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "01");
  ASSERT_TRUE(ReadFile(handle, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "2345");
  ASSERT_TRUE(ReadFile(handle, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "6789");
  EXPECT_TRUE(CloseHandle(handle));
}

TEST(Faults, ACallThroughFaultDoesTheWorkAndStillFails) {
  faults::ResetAtExit reset;
  TempFile file("through");
  HANDLE handle = file.open(GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(faults::inject("CloseHandle", {.error = ERROR_ACCESS_DENIED, .callthrough = true}));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The handle was closed all the same: it is gone, and the file can be opened for writing again without
  // sharing it.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  HANDLE again =
      CreateFileA(file.name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(again));
}

TEST(Faults, AReplacementRunsInPlaceOfTheCallAfterAnyFault) {
  faults::ResetAtExit reset;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  ASSERT_TRUE(faults::replace("WaitForSingleObject", &recordingwait));
  EXPECT_EQ(WaitForSingleObject(mutex, 1234), WAIT_TIMEOUT);
  EXPECT_EQ(askedtimeout, 1234u);

  ASSERT_TRUE(faults::inject("WaitForSingleObject", {.error = ERROR_INVALID_HANDLE}));
  askedtimeout = 0;
  EXPECT_EQ(WaitForSingleObject(mutex, 55), WAIT_FAILED);
  EXPECT_EQ(askedtimeout, 0u) << "the fault comes first";
  EXPECT_EQ(WaitForSingleObject(mutex, 66), WAIT_TIMEOUT);
  EXPECT_EQ(askedtimeout, 66u) << "then the replacement again";

  faults::reset();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the real wait takes the free mutex";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

} // namespace
