// filedata.h - whole-file load and save into and from a ByteVector, and small transfers on an open file handle. Portable.
#pragma once
#include "platform/win32api.h"
#include "support/stringutils.h"

#include <cstdint>
#include <string>

// Reads the whole file into `data` (resized to the file's size). A file of 4 GiB or more, or a read that
// delivers fewer bytes than the file's size, is a failure. After false the content of `data` is meaningless.
bool LoadFileData(const std::string& name, ByteVector& data);
// Creates or truncates the file and writes `data` to it in one call. Data of 4 GiB or more, which one
// call cannot take, is refused with a report before the file is opened.
bool WriteFileData(const std::string& name, const ByteVector& data);

// Transfers at the current position of a file that the caller opened and will close.
bool ReadFileDword(HANDLE file, uint32_t& value);
// `count` -1 reads the rest of the file from the current position.
bool ReadFileBytes(HANDLE file, ByteVector& data, int count);
// Data of 4 GiB or more is refused with a report, and nothing is written.
bool WriteFileBytes(HANDLE file, const ByteVector& data);
bool WriteFileDword(HANDLE file, uint32_t value);
