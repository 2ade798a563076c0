// devemu_files_test.cpp - the emulated device's file writes: a file grows up to the device's file limit
// and a write past it fails as a full disk, keeping what was written. Unit test (native, device emulator).
#include "device/emulator/devicefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// CeCreateFile's access and creation values, as the Win32 ones.
constexpr uint32_t GENERIC_WRITE = 0x40000000u, CREATE_ALWAYS = 2;

struct DeviceDir {
  DeviceDir() {
    char name[] = "/tmp/devemu-files-XXXXXX";
    dir = ::mkdtemp(name) ? name : "";
    std::string reason;
    ok = !dir.empty() && preparedevicefiles(dir, files, reason);
  }
  ~DeviceDir() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  DeviceFiles files;
  bool ok = false;
};

} // namespace

TEST(DeviceFiles, AWritePastTheFileLimitFailsAsAFullDiskAndKeepsTheFile) {
  DeviceDir device;
  ASSERT_TRUE(device.ok);
  std::map<uint32_t, OpenFile> open;
  uint32_t error = 0, written = 0;
  uint32_t handle = devicecreate(device.files, open, "\\Windows\\big.bin", GENERIC_WRITE, CREATE_ALWAYS, error);
  ASSERT_NE(handle, 0u) << error;
  ASSERT_TRUE(devicewrite(open, handle, "abc", written, error));
  EXPECT_EQ(written, 3u);

  // Pretend the file is one byte short of the limit: one more byte fits, two do not.
  open[handle].size = DEVICE_FILE_LIMIT - 1;
  EXPECT_FALSE(devicewrite(open, handle, "xy", written, error));
  EXPECT_EQ(error, CE_ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(devicewrite(open, handle, "z", written, error));
  EXPECT_FALSE(devicewrite(open, handle, "!", written, error));
  EXPECT_EQ(error, CE_ERROR_DISK_FULL);

  ASSERT_TRUE(deviceclose(open, handle, error)) << error;
  std::ifstream in(device.files.root + "/Windows/big.bin", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "abcz");
}
