// loaderfixture.cpp - a library for the loader test: one export by name and none by ordinal only, linked
// against the Remote API library so that rapi.dll is among the libraries it depends on. Portable.
#include "platform/rapi.h"

extern "C" HRESULT LoaderFixtureInit() { return CeRapiInit(); }
