// client.cpp - the Remote API client library: each operation is one request frame to the device emulator and
// one answer. Shared by rapi.dll (Winsock) and the Linux shared library; the socket set-up is platform-specific.
//
// The emulator is found through DEVEMU_ADDR ("host:port", default 127.0.0.1:5679). Calls are serialised on the
// one connection. A transport failure closes the connection, becomes the call's status and stays readable
// through CeRapiGetError until the next call. CeRapiInitEx connects on a thread of its own, which
// CeRapiUninit ends.
#include "device/rapi/rapi.h"
#include "device/rapi/wire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

extern "C" HRESULT WINAPI CeProcessConfig(LPCWSTR document, DWORD flags, LPWSTR* result);

namespace {

constexpr HRESULT hrwin32(uint32_t code) { return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu)); }
constexpr HRESULT HR_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT HR_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT HR_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr uint32_t WSA_CONNREFUSED = 10061, WSA_TIMEDOUT = 10060;

// A device that is not there must make CeRapiInit fail quickly; a device that is busy with a large document
// may take much longer to answer.
constexpr int CONNECT_TIMEOUT_MS = 3000;
constexpr int INIT_ANSWER_TIMEOUT_MS = 5000;
constexpr int CALL_TIMEOUT_MS = 60000;
// CeRapiInitEx tries again this often while no device answers, and a cancelled attempt notices within a
// slice of a wait.
constexpr auto INIT_RETRY = std::chrono::milliseconds(200);
constexpr int WAIT_SLICE_MS = 50;

std::mutex calllock;
wiresocket connection = WIRE_NOSOCKET;
bool initialised = false;
HRESULT rapierror = 0;
DWORD devicelasterror = 0;
// Result documents stay valid until CeRapiUninit: callers keep the pointer without releasing it.
std::list<widestring> documents;

void closesocketnow(wiresocket s) {
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

void settimeout(wiresocket s, int ms) {
#ifdef _WIN32
  DWORD v = static_cast<DWORD>(ms);
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
#else
  timeval v{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &v, sizeof v);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &v, sizeof v);
#endif
}

bool socketsready() {
#ifdef _WIN32
  static bool ready = false;
  if (!ready) {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  return ready;
#else
  return true;
#endif
}

// Waits until the socket can be written (a connect has ended) or read (an answer is there): 1 ready, 0 the
// time ran out or `cancel` was set, -1 the socket failed. A cancellable wait looks at the flag between
// slices of the wait.
int waitready(wiresocket s, bool write, int ms, const std::atomic<bool>* cancel) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    if (cancel != nullptr && cancel->load()) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    int slice = cancel != nullptr && left.count() > WAIT_SLICE_MS ? WAIT_SLICE_MS : static_cast<int>(left.count());
#ifdef _WIN32
    // A failed connect shows in the exception set, not the write set.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{slice / 1000, (slice % 1000) * 1000};
    int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (n < 0 || FD_ISSET(s, &failed)) return -1;
    if (n > 0) return 1;
#else
    pollfd p{s, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    int n = ::poll(&p, 1, slice);
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) return 1;
#endif
  }
}

// Connects with a bounded wait; on failure `error` is the Winsock-style error code.
wiresocket connectto(uint32_t host, uint16_t port, uint32_t& error, const std::atomic<bool>* cancel = nullptr) {
  wiresocket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == WIRE_NOSOCKET) {
    error = static_cast<uint32_t>(wiresocketerror());
    return WIRE_NOSOCKET;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(host);
#ifdef _WIN32
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    error = static_cast<uint32_t>(WSAGetLastError());
    closesocketnow(s);
    return WIRE_NOSOCKET;
  }
  if (r != 0) {
    int n = waitready(s, true, CONNECT_TIMEOUT_MS, cancel);
    int soerr = 0;
    int len = sizeof soerr;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
    if (n <= 0 || soerr != 0) {
      error = n == 0 ? WSA_TIMEDOUT : soerr != 0 ? static_cast<uint32_t>(soerr) : WSA_CONNREFUSED;
      closesocketnow(s);
      return WIRE_NOSOCKET;
    }
  }
  u_long off = 0;
  ::ioctlsocket(s, FIONBIO, &off);
