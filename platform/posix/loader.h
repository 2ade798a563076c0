// loader.h - the stand-in's dynamic loading (LoadLibraryA, GetProcAddress, FreeLibrary). Platform-specific (posix).
#pragma once
#include "platform/posix/win32types.h"
