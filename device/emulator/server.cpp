// server.cpp - the emulator's server: the loopback listener, one thread per connection, the calls of each
// connection processed one at a time in the order they arrived, within the server's deadlines and its budget
// for bytes in flight. Linux-only (device emulator).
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

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// The budget for bytes in flight (see server.h). Each connection keeps count of what it holds and gives it
// back when its answer has gone out or it ends.
class Budget {
 public:
  explicit Budget(size_t limit) : limit_(limit) {}
  // Takes `n` bytes, waiting until they fit or `deadline` has passed.
  bool take(size_t n, WireClock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    auto fits = [&] { return n <= limit_ - used_; };
    if (deadline == WIRE_NODEADLINE)
      changed_.wait(guard, fits);
    else if (!changed_.wait_until(guard, deadline, fits))
      return false;
    used_ += n;
    return true;
  }
  // Takes `n` bytes whether they fit or not: for an answer that must go out.
  void force(size_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    used_ = n > limit_ - used_ ? limit_ : used_ + n;
  }
  void give(size_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    used_ -= n < used_ ? n : used_;
    changed_.notify_all();
  }

 private:
  const size_t limit_;
  size_t used_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
};
Budget inflight(SERVER_INFLIGHT_BUDGET);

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

WireAnswer processconfigcall(int conn, WireRequest& req, size_t& held) {
  WireAnswer a;
  LogLine line(conn, "CeProcessConfig");
  line.num("flags", req.n1).str("document", req.text1);
  // An injected failure answers in place of the configuration manager, whatever its status: the document
  // is not processed, so "status 0 without a document" reaches the caller with nothing applied.
  if (takeconfigfailure(a.status, a.hasdata)) {
    if (a.hasdata) a.data = req.text1;
    line.str("fault", "fail");
  } else {
    DeviceState next;
    ConfigOutcome out = processconfig(req.text1, req.n1, device->state, rapipolicy() == 2, next);
    uint64_t registry = out.status == CONFIG_OK && out.changed ? registrybytes(next) : 0;
    if (registry > REGISTRY_QUOTA && registry > device->registrybytes) {
      // The device's registry is full: a change that shrinks it is still taken.
      out.status = CONFIG_E_TRANSACTIONINGFAILURE;
      line.str("storefailure", "the registry would pass its quota");
    } else if (out.status == CONFIG_OK && out.changed) {
      std::string reason;
      if (savestate(device->datadir, next, reason)) {
        device->state = std::move(next);
        device->registrybytes = registry;
      } else {
        std::fprintf(stderr, "devemu: cannot store the device state: %s\n", reason.c_str());
        out.status = CONFIG_E_TRANSACTIONINGFAILURE;
        line.str("storefailure", reason);
      }
    }
    a.status = out.status;
    a.hasdata = out.hasdocument;
    a.data = out.verbatim ? std::move(req.text1) : std::move(out.document);
    // An answer larger than its request takes the difference from the budget. A query that finds no room
    // fails without a document, since it applied nothing; an answer to a change must go out.
    size_t need = a.hasdata ? a.data.size() : 0;
    if (need > held + WIRE_SMALLFRAME) {
      bool changed = out.status == CONFIG_OK && out.changed;
      if (need <= WIRE_MAXFRAME - 64 && inflight.take(need - held, WireClock::now())) {
        held = need;
      } else if (!changed) {
        a.status = RAPI_E_OUTOFMEMORY;
        a.hasdata = false;
        a.data = std::string();
        line.str("refused", "the answer does not fit the budget for bytes in flight");
      } else {
        inflight.force(need - held);
        held = need;
      }
    }
  }
  line.num("status", static_cast<uint32_t>(a.status));
  if (a.hasdata)
    line.str("result", a.data);
  else
    line.null("result");
  line.write();
  return a;
}

