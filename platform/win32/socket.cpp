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

netsocket netconnect(uint32_t host, uint16_t port, int timeoutms, uint32_t& error) {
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
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(s, &wr);
    FD_SET(s, &ex);
    timeval tv{timeoutms / 1000, (timeoutms % 1000) * 1000};
    int n = ::select(0, nullptr, &wr, &ex, &tv);
    int soerror = 0;
    int len = sizeof soerror;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerror), &len);
    if (n <= 0 || FD_ISSET(s, &ex) || soerror != 0) {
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

long netsend(netsocket s, const char* p, size_t n) {
  return ::send(sock(s), p, static_cast<int>(n > MAXCALL ? MAXCALL : n), 0);
}

long netreceive(netsocket s, char* p, size_t n) {
  return ::recv(sock(s), p, static_cast<int>(n > MAXCALL ? MAXCALL : n), 0);
}

uint32_t neterror() { return static_cast<uint32_t>(WSAGetLastError()); }

void netclose(netsocket s) { ::closesocket(sock(s)); }
