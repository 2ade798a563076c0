// filedata.cpp - whole-file load and save through the Win32 file calls, with their error reports. Portable.
#include "support/filedata.h"
#include "platform/largebuffer.h"
#include "support/debug.h"

namespace {

bool validhandle(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

} // namespace

bool LoadFileData(const std::string& name, ByteVector& data) {
  HANDLE file = CreateFileA(totstring(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!validhandle(file)) {
    errorprint("CreateFile(%hs, READ)", name.c_str());
    return false;
  }
  DWORD sizehigh = 0;
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetFileSize(file, &sizehigh);
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
    // The size could not be taken: treated like a failed read.
    CloseHandle(file);
    return false;
  }
  if (sizehigh != 0) {
    // The vector and the single read are sized by a 32-bit count: a larger file would arrive truncated.
    errorprintcode(ERROR_FILE_TOO_LARGE, "LoadFileData(%hs): file of 4 GiB or more", name.c_str());
    CloseHandle(file);
    return false;
  }
  // A large file goes into memory advised for its size (platform/largebuffer.h) before a byte is written.
  resizelargebuffer(data, size);
  DWORD read = 0;
  if (!ReadFile(file, data.data(), size, &read, nullptr)) {
    CloseHandle(file);
    return false;
  }
  if (read != size) {
    errorprintcode(ERROR_HANDLE_EOF, "ReadFile(%hs): %lu of %lu bytes", name.c_str(), read, size);
    CloseHandle(file);
    return false;
  }
  if (!CloseHandle(file)) {
    errorprint("LoadFileData: CloseHandle");
    return false;
  }
  return true;
}

bool WriteFileData(const std::string& name, const ByteVector& data) {
  // One WriteFile call takes a 32-bit count: a larger vector would be written as its low part and
  // reported as saved. Refused before the open, so an existing file is left as it was.
  if (data.size() > MAXDWORD) {
    errorprintcode(ERROR_FILE_TOO_LARGE, "WriteFileData(%hs): data of 4 GiB or more", name.c_str());
    return false;
  }
  HANDLE file = CreateFileA(totstring(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!validhandle(file)) {
    errorprint("CreateFile(%hs, WRITE)", name.c_str());
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    CloseHandle(file);
    return false;
  }
  if (!CloseHandle(file)) {
    errorprint("WriteFileData: CloseHandle");
    return false;
  }
  return true;
}

bool ReadFileDword(HANDLE file, uint32_t& value) {
  DWORD read = 0;
  if (!ReadFile(file, &value, sizeof value, &read, nullptr)) {
    errorprint("ReadFile");
    return false;
  }
  return true;
}

bool ReadFileBytes(HANDLE file, ByteVector& data, int count) {
  DWORD wanted = static_cast<DWORD>(count);
  if (count == -1) {
    DWORD here = SetFilePointer(file, 0, nullptr, FILE_CURRENT);
    DWORD size = GetFileSize(file, nullptr);
    wanted = size > here ? size - here : 0;
  } else if (count < 0) {
    // Any other negative count would size the vector to some 4 GiB.
    errorprintcode(ERROR_INVALID_PARAMETER, "ReadFile");
    return false;
  }
  resizelargebuffer(data, wanted);
  DWORD read = 0;
  if (!ReadFile(file, data.data(), wanted, &read, nullptr)) {
    errorprint("ReadFile");
    return false;
  }
  return true;
}

bool WriteFileBytes(HANDLE file, const ByteVector& data) {
  if (data.size() > MAXDWORD) {
    errorprintcode(ERROR_FILE_TOO_LARGE, "WriteFile: data of 4 GiB or more");
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    errorprint("WriteFile");
    return false;
  }
  return true;
}

bool WriteFileDword(HANDLE file, uint32_t value) {
  DWORD written = 0;
  if (!WriteFile(file, &value, sizeof value, &written, nullptr)) {
    errorprint("WriteFile");
    return false;
  }
  return true;
}
