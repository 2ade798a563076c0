// kernel.h - the stand-in's kernel services (last error, mutexes, events, handles, messages, time, version,
// debugger and message-box output). Platform-specific (posix).
//
// No debugger is attached to a stand-in program: OutputDebugStringA drops its text, and MessageBoxA answers
// IDOK at once. Tests observe both through the table of overridable calls (platform/faults.h).
#pragma once
#include "platform/posix/win32types.h"
#include <cstdarg>

DWORD GetLastError();
void SetLastError(DWORD code);

void OutputDebugStringA(LPCSTR text);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialowner, LPCSTR name);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);
// Unnamed events, manual-reset or auto-reset; WaitForSingleObject waits on them as on mutexes.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualreset, BOOL initialstate, LPCSTR name);
BOOL SetEvent(HANDLE event);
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

namespace standin {

// The message text the stand-in knows for a code, or null (FormatMessageA then fails).
const char* systemmessage(DWORD code);

// Maps an errno value to the Win32 error code it stands for.
DWORD win32error(int err);

} // namespace standin
