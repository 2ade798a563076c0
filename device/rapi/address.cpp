// address.cpp - the client libraries' device address setting (DEVEMU_ADDR): "host:port" parsed. Portable.
#include "device/rapi/address.h"

#include <cstring>
#include <string>

bool parsedeviceaddress(const char* text, uint32_t& host, uint16_t& port) {
  if (text == nullptr) return false;
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr) return false;
  std::string name(text, static_cast<size_t>(colon - text));
  if (name == "localhost") name = "127.0.0.1";
  uint32_t parts[4];
  int count = 0;
  const char* p = name.c_str();
  while (count < 4) {
    if (*p < '0' || *p > '9') return false;
    uint32_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) v = v * 10 + static_cast<uint32_t>(*p++ - '0'), ++digits;
    if (v > 255) return false;
    parts[count++] = v;
    if (count < 4 && *p++ != '.') return false;
  }
  if (*p != '\0') return false;
  const char* q = colon + 1;
  uint32_t v = 0;
  if (*q == '\0') return false;
  for (; *q; ++q) {
    if (*q < '0' || *q > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*q - '0');
    if (v > 65535) return false;
  }
  host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
  port = static_cast<uint16_t>(v);
  return true;
}
