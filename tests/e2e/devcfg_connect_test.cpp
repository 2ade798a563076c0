// devcfg_connect_test.cpp - rapiconnect and rapidisconnect against a device: CeProcessConfig bound by ordinal
// through the real loader (or the stand-in's) and released again, and each failing loader step reported.
// Conformance test; tests/e2e/with_device.py runs it against a device emulator.
#include "devcfg/provisioning.h"
#include "platform/faults.h"
#include "tests/common/capture.h"
#include "tests/common/systemtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RapiConnect, BindsTheProvisioningCallByOrdinalAndReleasesIt) {
  CaptureWriter capture;
  ASSERT_TRUE(rapiconnect()) << capture.all;
  EXPECT_NE(rapimodule, nullptr);
  ASSERT_NE(rapiprocessconfig, nullptr);
  std::string result;
  EXPECT_TRUE(
      processdoc("<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm-query "
                 "name=\"4097\"/> </characteristic> </wap-provisioningdoc>",
                 result));
  EXPECT_NE(result.find("name=\"4097\""), std::string::npos) << result;
  rapidisconnect();
  EXPECT_EQ(rapimodule, nullptr);
  EXPECT_EQ(rapiprocessconfig, nullptr);
  EXPECT_EQ(capture.all, "");
}

TEST(RapiConnect, EachFailingLoaderStepIsReportedAndGivesFalse) {
  struct StepCase {
    const char* call;
    DWORD error;
    const char* report;
  };
  const StepCase cases[] = {
      {"LoadLibraryA", ERROR_MOD_NOT_FOUND, "ERROR: LoadLibrary(rapi.dll) - "},
      {"GetProcAddress", ERROR_PROC_NOT_FOUND, "ERROR: GetProcAddress - "},
  };
  faults::ResetAtExit reset;
  for (const auto& c : cases) {
    CaptureWriter capture;
    ASSERT_TRUE(faults::inject(c.call, {.error = c.error}));
    SetLastError(0);
    EXPECT_FALSE(rapiconnect()) << c.call;
    EXPECT_EQ(GetLastError(), c.error) << c.call;
    EXPECT_EQ(capture.all, c.report + systemtext(c.error)) << c.call;
    rapidisconnect();
    EXPECT_EQ(rapimodule, nullptr) << c.call;
    EXPECT_EQ(rapiprocessconfig, nullptr) << c.call;
  }
  // Nothing of the failed attempts is left over: the next connection binds as usual.
  ASSERT_TRUE(rapiconnect());
  EXPECT_NE(rapiprocessconfig, nullptr);
  rapidisconnect();
}

} // namespace
