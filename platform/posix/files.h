// files.h - the stand-in's file services (CreateFileA, ReadFile, WriteFile, GetFileSize, SetFilePointer, FindFirstFileA, GetStdHandle, GetModuleFileNameA). Platform-specific (posix).
//
// Names are host paths; a backslash is taken as a path separator, so "dir\\file" and "dir/file" name the
// same file. Handles come from the stand-in's handle table and are closed with CloseHandle (FindClose for a
// search).
#pragma once
#include "platform/posix/win32types.h"

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                   DWORD attributes, HANDLE templatefile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
DWORD GetFileSize(HANDLE file, LPDWORD sizehigh);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distancehigh, DWORD method);
BOOL SetEndOfFile(HANDLE file);

// Pipes (their ends are not inherited: a child process gets only the handles it is given).
BOOL CreatePipe(PHANDLE readend, PHANDLE writeend, LPSECURITY_ATTRIBUTES security, DWORD size);
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE search);

// The process's standard input, output and error as file handles (one handle each for the whole run).
// Closing one closes only the stand-in's own copy of the descriptor.
HANDLE GetStdHandle(DWORD which);

// The null module is the running program; the stand-in knows no other module here.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

namespace standin {

// The descriptor of a file or pipe handle, or -1.
int filedescriptor(HANDLE handle);

} // namespace standin
