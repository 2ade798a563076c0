// confmgr.h - the emulated device's configuration manager: one provisioning document in, status and result
// document out, all or nothing. Linux-only (device emulator).
#pragma once
#include "device/emulator/state.h"

#include <cstdint>
#include <string>
#include <string_view>

// Statuses the configuration manager answers.
constexpr int32_t CONFIG_OK = 0;
constexpr int32_t CONFIG_E_OBJECTBUSY = static_cast<int32_t>(0x80042001u);
constexpr int32_t CONFIG_E_ENTRYNOTFOUND = static_cast<int32_t>(0x80042004u);
constexpr int32_t CONFIG_E_CSPEXCEPTION = static_cast<int32_t>(0x80042007u);
constexpr int32_t CONFIG_E_TRANSACTIONINGFAILURE = static_cast<int32_t>(0x80042008u);
constexpr int32_t CONFIG_E_BAD_XML = static_cast<int32_t>(0x80042009u);
constexpr int32_t CONFIG_E_ACCESSDENIED = static_cast<int32_t>(0x80070005u); // E_ACCESSDENIED

struct ConfigOutcome {
  int32_t status = CONFIG_OK;
  bool hasdocument = false;
  bool verbatim = false; // the result is the input document itself (a success without queries); `document`
                         // is then left empty so a large input is not copied
  std::string document;  // UTF-8
  bool changed = false;  // the document changed the state (only meaningful on success)
};

// Processes `document` (UTF-8) against `current`. On success `next` holds the new state, which the caller
// makes durable and then adopts; on failure `next` is unspecified and nothing may be applied.
// `userrole` is true when the connection acts with the user-authenticated role only.
ConfigOutcome processconfig(std::string_view document, const DeviceState& current, bool userrole, DeviceState& next);

// Base64 of RFC 4648 (standard alphabet, padded); decoding skips ASCII white space and fails on anything else.
std::string base64encodetext(std::string_view bytes);
bool base64decodetext(std::string_view text, std::string& bytes);
