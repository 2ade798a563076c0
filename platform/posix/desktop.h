// desktop.h - the stand-in's desktop: windows, classes, properties, atoms and the memory probe. Platform-specific (posix).
#pragma once
#include "platform/posix/win32types.h"
