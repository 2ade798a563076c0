// session.h - devprov's connection to the device: a bounded wait for it through CeRapiInitEx, the
// provisioning entry point bound by ordinal, and one CeProcessConfig call. Portable.
#pragma once
#include "platform/rapi.h"
#include "platform/win32api.h"

#include <cstdint>
#include <string>

struct Session {
  bool initialised = false; // CeRapiInitEx started: CeRapiUninit must follow
  HMODULE module = nullptr;
  CeProcessConfigProc processconfig = nullptr;
};

// Waits at most `timeoutms` for the device and binds the entry point; each failing step is reported (the
// timeout with `timeouttext` as the seconds shown). closesession must follow whatever the result.
bool opensession(uint32_t timeoutms, const std::string& timeouttext, Session& session);
void closesession(Session& session);

struct CallResult {
  HRESULT status = 0;
  bool hasanswer = false; // the device returned a document
  std::string answer;     // the returned document, UTF-8
  // Taken right after a failed call, for its diagnostic line.
  uint32_t pointer = 0; // the result pointer as a number
  DWORD deviceerror = 0;
  DWORD desktoperror = 0;
};

// One CeProcessConfig call; the answer is kept whatever the status.
CallResult processdocument(const Session& session, const widestring& document, DWORD flags);
// Reports a failed call with the line "CeProcessConfig - r=... ce=... le=... hr=..." and the status's text.
void reportcallfailure(const CallResult& result);
