// win32api.h - the one header portable code includes for operating-system services. Platform seam.
//
// On Windows it brings in the system headers once. On Linux it declares our own stand-in for exactly
// the Win32 subset the kit uses, implemented in platform/posix. This is the only platform conditional
// that portable code sees; the build picks the side.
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
// A wide (UTF-16) literal that compiles on both builds: WSTR("abc").
#define WSTR(s) L##s
#else
#include "platform/posix/win32types.h"
#include "platform/posix/kernel.h"
#include "platform/posix/files.h"
#include "platform/posix/desktop.h"
#include "platform/posix/crypt.h"
#include "platform/posix/loader.h"
#include "platform/posix/process.h"
#define WSTR(s) u##s
#endif

#include <string>
// The platform's wide string: 16-bit UTF-16 code units on both builds.
using widestring = std::basic_string<WCHAR>;
