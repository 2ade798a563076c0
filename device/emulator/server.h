// server.h - the emulator's server: a loopback listener and the calls of its connections, served against
// one emulated device. Linux-only (device emulator).
#pragma once
#include "device/emulator/devicefs.h"
#include "device/emulator/state.h"

#include <cstdint>
#include <string>

// The emulated device: loaded before serving, then changed only by the calls the server processes.
struct Device {
  std::string datadir;
  DeviceFiles files;
  DeviceState state;
};

// Listens on 127.0.0.1:port (0 picks a free port); false with errno set. `bound` is the port it listens on.
bool listenloopback(long port, int& listener, uint16_t& bound);

// Serves `device` on `listener` until SIGTERM or SIGINT: each connection on a thread of its own, the calls
// of all connections one at a time in the order their frames arrived. Returns with connection threads
// abandoned; every acknowledged change is already on disk.
void servedevice(Device& device, int listener);
