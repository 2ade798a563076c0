// socket.h - TCP sockets of the device side (the client libraries and the emulator): a connect with a bounded
// wait, send, receive, timeouts and close, with failures reported as Winsock error codes on both builds.
// Platform seam: portable declarations; the bodies are platform/posix/socket.cpp and platform/win32/socket.cpp.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

// A socket: Winsock's SOCKET on Windows, a file descriptor on Linux. Both fit, and NET_NOSOCKET is each
// system's own "no socket" value (INVALID_SOCKET is all bits set).
using netsocket = std::intptr_t;
constexpr netsocket NET_NOSOCKET = -1;

// The Winsock error codes the device side tells apart. On Linux every errno value is mapped to its
// Winsock code through one table; a value without one becomes NET_ESYSCALLFAILURE.
constexpr uint32_t NET_ETIMEDOUT = 10060;
constexpr uint32_t NET_ECONNREFUSED = 10061;
constexpr uint32_t NET_ESYSCALLFAILURE = 10107;

// Readies the socket layer of the process (Winsock's start-up, once); false when sockets cannot be used.
bool netstartup();

// Connects to an IPv4 address and port (both in host order) and waits at most `timeoutms` for the
// connection. On failure: NET_NOSOCKET, with `error` the Winsock code (NET_ETIMEDOUT when the wait ran
// out or `cancel` was set, NET_ECONNREFUSED when nothing listens there). A connected socket sends each
// piece at once, without waiting to gather more.
netsocket netconnect(uint32_t host, uint16_t port, int timeoutms, uint32_t& error,
                     const std::atomic<bool>* cancel = nullptr);

// Waits at most `ms` (without limit when `ms` is negative) until `s` can be written (a connect has ended)
// or read (bytes, or the peer's close, are there): 1 ready, 0 the time ran out, -1 the socket failed.
int netwait(netsocket s, bool write, int ms);

// netwait in slices, so that a set `cancel` (checked between slices) ends the wait early, as 0.
inline int netwaitcancellable(netsocket s, bool write, int ms, const std::atomic<bool>* cancel) {
  constexpr int SLICE_MS = 50;
  if (cancel == nullptr) return netwait(s, write, ms);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cancel->load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    int r = netwait(s, write, left.count() > SLICE_MS ? SLICE_MS : static_cast<int>(left.count()));
    if (r != 0) return r;
  }
  return 0;
}

// How long one send or receive on `s` may wait; a call that waits longer fails with NET_ETIMEDOUT.
void nettimeout(netsocket s, int ms);
// The same for sends alone: a send that cannot hand its bytes over within `ms` (at least 1) stops short or
// fails with NET_ETIMEDOUT; the caller then closes the connection.
void netsendtimeout(netsocket s, int ms);

// One send or receive of at most `n` bytes: the count moved, 0 from netreceive when the peer has closed,
// or -1 with the cause in neterror(). An interrupted call is retried; a send to a closed peer fails
// instead of raising a signal.
long netsend(netsocket s, const char* p, size_t n);
long netreceive(netsocket s, char* p, size_t n);

// The Winsock code of the calling thread's last failed socket call.
uint32_t neterror();

void netclose(netsocket s);
