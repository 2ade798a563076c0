// files.h - the stand-in's file services (CreateFileA, ReadFile, WriteFile, GetFileSize, SetFilePointer, FindFirstFileA, GetModuleFileNameA). Platform-specific (posix).
#pragma once
#include "platform/posix/win32types.h"
