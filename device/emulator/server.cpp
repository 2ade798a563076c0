// server.cpp - the emulator's server: the loopback listener, one thread per connection, the calls of each
// connection processed one at a time in the order they arrived. Linux-only (device emulator).
#include "device/emulator/server.h"
#include "device/emulator/calllog.h"
#include "device/emulator/confmgr.h"
#include "device/emulator/faults.h"
#include "device/wire/frames.h"
#include "platform/rapidefs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

Device* device = nullptr;

const char* callname(uint8_t op) {
  switch (op) {
    case WIRE_INIT:
      return "CeRapiInit";
    case WIRE_PROCESSCONFIG:
      return "CeProcessConfig";
    case WIRE_GETATTRIBUTES:
      return "CeGetFileAttributes";
    case WIRE_CREATEFILE:
      return "CeCreateFile";
    case WIRE_WRITEFILE:
      return "CeWriteFile";
    case WIRE_CLOSEHANDLE:
      return "CeCloseHandle";
    case WIRE_INVOKE:
      return "CeRapiInvoke";
    default:
      return "unknown";
  }
}

DeviceState state;

// Calls are processed one at a time in the order their frames arrived, whatever connection they came on.
struct Turns {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t next = 0, serving = 0;
};
Turns turns;

struct Turn {
  Turn() {
    std::unique_lock<std::mutex> guard(turns.lock);
    uint64_t mine = turns.next++;
    turns.changed.wait(guard, [&] { return turns.serving == mine; });
  }
  ~Turn() {
    std::lock_guard<std::mutex> guard(turns.lock);
    ++turns.serving;
    turns.changed.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
};

uint32_t rapipolicy() {
  auto it = device->state.policies.find(POLICY_RAPI);
  return it == device->state.policies.end() ? 1u : it->second;
}

WireAnswer processconfigcall(int conn, WireRequest& req) {
  WireAnswer a;
  LogLine line(conn, "CeProcessConfig");
  line.num("flags", req.n1).str("document", req.text1);
  if (takeconfigfailure(a.status, a.hasdata)) {
    if (a.hasdata) a.data = req.text1;
    line.str("fault", "fail");
  }
  if (a.status == 0 && !a.hasdata) {
    DeviceState next;
    ConfigOutcome out = processconfig(req.text1, device->state, rapipolicy() == 2, next);
    if (out.status == CONFIG_OK && out.changed) {
      std::string reason;
      if (savestate(device->datadir, next, reason)) {
        device->state = std::move(next);
      } else {
        std::fprintf(stderr, "devemu: cannot store the device state: %s\n", reason.c_str());
        out.status = CONFIG_E_TRANSACTIONINGFAILURE;
        line.str("storefailure", reason);
      }
    }
    a.status = out.status;
    a.hasdata = out.hasdocument;
    a.data = out.verbatim ? std::move(req.text1) : std::move(out.document);
  }
  line.num("status", static_cast<uint32_t>(a.status));
  if (a.hasdata)
    line.str("result", a.data);
  else
    line.null("result");
  line.write();
  return a;
}

WireAnswer devicecall(int conn, const WireRequest& req, std::map<uint32_t, OpenFile>& open) {
  WireAnswer a;
  LogLine line(conn, callname(req.op));
  uint32_t injected = 0;
  bool fail = takefailcall(req.op, injected);
  if (fail) line.str("fault", "failcall");
  switch (req.op) {
    case WIRE_GETATTRIBUTES:
      line.str("path", req.text1);
      a.value = fail ? CE_INVALID_FILE_ATTRIBUTES : deviceattributes(device->files, req.text1, a.lasterror);
      if (fail) a.lasterror = injected;
      line.num("value", a.value);
      break;
    case WIRE_CREATEFILE:
      line.str("path", req.text1).num("access", req.n1).num("creation", req.n3);
      a.value = fail ? 0 : devicecreate(device->files, open, req.text1, req.n1, req.n3, a.lasterror);
      if (fail) a.lasterror = injected;
      if (a.value == 0) a.status = RAPI_E_FAIL;
      line.num("handle", a.value);
      break;
    case WIRE_WRITEFILE: {
      line.num("handle", req.n1).num("bytes", req.data.size());
      bool ok = !fail && devicewrite(open, req.n1, req.data, a.value, a.lasterror);
      if (fail) a.lasterror = injected;
      if (!ok) a.status = RAPI_E_FAIL;
      line.num("written", a.value);
      break;
    }
    case WIRE_CLOSEHANDLE: {
      line.num("handle", req.n1);
      bool ok = fail ? (devicediscard(open, req.n1), false) : deviceclose(open, req.n1, a.lasterror);
      if (fail) a.lasterror = injected;
      if (!ok) a.status = RAPI_E_FAIL;
      break;
    }
    case WIRE_INVOKE:
      line.str("library", req.text1).str("function", req.text2);
      a.status = fail ? static_cast<int32_t>(injected)
                      : deviceinvoke(device->files, req.text1, req.text2, rapipolicy() == 2, a.lasterror);
      break;
    default:
      break;
  }
  line.num("status", static_cast<uint32_t>(a.status)).num("lasterror", a.lasterror).write();
  return a;
}

const char* framefault(WireResult r) {
  switch (r) {
    case WIRE_TOOLARGE:
      return "frame longer than the limit";
    case WIRE_FAILED:
      return "truncated frame";
    default:
      return "receive failed";
  }
}

void serveconnection(int fd, int conn) {
  LogLine(conn, "connect").write();
  bool initialised = false;
  uint32_t lasterror = 0; // the device's last error as this connection sees it
  std::map<uint32_t, OpenFile> open;
  const char* why = "closed by the client";
  while (true) {
    std::string payload;
    WireResult r = wirereceive(fd, payload);
    if (r != WIRE_OK) {
      if (r != WIRE_CLOSED) {
        why = framefault(r);
        LogLine(conn, "badframe").str("reason", why).write();
      }
      break;
    }
    WireRequest req;
    if (!wiredecode(std::move(payload), req)) {
      why = "malformed frame";
      LogLine(conn, "badframe").str("reason", why).write();
      break;
    }
    WireAnswer a;
    if (req.op == WIRE_CONTROL) {
      std::string reply;
      bool ok = control(req.text1, reply);
      LogLine(conn, "control").str("command", req.text1).num("ok", ok).write();
      if (!ok) a.status = RAPI_E_INVALIDARG;
      a.hasdata = true;
      a.data = reply;
    } else if (req.op == WIRE_INIT) {
      if (takerefusal()) {
        why = "refused (injected fault)";
        LogLine(conn, "CeRapiInit").str("fault", "refuse").write();
        break;
      }
      Turn turn;
      if (rapipolicy() == 0) {
        a.status = RAPI_E_ACCESSDENIED; // the device accepts no desktop connections
        a.lasterror = CE_ERROR_ACCESS_DENIED;
      } else {
        initialised = true;
      }
      LogLine(conn, "CeRapiInit").num("status", static_cast<uint32_t>(a.status)).write();
    } else if (!initialised || req.op > WIRE_INVOKE) {
      why = initialised ? "unknown operation" : "call before CeRapiInit";
      LogLine(conn, "badframe").str("reason", why).num("op", req.op).write();
      break;
    } else if (takedrop(req.op)) {
      why = "dropped (injected fault)";
      LogLine(conn, "dropped").str("during", callname(req.op)).write();
      break;
    } else {
      Turn turn;
      a = req.op == WIRE_PROCESSCONFIG ? processconfigcall(conn, req) : devicecall(conn, req, open);
      // As with the thread's last error of Win32, a call that succeeds leaves the last error as it was.
      if (a.lasterror != 0) lasterror = a.lasterror;
      a.lasterror = lasterror;
    }
    a.op = req.op;
    a.seq = req.seq;
    delayanswer();
    if (wiresendanswer(fd, a) != WIRE_OK) {
      why = "send failed";
      break;
    }
    if (req.op == WIRE_INIT && !initialised) break;
  }
  ::close(fd);
  if (!open.empty()) {
    // The device closes what a vanished client left open, so the data it did write is kept.
    Turn turn;
    while (!open.empty()) {
      uint32_t error = 0;
      deviceclose(open, open.begin()->first, error);
    }
  }
  LogLine(conn, "disconnect").str("reason", why).write();
}

volatile sig_atomic_t stopping = 0;
void onsignal(int) { stopping = 1; }

} // namespace

bool listenloopback(long port, int& listener, uint16_t& bound) {
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0)
    return false;
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return true;
}

void servedevice(Device& served, int listener) {
  device = &served;
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Each connection has a thread of its own; past this many at once a new one is closed at once (the
  // client's CeRapiInit then fails), so no number of local clients can exhaust the emulator's threads.
  constexpr int MAX_CONNECTIONS = 64;
  static std::atomic<int> active{0};
  int conn = 0;
  int one = 1;
  while (!stopping) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (active.load() >= MAX_CONNECTIONS) {
      LogLine(++conn, "refused").str("reason", "too many connections").write();
      ::close(fd);
      continue;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++active;
    std::thread([fd, id = ++conn] {
      serveconnection(fd, id);
      --active;
    }).detach();
  }
}
