// loader.h - the stand-in's dynamic loading (LoadLibraryA, GetProcAddress, FreeLibrary). Platform-specific (posix).
//
// A module name "x.dll" (any case, with or without a directory) loads libx.so from the directory of the
// running program; "rapi.dll" is thus the native Remote API library. GetProcAddress takes a name or an
// ordinal (a value below 0x10000 in place of the name); a library's ordinals are those it lists itself
// (platform/loader.h), and those exports are not found by name.
#pragma once
#include "platform/posix/win32types.h"

typedef INT_PTR(WINAPI* FARPROC)();

#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