#else
  int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 && errno != EINPROGRESS) {
    error = errno == ECONNREFUSED ? WSA_CONNREFUSED : 10000u + static_cast<uint32_t>(errno);
    closesocketnow(s);
    return WIRE_NOSOCKET;
  }
  if (r != 0) {
    int n = waitready(s, true, CONNECT_TIMEOUT_MS, cancel);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (n <= 0 || soerr != 0) {
      error = n == 0 ? WSA_TIMEDOUT : soerr == ECONNREFUSED ? WSA_CONNREFUSED : 10000u + static_cast<uint32_t>(soerr);
      closesocketnow(s);
      return WIRE_NOSOCKET;
    }
  }
  ::fcntl(s, F_SETFL, flags);
#endif
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return s;
}

HRESULT transportstatus(WireResult r);

// The outcome of one attempt to open a session with the device.
struct Session {
  HRESULT status = 0;                // the device's answer to the init request, or the transport failure
  bool transport = false;            // the attempt failed before the device answered
  DWORD lasterror = 0;               // the device's last error from its answer
  wiresocket socket = WIRE_NOSOCKET; // the connection, when the device's status is not negative
};

// Connects and sends the init request. A set `cancel` ends the waits early (as a transport failure).
Session opensession(uint32_t host, uint16_t port, const std::atomic<bool>* cancel) {
  Session session;
  session.transport = true;
  uint32_t error = 0;
  wiresocket s = connectto(host, port, error, cancel);
  if (s == WIRE_NOSOCKET) {
    session.status = hrwin32(error);
    return session;
  }
  settimeout(s, INIT_ANSWER_TIMEOUT_MS);
  WireRequest request;
  request.op = WIRE_INIT;
  std::string payload;
  WireAnswer answer;
  WireResult r = wiresend(s, wireencode(request));
  // A cancellable attempt waits for the answer in slices; the answer itself is small.
  if (r == WIRE_OK && cancel != nullptr && waitready(s, false, INIT_ANSWER_TIMEOUT_MS, cancel) == 0) {
    closesocketnow(s);
    session.status = RAPI_E_CONNABORTED;
    return session;
  }
  if (r == WIRE_OK) r = wirereceive(s, payload);
  if (r != WIRE_OK || !wiredecode(std::move(payload), answer)) {
    closesocketnow(s);
    session.status = r == WIRE_OK ? RAPI_E_CONNABORTED : transportstatus(r);
    return session;
  }
  session.transport = false;
  session.lasterror = answer.lasterror;
  session.status = answer.status;
  if (answer.status < 0) {
    closesocketnow(s);
    return session;
  }
  settimeout(s, CALL_TIMEOUT_MS);
  session.socket = s;
  return session;
}

// A connection being made in the background for CeRapiInitEx. The caller's record is written, and the
// event set, only while the attempt has not been cancelled by CeRapiUninit.
struct PendingInit {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<bool> cancelled{false};
  RAPIINIT* record = nullptr;
  HANDLE event = nullptr;
  std::thread worker;
};
std::unique_ptr<PendingInit> pending; // guarded by calllock

void dropconnection(HRESULT why) {
  if (connection != WIRE_NOSOCKET) closesocketnow(connection);
  connection = WIRE_NOSOCKET;
  rapierror = why;
}

HRESULT transportstatus(WireResult r) {
  // A peer that closes or resets the connection is a reset; a timeout or an answer that makes no sense is
  // an abort on our side.
  return (r == WIRE_CLOSED || r == WIRE_FAILED) ? RAPI_E_CONNRESET : RAPI_E_CONNABORTED;
}

bool roundtrip(const std::string& requestpayload, WireAnswer& answer);

bool roundtrip(const WireRequest& request, WireAnswer& answer) { return roundtrip(wireencode(request), answer); }

bool receiveanswer(WireAnswer& answer);

// Clears the transport error; false (with it set) when there is no connection to call on.
bool callable() {
  rapierror = 0;
  if (!initialised) {
    rapierror = HR_UNEXPECTED;
    return false;
  }
  if (connection == WIRE_NOSOCKET) {
    rapierror = RAPI_E_CONNRESET;
    return false;
  }
  return true;
}

// A round trip whose text1 is a UTF-16 text, converted as it is sent.
bool roundtriptext(const WireRequest& request, LPCWSTR text, size_t count, WireAnswer& answer) {
  if (!callable()) return false;
  WireResult r = wiresendtext(connection, request, text, count);
  if (r != WIRE_OK) {
    dropconnection(r == WIRE_TOOLARGE ? HR_INVALIDARG : transportstatus(r));
    return false;
  }
  return receiveanswer(answer);
}

// One round trip; false (with rapierror set and the connection closed) on any transport failure.
bool roundtrip(const std::string& requestpayload, WireAnswer& answer) {
  if (!callable()) return false;
  WireResult r = wiresend(connection, requestpayload);
  if (r != WIRE_OK) {
    dropconnection(transportstatus(r));
    return false;
  }
  return receiveanswer(answer);
}

