// debug_test.cpp - what only the stand-in shows of the debug output: its own copies of Windows' message
// texts in the error reports. Unit test (native).
#include "support/debug.h"
#include "tests/common/capture.h"

#include <gtest/gtest.h>

TEST(ErrorReports, UseTheStandInsWindowsTextsEndingInCrLf) {
  CaptureWriter capture;
  SetLastError(ERROR_FILE_NOT_FOUND);
  errorprint("LoadFileData");
  EXPECT_EQ(capture.texts.at(0), "ERROR: LoadFileData - The system cannot find the file specified.\r\n\n");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}
