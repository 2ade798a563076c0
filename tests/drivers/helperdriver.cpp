// helperdriver.cpp - a small program that runs the device helper installer and its pieces for end-to-end tests. Portable.
//
//   helperdriver install                  installdevicehelper (exit 0 when the helper is current, else 1)
//   helperdriver copy HOSTPATH DEVICEPATH copyfiletodevice after connecting (exit 0 or 1)
//   helperdriver exists DEVICEPATH        prints "exists" or "missing"
//   helperdriver rapierror DEVICEPATH     looks the path up, then reports through rapierrorprint and prints
//                                         the thread's last error afterwards
#include "devcfg/installer.h"
#include "platform/rapi.h"
#include "support/debug.h"

#include <string>

namespace {

bool connect() {
  if (CeRapiInit() < 0) {
    errorprint("CeRapiInit failed\n");
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  enablestdoutsink();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "install" && argc == 2) {
    installdevicehelper();
    return 0;
  }
  if (mode == "copy" && argc == 4) return connect() && copyfiletodevice(argv[2], argv[3]) ? 0 : 1;
  if (mode == "exists" && argc == 3) {
    if (!connect()) return 1;
    debugprint(devicefileexists(argv[2]) ? "exists\n" : "missing\n");
    return 0;
  }
  if (mode == "rapierror" && argc == 3) {
    if (!connect()) return 1;
    devicefileexists(argv[2]);
    SetLastError(0x1234);
    rapierrorprint("probe");
    debugprint("lasterror=0x%08lx\n", GetLastError());
    return 0;
  }
  debugprint("usage: helperdriver install | copy HOSTPATH DEVICEPATH | exists DEVICEPATH | rapierror DEVICEPATH\n");
  return 2;
}