bool receiveanswer(WireAnswer& answer) {
  std::string payload;
  WireResult r = wirereceive(connection, payload);
  if (r != WIRE_OK) {
    dropconnection(transportstatus(r));
    return false;
  }
  if (!wiredecode(std::move(payload), answer)) {
    dropconnection(RAPI_E_CONNABORTED);
    return false;
  }
  devicelasterror = answer.lasterror;
  return true;
}

template <class C>
size_t unitcount(const C* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

template <class C>
std::string utf8of(const C* s) {
  return wireutf8(s, unitcount(s));
}

} // namespace

extern "C" {

HRESULT WINAPI CeRapiInit(void) {
  std::lock_guard<std::mutex> guard(calllock);
  rapierror = 0;
  if (initialised && connection != WIRE_NOSOCKET) return 0;
  if (pending) return rapierror = HR_UNEXPECTED;
  const char* where = std::getenv("DEVEMU_ADDR");
  uint32_t host = 0;
  uint16_t port = 0;
  if (!wireparseaddress(where && *where ? where : "127.0.0.1:5679", host, port)) return rapierror = HR_INVALIDARG;
  if (!socketsready()) return rapierror = RAPI_E_FAIL;
  Session session = opensession(host, port, nullptr);
  if (session.transport) return rapierror = session.status;
  devicelasterror = session.lasterror;
  if (session.socket == WIRE_NOSOCKET) return session.status;
  connection = session.socket;
  initialised = true;
  return session.status;
}

} // extern "C"

namespace {

// The background half of CeRapiInitEx: tries until a device answers, as a desktop waits for a device to
// be attached, then hands the connection over unless CeRapiUninit has cancelled the attempt meanwhile.
void connectinbackground(PendingInit* p, uint32_t host, uint16_t port) {
  Session session;
  while (true) {
    session = opensession(host, port, &p->cancelled);
    if (!session.transport || p->cancelled) break;
    std::unique_lock<std::mutex> guard(p->lock);
    if (p->wake.wait_for(guard, INIT_RETRY, [p] { return p->cancelled.load(); })) break;
  }
  std::lock_guard<std::mutex> calls(calllock);
  std::lock_guard<std::mutex> guard(p->lock);
  if (p->cancelled) {
    if (session.socket != WIRE_NOSOCKET) closesocketnow(session.socket);
    return;
  }
  devicelasterror = session.lasterror;
  if (session.socket != WIRE_NOSOCKET) {
    connection = session.socket;
    initialised = true;
  }
  p->record->hrRapiInit = session.status;
  SetEvent(p->event);
}

} // namespace

