// callfloor.cpp - the floor of a small devcfg run: connect, bind CeProcessConfig by its ordinal as devcfg
// does, make the one call of `devcfg -q -p 4097` with the same document, disconnect; it prints nothing and
// ends with 0 when the call succeeded. Portable benchmark helper; built in every tree as devcfg is.
#include "platform/rapi.h"
#include "platform/win32api.h"

int main() {
  if (CeRapiInit() < 0) return 1;
  HMODULE module = LoadLibraryA("rapi.dll");
  if (module == nullptr) return 1;
  LPCSTR ordinal = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(RAPI_ORDINAL_PROCESSCONFIG));
  auto entry = GetProcAddress(module, ordinal);
  if (entry == nullptr) return 1;
  auto processconfig = reinterpret_cast<CeProcessConfigProc>(reinterpret_cast<void (*)()>(entry));
  LPWSTR result = nullptr;
  HRESULT status = processconfig(WSTR("<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm-query "
                                      "name=\"4097\"/> </characteristic> </wap-provisioningdoc>"),
                                 1, &result);
  FreeLibrary(module);
  CeRapiUninit();
  return status == 0 ? 0 : 1;
}
