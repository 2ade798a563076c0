// kernel.h - the stand-in's kernel services (last error, mutexes, handles, messages, time, version,
// debugger and message-box output) and its test hooks. Platform-specific (posix).
#pragma once
#include "platform/posix/win32types.h"
#include <cstdarg>
#include <functional>

DWORD GetLastError();
void SetLastError(DWORD code);

void OutputDebugStringA(LPCSTR text);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialowner, LPCSTR name);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);
BOOL CloseHandle(HANDLE handle);

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageid, DWORD languageid, LPSTR buffer, DWORD size,
                     va_list* arguments);
// The system's text of a code, widened byte for byte; FORMAT_MESSAGE_FROM_SYSTEM into the caller's buffer only.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageid, DWORD languageid, LPWSTR buffer, DWORD size,
                     va_list* arguments);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);
#define LMEM_FIXED 0u
#define LMEM_ZEROINIT 0x40u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

void GetLocalTime(LPSYSTEMTIME time);
DWORD GetTickCount();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
BOOL GetVersionExA(LPOSVERSIONINFOA info);

void Sleep(DWORD milliseconds);

// Test hooks of the stand-in: they exist only on this side of the seam.
namespace standin {

// Makes the next `count` calls of the named stand-in function (e.g. "CreateMutexA") fail with `error`.
void failnext(const char* function, DWORD error, unsigned count = 1);
// Clears every pending failure.
void clearfailures();
// Called by each stand-in function that can fail on demand: true (and the last error set) when it must fail.
bool shouldfail(const char* function);

// Observers of the debugger and message-box output; null restores the default (the text is dropped,
// and the message box answers IDOK at once).
void setdebuggerhook(std::function<void(const char* text)> hook);
void setmessageboxhook(std::function<int(const char* text, const char* caption, UINT type)> hook);

// The message text the stand-in knows for a code, or null (FormatMessageA then fails).
const char* systemmessage(DWORD code);

// Maps an errno value to the Win32 error code it stands for.
DWORD win32error(int err);

} // namespace standin