extern "C" {

HRESULT WINAPI CeRapiInitEx(RAPIINIT* init) {
  std::lock_guard<std::mutex> guard(calllock);
  rapierror = 0;
  if (init == nullptr || init->cbSize != sizeof(RAPIINIT)) return HR_INVALIDARG;
  if (pending) return rapierror = HR_UNEXPECTED;
  const char* where = std::getenv("DEVEMU_ADDR");
  uint32_t host = 0;
  uint16_t port = 0;
  if (!wireparseaddress(where && *where ? where : "127.0.0.1:5679", host, port)) return rapierror = HR_INVALIDARG;
  if (!socketsready()) return rapierror = RAPI_E_FAIL;
  bool live = initialised && connection != WIRE_NOSOCKET;
  auto p = std::make_unique<PendingInit>();
  // Manual reset: the event stays signalled for every later wait on it.
  p->event = CreateEventA(nullptr, TRUE, live ? TRUE : FALSE, nullptr);
  if (p->event == nullptr) return rapierror = RAPI_E_FAIL;
  p->record = init;
  init->heRapiInit = p->event;
  init->hrRapiInit = 0;
  // On a live connection, as with CeRapiInit, there is nothing to wait for.
  if (!live) p->worker = std::thread(connectinbackground, p.get(), host, port);
  pending = std::move(p);
  return 0;
}

HRESULT WINAPI CeRapiUninit(void) {
  // A connection still being made is cancelled first, outside the call lock that its last step takes.
  std::unique_ptr<PendingInit> p;
  {
    std::lock_guard<std::mutex> guard(calllock);
    p = std::move(pending);
  }
  if (p) {
    {
      std::lock_guard<std::mutex> guard(p->lock);
      p->cancelled = true;
    }
    p->wake.notify_all();
    if (p->worker.joinable()) p->worker.join();
    CloseHandle(p->event);
  }
  std::lock_guard<std::mutex> guard(calllock);
  if (!initialised && !p) return RAPI_E_FAIL;
  if (connection != WIRE_NOSOCKET) closesocketnow(connection);
  connection = WIRE_NOSOCKET;
  initialised = false;
  rapierror = 0;
  documents.clear();
  return 0;
}

HRESULT WINAPI CeRapiGetError(void) {
  std::lock_guard<std::mutex> guard(calllock);
  return rapierror;
}

DWORD WINAPI CeGetLastError(void) {
  std::lock_guard<std::mutex> guard(calllock);
  return devicelasterror;
}

HRESULT WINAPI CeProcessConfig(LPCWSTR document, DWORD flags, LPWSTR* result) {
  std::lock_guard<std::mutex> guard(calllock);
  if (result != nullptr) *result = nullptr;
  if (document == nullptr) return HR_INVALIDARG;
  WireRequest request;
  request.op = WIRE_PROCESSCONFIG;
  request.n1 = flags;
  WireAnswer answer;
  if (!roundtriptext(request, document, unitcount(document), answer)) return rapierror;
  if (answer.hasdata && result != nullptr) {
    documents.emplace_back();
    if (!wireutf16(answer.data, documents.back())) {
      documents.pop_back();
      dropconnection(RAPI_E_CONNABORTED);
      return rapierror;
    }
    *result = documents.back().data();
  }
  return answer.status;
}

DWORD WINAPI CeGetFileAttributes(LPCWSTR path) {
  std::lock_guard<std::mutex> guard(calllock);
  WireRequest request;
  request.op = WIRE_GETATTRIBUTES;
  request.text1 = utf8of(path);
  WireAnswer answer;
  if (!roundtrip(request, answer)) return CE_INVALID_FILE_ATTRIBUTES;
  return answer.value;
}

HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation,
                           DWORD attributes, HANDLE) {
  std::lock_guard<std::mutex> guard(calllock);
  WireRequest request;
  request.op = WIRE_CREATEFILE;
  request.n1 = access;
  request.n2 = share;
  request.n3 = creation;
  request.n4 = attributes;
  request.text1 = utf8of(path);
  WireAnswer answer;
  if (!roundtrip(request, answer) || answer.status != 0 || answer.value == 0 || answer.value == 0xFFFFFFFFu)
    return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(answer.value));
}

BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, void*) {
  std::lock_guard<std::mutex> guard(calllock);
  if (written != nullptr) *written = 0;
  if (data == nullptr && count != 0) {
    devicelasterror = 87; // ERROR_INVALID_PARAMETER
    return FALSE;
  }
  // Large writes go out in pieces well below the frame limit.
  constexpr DWORD piece = 16u * 1024u * 1024u;
  const char* p = static_cast<const char*>(data);
  DWORD done = 0;
  do {
    DWORD n = count - done > piece ? piece : count - done;
    WireRequest request;
    request.op = WIRE_WRITEFILE;
    request.n1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file));
    if (n > 0) request.data.assign(p + done, n);
    WireAnswer answer;
    if (!roundtrip(request, answer)) return FALSE;
    done += answer.value;
    if (written != nullptr) *written = done;
    if (answer.status != 0) return FALSE;
  } while (done < count);
  return TRUE;
}

BOOL WINAPI CeCloseHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(calllock);
  WireRequest request;
  request.op = WIRE_CLOSEHANDLE;
  request.n1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  WireAnswer answer;
  if (!roundtrip(request, answer)) return FALSE;
  return answer.status == 0 ? TRUE : FALSE;
}

HRESULT WINAPI CeRapiInvoke(LPCWSTR dll, LPCWSTR function, DWORD inputsize, BYTE* input, DWORD* outputsize,
                            BYTE** output, IRAPIStream** stream, DWORD) {
  std::lock_guard<std::mutex> guard(calllock);
  if (outputsize != nullptr) *outputsize = 0;
  if (output != nullptr) *output = nullptr;
  if (stream != nullptr) {
    *stream = nullptr;
    return HR_NOTIMPL;
  }
  WireRequest request;
  request.op = WIRE_INVOKE;
  request.text1 = utf8of(dll);
  request.text2 = utf8of(function);
  if (input != nullptr && inputsize > 0) request.data.assign(reinterpret_cast<const char*>(input), inputsize);
  WireAnswer answer;
  if (!roundtrip(request, answer)) return rapierror;
  // The emulator's device libraries produce no output bytes, so there is never an output buffer to hand over.
  return answer.status;
}

} // extern "C"
