// devprov.h - the whole run of devprov: read and check the document, connect, send, print the answer and
// list what the device refused. Portable.
#pragma once
#include "devprov/answer.h"

#include <string>
#include <vector>

// Exit codes.
constexpr int EXIT_PROCESSED = 0; // processed, nothing refused (or --check / --help done)
constexpr int EXIT_FAILED = 1;    // bad input or options, or the call failed
constexpr int EXIT_REFUSED = 2;   // the answer holds error elements

// The lines of standard error that list the refused elements, and the summary line after them.
std::string refusallines(const std::vector<RefusedElement>& refused, long status);

// The whole run: returns the exit code.
int devprovmain(int argc, const char* const* argv);
