// rapidefs.h - the values of the Remote API that the tools, the client libraries and the device emulator
// share: statuses, the device's last-error codes and the values of its file interface. Portable; plain
// integers, free of any platform type, so that the emulator's side uses the same definitions.
#pragma once
#include <cstdint>

// A Win32 error code as a status, in the form the desktop's own libraries give it.
constexpr int32_t rapiwin32status(uint32_t code) { return static_cast<int32_t>(0x80070000u | (code & 0xFFFFu)); }

// Statuses (32-bit; negative means failure).
constexpr int32_t RAPI_E_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t RAPI_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t RAPI_E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t RAPI_E_ACCESSDENIED = rapiwin32status(5);
constexpr int32_t RAPI_E_OUTOFMEMORY = rapiwin32status(14);
constexpr int32_t RAPI_E_INVALIDARG = rapiwin32status(87);
constexpr int32_t RAPI_E_CONNABORTED = rapiwin32status(10053); // the answer did not come in time or made no sense
constexpr int32_t RAPI_E_CONNRESET = rapiwin32status(10054);   // the device closed or reset the connection

// The flags of CeProcessConfig: process the document, or answer with metadata about it.
constexpr uint32_t CONFIG_FLAG_PROCESS = 1u;
constexpr uint32_t CONFIG_FLAG_METADATA = 2u;

// The device's last-error codes (Win32 error codes).
constexpr uint32_t CE_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t CE_ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t CE_ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t CE_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t CE_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t CE_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t CE_ERROR_WRITE_PROTECT = 19;
constexpr uint32_t CE_ERROR_GEN_FAILURE = 31;
constexpr uint32_t CE_ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t CE_ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t CE_ERROR_FILE_EXISTS = 80;
constexpr uint32_t CE_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t CE_ERROR_DISK_FULL = 112;
constexpr uint32_t CE_ERROR_INVALID_NAME = 123;
constexpr uint32_t CE_ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t CE_ERROR_BAD_EXE_FORMAT = 193;

// The device's file interface: access, sharing, creation modes and attributes.
constexpr uint32_t CE_GENERIC_WRITE = 0x40000000u;
constexpr uint32_t CE_FILE_SHARE_READ = 1u;
constexpr uint32_t CE_CREATE_NEW = 1u;
constexpr uint32_t CE_CREATE_ALWAYS = 2u;
constexpr uint32_t CE_FILE_ATTRIBUTE_DIRECTORY = 0x10u;
constexpr uint32_t CE_FILE_ATTRIBUTE_ARCHIVE = 0x20u;
constexpr uint32_t CE_FILE_ATTRIBUTE_NORMAL = 0x80u;
constexpr uint32_t CE_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
