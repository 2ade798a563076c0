// provisioning.h - the connection to the device and the provisioning call through CeProcessConfig. Portable.
#pragma once
#include "platform/rapi.h"
#include "platform/win32api.h"

#include <string>

// The library loaded by name at run time and its export ordinal 25, both set by rapiconnect and cleared by
// rapidisconnect; processdoc calls the entry point.
extern HMODULE rapimodule;
extern CeProcessConfigProc rapiprocessconfig;

// Initialises the Remote API and binds the provisioning entry point; each failing step is reported.
bool rapiconnect();
void rapidisconnect();

// Hands the document to the device (flags 1) and puts the returned document into `result`. On failure the
// diagnostic line and the returned document (or "(null)") are printed and `result` is left unchanged.
// The document is taken by value so that a caller can hand a large one over instead of keeping a copy.
bool processdoc(std::string document, std::string& result);
// The same call for a caller that does not print the returned document: on success it is not converted
// at all (for a certificate that is the whole document again, echoed by the device). A failure is
// reported exactly as above, the returned document included.
bool processdoc(std::string document);
// The same for a document already in UTF-16 (a certificate add's), handed to the device as it is.
bool processdoc(widestring document);
