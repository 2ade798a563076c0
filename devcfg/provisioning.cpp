// provisioning.cpp - rapiconnect, processdoc and rapidisconnect over the Remote API. Portable.
#include "devcfg/provisioning.h"
#include "support/debug.h"
#include "support/stringutils.h"

#include <cstdint>
#include <cstdio>
#include <utility>

HMODULE rapimodule = nullptr;
CeProcessConfigProc rapiprocessconfig = nullptr;

bool rapiconnect() {
  if (CeRapiInit() < 0) {
    errorprint("CeRapiInit failed\n");
    return false;
  }
  rapimodule = LoadLibraryA("rapi.dll");
  if (rapimodule == nullptr || rapimodule == reinterpret_cast<HMODULE>(INVALID_HANDLE_VALUE)) {
    errorprint("LoadLibrary(rapi.dll)");
    return false;
  }
  // The entry point is exported by ordinal alone: its number goes where a name would.
  LPCSTR ordinal = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(RAPI_ORDINAL_PROCESSCONFIG));
  auto entry = GetProcAddress(rapimodule, ordinal);
  if (entry == nullptr) {
    errorprint("GetProcAddress");
    return false;
  }
  rapiprocessconfig = reinterpret_cast<CeProcessConfigProc>(reinterpret_cast<void (*)()>(entry));
  return true;
}

void rapidisconnect() {
  rapiprocessconfig = nullptr;
  if (rapimodule != nullptr) FreeLibrary(rapimodule);
  rapimodule = nullptr;
  CeRapiUninit();
}

namespace {

// The document in UTF-16; the narrow form is released once the wide one is made, so a large document is not
// kept twice during the call.
widestring widen(std::string& document) {
  widestring wide = towstring(document);
  std::string().swap(document);
  return wide;
}

// The call itself; on success the returned document is narrowed into *result, or left alone when the
// caller passes no result. The wide document is released right after the call.
bool processcall(widestring wide, std::string* result) {
  LPWSTR returned = nullptr;
  HRESULT status = rapiprocessconfig(wide.c_str(), 1, &returned);
  widestring().swap(wide);
  // The returned buffer belongs to the remote library and is not released here.
  if (status == 0) {
    if (result != nullptr) *result = returned ? tostring(returned) : std::string();
    return true;
  }
  DWORD desktoperror = GetLastError();
  DWORD deviceerror = CeGetLastError();
  errorprintcode(static_cast<DWORD>(status), "CeProcessConfig - r=%08lx ce=%08lx le=%08lx hr=%08lx\n",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(returned)), deviceerror, desktoperror,
                 static_cast<uint32_t>(status));
  std::string text = stringformat("%ls\n", returned);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return false;
}

} // namespace

bool processdoc(std::string document, std::string& result) { return processcall(widen(document), &result); }

bool processdoc(std::string document) { return processcall(widen(document), nullptr); }

bool processdoc(widestring document) { return processcall(std::move(document), nullptr); }
