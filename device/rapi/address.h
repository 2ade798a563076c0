// address.h - the client libraries' device address setting (DEVEMU_ADDR, "host:port"). Portable.
#pragma once
#include <cstdint>

// Parses "host:port" (IPv4 dotted quad or "localhost"); false on anything else.
bool parsedeviceaddress(const char* text, uint32_t& ipv4hostorder, uint16_t& port);
