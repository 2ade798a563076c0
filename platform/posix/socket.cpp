// socket.cpp - the socket service over BSD sockets, with errno values mapped to Winsock codes through one
// table. Platform-specific (posix).
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Winsock numbers its codes after the BSD errno names; Linux numbers those names differently.
struct Mapping {
  int err;
  uint32_t code;
};
constexpr Mapping table[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETIMEDOUT, NET_ETIMEDOUT},
    {ECONNREFUSED, NET_ECONNREFUSED},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

uint32_t winsockcode(int err) {
  if (err == EAGAIN) err = EWOULDBLOCK; // one value on Linux, but not promised to be
  for (const Mapping& m : table)
    if (m.err == err) return m.code;
  return NET_ESYSCALLFAILURE;
}

thread_local uint32_t lasterror = 0;

// The sockets of this service block, so EAGAIN from one of them means its send or receive timeout ran out,
// which Winsock reports as WSAETIMEDOUT.
long failed() {
  lasterror = errno == EAGAIN || errno == EWOULDBLOCK ? NET_ETIMEDOUT : winsockcode(errno);
  return -1;
}

} // namespace

bool netstartup() { return true; }

int netwait(netsocket s, bool write, int ms) {
  pollfd p{static_cast<int>(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  while (true) {
    int n = ::poll(&p, 1, ms < 0 ? -1 : ms);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

netsocket netconnect(uint32_t host, uint16_t port, int timeoutms, uint32_t& error, const std::atomic<bool>* cancel) {
  int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s < 0) {
    error = winsockcode(errno);
    return NET_NOSOCKET;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(host);
  // Non-blocking only while connecting, so the wait is bounded.
  int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 && errno != EINPROGRESS) {
    error = winsockcode(errno);
    ::close(s);
    return NET_NOSOCKET;
  }
  if (r != 0) {
    int n = netwaitcancellable(s, true, timeoutms, cancel);
    int pollerror = errno;
    int soerror = 0;
    socklen_t len = sizeof soerror;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerror, &len);
    if (n <= 0 || soerror != 0) {
      error = n == 0 ? NET_ETIMEDOUT : winsockcode(n < 0 ? pollerror : soerror);
      ::close(s);
      return NET_NOSOCKET;
    }
  }
  ::fcntl(s, F_SETFL, flags);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

void nettimeout(netsocket s, int ms) {
  timeval v{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &v, sizeof v);
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &v, sizeof v);
}

void netsendtimeout(netsocket s, int ms) {
  if (ms < 1) ms = 1; // 0 would mean no limit at all
  timeval v{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &v, sizeof v);
}

long netsend(netsocket s, const char* p, size_t n) {
  while (true) {
    long r = ::send(static_cast<int>(s), p, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno != EINTR) return failed();
  }
}

long netreceive(netsocket s, char* p, size_t n) {
  while (true) {
    long r = ::recv(static_cast<int>(s), p, n, 0);
    if (r >= 0) return r;
    if (errno != EINTR) return failed();
  }
}

uint32_t neterror() { return lasterror; }

void netclose(netsocket s) { ::close(static_cast<int>(s)); }
