// win32api.h - the one header portable code includes for operating-system services. Platform seam.
//
// On Windows it brings in the system headers once. On Linux it declares our own stand-in for exactly
// the Win32 subset the kit uses, implemented in platform/posix. This is the only platform conditional
// that portable code sees; the build picks the side. Last comes the table of overridable calls
// (platform/faults.h), through which the kit's own calls of those names pass on both sides.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
// A wide (UTF-16) literal that compiles on both builds: WSTR("abc").
#define WSTR(s) L##s
// The services are the system's own.
inline constexpr bool PLATFORM_STANDIN = false;
// Calls of the table (platform/faults.h) that are bound from their library at the first call instead of
// imported, as X(name, library): the window services only for the message-box sink, which devcfg and
// devprov never use, so that their runs do not load user32.dll; under Wine that load made a small devcfg
// run half as long again (107 against 73 ms).
#define KIT_LATEBOUND_CALLS(X) X(MessageBoxA, "user32.dll")
// The Windows runtime's own formatters, the reference for the kit's format conventions.
inline int (*const runtimevsnprintf)(char*, size_t, const char*, va_list) = _vsnprintf;
inline int (*const runtimevsnwprintf)(wchar_t*, size_t, const wchar_t*, va_list) = _vsnwprintf;
#else
#include "platform/posix/win32types.h"
#include "platform/posix/kernel.h"
#include "platform/posix/files.h"
#include "platform/posix/desktop.h"
#include "platform/posix/crypt.h"
#include "platform/posix/loader.h"
#include "platform/posix/process.h"
#include "platform/posix/otherprocess.h"
#include <cstdarg>
#include <cstddef>
#define WSTR(s) u##s
// The services are the stand-in's (platform/posix): one desktop per process, among other differences
// that the conformance tests show.
inline constexpr bool PLATFORM_STANDIN = true;
// The stand-in's calls cost nothing to reach: none is bound late.
#define KIT_LATEBOUND_CALLS(X)
// There is no Windows runtime here to compare the kit's formats with.
inline int (*const runtimevsnprintf)(char*, size_t, const char*, va_list) = nullptr;
inline int (*const runtimevsnwprintf)(WCHAR*, size_t, const WCHAR*, va_list) = nullptr;
#endif

#include <string>
// The platform's wide string: 16-bit UTF-16 code units on both builds.
using widestring = std::basic_string<WCHAR>;

#include "platform/faults.h"
