// socket.cpp - the socket service over Winsock 2, whose error codes the service reports as they are.
// Platform-specific (win32).
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace {

// send and recv take an int count; larger requests go in pieces of this size.
constexpr size_t MAXCALL = size_t{1} << 30;

SOCKET sock(netsocket s) { return static_cast<SOCKET>(s); }

} // namespace

bool netstartup() {
  static std::mutex lock;
  static bool ready = false;
  std::lock_guard<std::mutex> guard(lock);
  if (!ready) {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  return ready;
}

int netwait(netsocket s, bool write, int ms) {
  // A failed connect shows in the exception set, not the write set.
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(sock(s), &ready);
  FD_SET(sock(s), &failed);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, ms < 0 ? nullptr : &tv);
  if (n < 0 || FD_ISSET(sock(s), &failed)) return -1;
  return n > 0 ? 1 : 0;
}

netsocket netconnect(uint32_t host, uint16_t port, int timeoutms, uint32_t& error, const std::atomic<bool>* cancel) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    error = static_cast<uint32_t>(WSAGetLastError());
    return NET_NOSOCKET;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(host);
  // Non-blocking only while connecting, so the wait is bounded.
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    error = static_cast<uint32_t>(WSAGetLastError());
    ::closesocket(s);
    return NET_NOSOCKET;
  }
  if (r != 0) {
    int n = netwaitcancellable(static_cast<netsocket>(s), true, timeoutms, cancel);
    int soerror = 0;
    int len = sizeof soerror;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerror), &len);
    if (n <= 0 || soerror != 0) {
      error = n == 0 ? NET_ETIMEDOUT : soerror != 0 ? static_cast<uint32_t>(soerror) : NET_ECONNREFUSED;
      ::closesocket(s);
      return NET_NOSOCKET;
    }
  }
  u_long off = 0;
  ::ioctlsocket(s, FIONBIO, &off);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<netsocket>(s);
}

void nettimeout(netsocket s, int ms) {
  DWORD v = static_cast<DWORD>(ms);
  ::setsockopt(sock(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
  ::setsockopt(sock(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
}

void netsendtimeout(netsocket s, int ms) {
  DWORD v = static_cast<DWORD>(ms < 1 ? 1 : ms); // 0 would mean no limit at all
  ::setsockopt(sock(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
}

long netsend(netsocket s, const char* p, size_t n) {
  return ::send(sock(s), p, static_cast<int>(n > MAXCALL ? MAXCALL : n), 0);
}

long netreceive(netsocket s, char* p, size_t n) {
  return ::recv(sock(s), p, static_cast<int>(n > MAXCALL ? MAXCALL : n), 0);
}

uint32_t neterror() { return static_cast<uint32_t>(WSAGetLastError()); }

void netclose(netsocket s) { ::closesocket(sock(s)); }
