// exports.cpp - the exports of the Linux client library that are offered by ordinal only, listed for the
// stand-in loader as rapi.def lists them for the Windows linker. Linux build.
#include "platform/rapi.h"
#include "platform/loader.h"

extern "C" const OrdinalExport ordinalexports[] = {
    {RAPI_ORDINAL_PROCESSCONFIG, "CeProcessConfig"},
    {0, nullptr},
};
