// loader.h - how a library the kit builds names the exports it offers by ordinal only, for the dynamic
// loader behind LoadLibraryA and GetProcAddress. Platform seam: portable declarations.
//
// On Windows a library lists such exports in its module definition file (`name @ordinal NONAME`) and the
// system loader reads them from the DLL. The Linux stand-in loader (platform/posix/loader.cpp) reads the
// same list from the shared library itself: a library with ordinal exports defines `ordinalexports`, an
// array of OrdinalExport ending with a zero ordinal. GetProcAddress then finds each of them by its
// ordinal and none by its name, as on Windows; a library without the array has no ordinal exports.
#pragma once
#include <cstdint>

struct OrdinalExport {
  uint32_t ordinal; // 1 to 0xFFFF; 0 ends the list
  const char* name; // the symbol the ordinal stands for
};

// The symbol the stand-in loader looks up in each library it loads.
constexpr char ORDINAL_EXPORTS_SYMBOL[] = "ordinalexports";
extern "C" const OrdinalExport ordinalexports[];