WireAnswer devicecall(int conn, const WireRequest& req, OpenFiles& open) {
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
      bool ok = !fail && devicewrite(device->files, open, req.n1, req.data, a.value, a.lasterror);
      if (fail) a.lasterror = injected;
      if (!ok) a.status = RAPI_E_FAIL;
      line.num("written", a.value);
      break;
    }
    case WIRE_CLOSEHANDLE: {
      line.num("handle", req.n1);
      bool ok = fail ? (devicediscard(device->files, open, req.n1), false)
                     : deviceclose(device->files, open, req.n1, a.lasterror);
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

const char* framefault(WireResult r, bool initialised, bool starved) {
  switch (r) {
    case WIRE_TOOLARGE:
      return "frame longer than the limit";
    case WIRE_FAILED:
      return "truncated frame";
    case WIRE_TIMEDOUT:
      return starved       ? "no room in the budget for bytes in flight before the frame's deadline"
             : initialised ? "frame not received within its deadline"
                           : "init not received within its deadline";
    default:
      return "receive failed";
  }
}

// The answer to a call that ran out of memory: it applied nothing, and the emulator goes on.
WireAnswer outofmemory(int conn, uint8_t op) {
  WireAnswer a;
  a.status = RAPI_E_OUTOFMEMORY;
  a.lasterror = CE_ERROR_NOT_ENOUGH_MEMORY;
  if (op == WIRE_GETATTRIBUTES) a.value = CE_INVALID_FILE_ATTRIBUTES;
  LogLine(conn, callname(op)).str("fault", "out of memory").num("status", static_cast<uint32_t>(a.status)).write();
  return a;
}

// The connections being served, as the accepting loop sees them: a slot of an idle initialised connection
// can be handed to a newcomer (SERVER_IDLE_EVICT).
struct Slot {
  int fd = -1;
  int conn = 0;
  bool initialised = false;
  bool busy = false;    // between a frame received and its answer sent
  bool evicted = false; // shut down to make room; its thread is ending
  WireClock::time_point idlesince = WireClock::now();
};
std::mutex slotlock;
std::vector<Slot*> slots;

// False once the slot was evicted: a frame that arrived as its connection was shut down is not processed.
bool setslot(Slot& slot, bool busy, bool initialised) {
  std::lock_guard<std::mutex> guard(slotlock);
  slot.busy = busy;
  slot.initialised = initialised;
  if (!busy) slot.idlesince = WireClock::now();
  return !slot.evicted;
}

// Shuts down the connection idle longest, when one has been idle long enough; false when none has. Its
// thread sees the connection closed and ends, freeing the slot.
bool evictidle() {
  std::lock_guard<std::mutex> guard(slotlock);
  Slot* oldest = nullptr;
  auto now = WireClock::now();
  for (Slot* s : slots) {
    if (!s->initialised || s->busy || s->evicted || now - s->idlesince < SERVER_IDLE_EVICT) continue;
    if (!oldest || s->idlesince < oldest->idlesince) oldest = s;
  }
  if (!oldest) return false;
  oldest->evicted = true;
  ::shutdown(oldest->fd, SHUT_RDWR);
  LogLine(oldest->conn, "evicted").str("reason", "idle while every slot was taken").write();
  return true;
}

void serveconnection(int fd, int conn, Slot& slot) {
  LogLine(conn, "connect").write();
  bool initialised = false;
  uint32_t lasterror = 0; // the device's last error as this connection sees it
  OpenFiles open;
  size_t held = 0;      // this connection's part of the budget for bytes in flight
  bool starved = false; // the last frame waited for the budget in vain
  const char* why = "closed by the client";
  const WireClock::time_point connected = WireClock::now();
  WireReceiveLimits limits;
  bool gone = false; // the client closed while its frame waited for the budget
  limits.grow = [&](size_t more, WireClock::time_point deadline) {
    // While it waits, the connection still notices its client going away, so that its slot is free again.
    while (!inflight.take(more, std::min(deadline, WireClock::now() + std::chrono::milliseconds(100)))) {
      pollfd p{fd, POLLRDHUP, 0};
      gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
      if (gone || WireClock::now() >= deadline) {
        starved = !gone;
        return false;
      }
    }
    held += more;
    return true;
  };
  while (true) {
    std::string payload;
    WireRequest req;
    if (!initialised) {
      // Before init only the small init and control frames are expected, and init comes at once.
      limits.maxframe = WIRE_SMALLFRAME;
      limits.until = connected + SERVER_INIT_DEADLINE;
    } else {
      limits.maxframe = WIRE_MAXFRAME;
      limits.until = WIRE_NODEADLINE;
      limits.within = SERVER_FRAME_DEADLINE;
    }
    setslot(slot, false, initialised);
    try {
      WireResult r = wirereceive(fd, payload, limits);
      if (r != WIRE_OK) {
        if (gone) {
          why = "closed by the client while its frame waited for the budget";
        } else if (r != WIRE_CLOSED) {
          why = framefault(r, initialised, starved);
          LogLine(conn, "badframe").str("reason", why).write();
        }
        break;
      }
      if (!wiredecode(std::move(payload), req)) {
        why = "malformed frame";
        LogLine(conn, "badframe").str("reason", why).write();
        break;
      }
      if (!setslot(slot, true, initialised)) break;
    } catch (const std::bad_alloc&) {
      why = "out of memory for the frame";
      LogLine(conn, "badframe").str("reason", why).write();
      break;
    }
    WireAnswer a;
    if (req.op == WIRE_CONTROL) {
      // Fault injection changes what every client sees, so it is only for an emulator started to take it.
      std::string reply;
      bool ok = device->acceptcontrol && control(req.text1, reply);
      if (!device->acceptcontrol)
        reply = "control commands are not accepted (devemu was started without --accept-control)";
      LogLine(conn, "control").str("command", req.text1).num("ok", ok).write();
      if (!ok) a.status = device->acceptcontrol ? RAPI_E_INVALIDARG : RAPI_E_ACCESSDENIED;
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
      try {
        Turn turn;
        a = req.op == WIRE_PROCESSCONFIG ? processconfigcall(conn, req, held) : devicecall(conn, req, open);
      } catch (const std::bad_alloc&) {
        a = outofmemory(conn, req.op);
      }
      // As with the thread's last error of Win32, a call that succeeds leaves the last error as it was.
      if (a.lasterror != 0) lasterror = a.lasterror;
      a.lasterror = lasterror;
    }
    a.op = req.op;
    a.seq = req.seq;
    delayanswer();
    WireResult sent = wiresendanswer(fd, a, WireClock::now() + SERVER_ANSWER_DEADLINE);
    inflight.give(held);
    held = 0;
    if (sent != WIRE_OK) {
      why = sent == WIRE_TIMEDOUT ? "answer not taken within its deadline" : "send failed";
      break;
    }
    if (req.op == WIRE_INIT && !initialised) break;
  }
  {
    // Out of the accepting loop's sight before the descriptor goes, so that it never shuts down a reused one.
    std::lock_guard<std::mutex> guard(slotlock);
    slots.erase(std::find(slots.begin(), slots.end(), &slot));
    if (slot.evicted) why = "evicted: idle while every slot was taken";
  }
  ::close(fd);
  inflight.give(held);
  // The device closes what a vanished client left open, so the data it did write is kept. The other
  // connections' calls go on meanwhile: the flushes are this connection's own work.
  while (!open.empty()) {
    uint32_t error = 0;
    deviceclose(device->files, open, open.begin()->first, error);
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

  // Each connection has a thread of its own; past the limit a new one is closed at once (the client's
  // CeRapiInit then fails), so no number of local clients can exhaust the emulator's threads.
  static std::atomic<int> active{0};
  // A descriptor kept in reserve: when the process has none left, a waiting connection is taken with it and
  // closed at once, instead of staying queued and waking this loop again and again.
  int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int conn = 0;
  int one = 1;
  while (!stopping) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        if (reserve >= 0) ::close(reserve);
        int waiting = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (waiting >= 0) ::close(waiting);
        reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        LogLine(++conn, "refused").str("reason", "out of file descriptors").write();
        ::poll(nullptr, 0, 20); // a short pause while descriptors are scarce
      }
      continue;
    }
    // An evicted connection's thread ends shortly, so the newcomer may briefly make one more.
    if (active.load() >= SERVER_MAX_CONNECTIONS && (active.load() > SERVER_MAX_CONNECTIONS || !evictidle())) {
      LogLine(++conn, "refused").str("reason", "too many connections").write();
      ::close(fd);
      continue;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++active;
    int id = ++conn;
    auto* slot = new Slot;
    slot->fd = fd;
    slot->conn = id;
    {
      std::lock_guard<std::mutex> guard(slotlock);
      slots.push_back(slot);
    }
    try {
      std::thread([fd, id, slot] {
        serveconnection(fd, id, *slot);
        delete slot;
        --active;
      }).detach();
    } catch (const std::system_error&) {
      {
        std::lock_guard<std::mutex> guard(slotlock);
        slots.erase(std::find(slots.begin(), slots.end(), slot));
      }
      delete slot;
      --active;
      LogLine(id, "refused").str("reason", "no thread for the connection").write();
      ::close(fd);
    }
  }
}
