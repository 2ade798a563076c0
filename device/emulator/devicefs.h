// devicefs.h - the emulated device's file system under the data directory, and its device libraries.
// Linux-only (device emulator).
#pragma once
#include "platform/rapidefs.h"

#include <cstdint>
#include <map>
#include <string>

// Maps a device path (UTF-8) to the host path below `root`. Device paths are absolute and backslash
// separated; components match existing names case-insensitively. Refused (false, error set): relative
// paths, forward slashes, drive letters and other ':' forms, UNC and empty components, "." and "..", control
// characters and NULs, the characters <>"|?*, components over 255 bytes and paths over 259 characters.
// `parentexists` tells whether everything but the last component exists as directories.
bool resolvedevicepath(const std::string& root, const std::string& devicepath, std::string& hostpath,
                       bool& parentexists, uint32_t& error);

struct DeviceFiles {
  std::string root;  // <data>/root: the device's "\"
  std::string spool; // <data>/spool: files being written, renamed into place when closed
};

// Creates the device root with \Windows and clears files left half-written by an earlier run.
bool preparedevicefiles(const std::string& datadir, DeviceFiles& files, std::string& reason);

uint32_t deviceattributes(const DeviceFiles& files, const std::string& devicepath, uint32_t& error);

// An open device file of one connection.
// The largest device file the emulated device stores; a write past it fails as a full disk would, so a
// client cannot fill the host's disk through one file.
constexpr uint64_t DEVICE_FILE_LIMIT = 256ull << 20;

struct OpenFile {
  int fd = -1;
  uint64_t size = 0; // bytes written so far
  std::string spoolpath, finalpath;
};

// CeCreateFile: write access with CREATE_ALWAYS or CREATE_NEW; 0 and an error on failure, else a handle.
uint32_t devicecreate(const DeviceFiles& files, std::map<uint32_t, OpenFile>& open, const std::string& devicepath,
                      uint32_t access, uint32_t creation, uint32_t& error);
bool devicewrite(std::map<uint32_t, OpenFile>& open, uint32_t handle, const std::string& bytes, uint32_t& written,
                 uint32_t& error);
// Flushes the file and renames it into place (then flushes the directory) before returning.
bool deviceclose(std::map<uint32_t, OpenFile>& open, uint32_t handle, uint32_t& error);

// Forgets an open file without keeping what was written (an injected close failure).
void devicediscard(std::map<uint32_t, OpenFile>& open, uint32_t handle);

// CeRapiInvoke of a device library file. Returns the status; `error` is the device's last error.
int32_t deviceinvoke(const DeviceFiles& files, const std::string& library, const std::string& function,
                     bool deniedbypolicy, uint32_t& error);
