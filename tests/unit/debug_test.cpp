// debug_test.cpp - failure rows of the debug output driven through the stand-in: a mutex that cannot be
// created, a lock that cannot be taken, a failing message box and version query; sink order. Unit test (native).
#include "support/debug.h"
#include "tests/common/capture.h"
#include "platform/faults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string readfile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What reached the debugger and the message box, in order; observed through the table of calls.
std::vector<std::string>* order = nullptr;
void WINAPI recorddebugger(LPCSTR text) { order->push_back(std::string("debugger:") + text); }
int WINAPI recordbox(HWND, LPCSTR text, LPCSTR caption, UINT style) {
  order->push_back(std::string("box:") + caption + ":" + std::to_string(style) + ":" + text);
  return IDOK;
}

struct Hooks {
  std::vector<std::string> order;
  Hooks() {
    ::order = &order;
    EXPECT_TRUE(faults::replace("OutputDebugStringA", &recorddebugger));
    EXPECT_TRUE(faults::replace("MessageBoxA", &recordbox));
  }
  ~Hooks() {
    faults::reset();
    ::order = nullptr;
  }
};

class OrderWriter : public DebugWriter {
 public:
  explicit OrderWriter(std::vector<std::string>& order) : order(order) {}
  void write(const char* text) override { order.push_back(std::string("object:") + text); }
  std::vector<std::string>& order;
};

} // namespace

TEST(DebugSinks, AreServedInTheirFixedOrderAndAFailingBoxLosesItsTextAlone) {
  Hooks hooks;
  OrderWriter writer(hooks.order);
  setobjectsink(&writer);
  DebugSinks |= SINK_DEBUGGER | SINK_MESSAGEBOX;
  debugprint("t%d", 1);
  ASSERT_TRUE(faults::inject("MessageBoxA", {.error = ERROR_NOT_ENOUGH_MEMORY}));
  debugprint("t%d", 2);
  setobjectsink(nullptr);
  DebugSinks = 0;
  std::vector<std::string> expected = {"debugger:t1", "box:debug:0:t1", "object:t1", "debugger:t2", "object:t2"};
  EXPECT_EQ(hooks.order, expected);
}

TEST(LogFileFailures, MutexThatCannotBeCreatedLosesEveryTextForTheFileOnly) {
  Hooks hooks;
  CaptureWriter capture;
  ASSERT_TRUE(faults::inject("CreateMutexA", {.error = ERROR_NOT_ENOUGH_MEMORY}));
  setlogfilesink("unit_debug_nomutex.log");
  std::string name = logfilename();
  std::remove(name.c_str());
  debugprint("kept by the writer\n");
  setlogfilesink(nullptr);
  EXPECT_EQ(capture.all, "kept by the writer\n");
  EXPECT_FALSE(std::ifstream(name).good()) << "no lock, so the file must not even be opened";
}

TEST(LogFileFailures, FailedWaitSkipsTheFileButLaterTextsArrive) {
  Hooks hooks;
  DebugSinks = 0;
  setlogfilesink("unit_debug_wait.log");
  std::string name = logfilename();
  std::remove(name.c_str());
  ASSERT_TRUE(faults::inject("WaitForSingleObject", {.error = ERROR_INVALID_HANDLE}));
  debugprint("lost\n");
  debugprint("kept\n");
  setlogfilesink(nullptr);
  EXPECT_EQ(readfile(name), "kept\n");
  std::remove(name.c_str());
}

TEST(LogFileFailures, UnopenableFileStillReleasesTheLock) {
  Hooks hooks;
  DebugSinks = 0;
  setlogfilesink("no-such-directory/x.log");
  debugprint("lost\n");
  debugprint("lost again\n"); // would block forever if the first append kept the lock
  setlogfilesink(nullptr);
  SUCCEED();
}

TEST(VersionFailures, AreReportedAndGiveZeroAndNull) {
  Hooks hooks;
  CaptureWriter capture;
  ASSERT_TRUE(faults::inject("GetVersionExA", {.error = ERROR_INVALID_PARAMETER, .count = 2}));
  EXPECT_EQ(windowsversion(), 0u);
  EXPECT_EQ(logfileprefix(), nullptr);
  ASSERT_EQ(capture.texts.size(), 2u);
  EXPECT_EQ(capture.texts[0], "ERROR: GetVersionEx - The parameter is incorrect.\r\n\n");
  EXPECT_EQ(capture.texts[1], capture.texts[0]);
}

TEST(ErrorReports, UseTheStandInsWindowsTextsEndingInCrLf) {
  CaptureWriter capture;
  SetLastError(ERROR_FILE_NOT_FOUND);
  errorprint("LoadFileData");
  EXPECT_EQ(capture.texts.at(0), "ERROR: LoadFileData - The system cannot find the file specified.\r\n\n");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}
