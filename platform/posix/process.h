// process.h - the stand-in's child processes: CreateProcessA, GetExitCodeProcess, and WaitForSingleObject on a
// process handle, enough for a program to run another with its output in a pipe. Platform-specific (posix).
//
// The command line follows Windows' rules for quotes and backslashes; its first word (or the application
// name, when given) is the program, a host path in which a backslash is a separator. With
// STARTF_USESTDHANDLES the child gets the given handles as its standard input, output and error, and no
// other handle; otherwise the parent's standard descriptors. The child gets the parent's environment and
// working directory (another directory is not offered). A child that ends by a signal has the exit code
// 128 + the signal's number.
#pragma once
#include "platform/posix/win32types.h"

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define STARTF_USESTDHANDLES 0x00000100u
#define STILL_ACTIVE 259u

BOOL CreateProcessA(LPCSTR application, LPSTR commandline, LPSECURITY_ATTRIBUTES processsecurity,
                    LPSECURITY_ATTRIBUTES threadsecurity, BOOL inherithandles, DWORD flags, LPVOID environment,
                    LPCSTR directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION information);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
