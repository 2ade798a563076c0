// main.cpp - devemu, the device emulator server: options, the loopback listener, one thread per connection,
// the ordered processing of calls, fault injection and the call log. Linux-only (device emulator).
#include "device/emulator/confmgr.h"
#include "device/emulator/devicefs.h"
#include "device/emulator/state.h"
#include "device/wire/frames.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t S_OK_STATUS = 0;
constexpr int32_t E_FAIL_STATUS = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_ACCESSDENIED_STATUS = static_cast<int32_t>(0x80070005u);
constexpr int32_t E_INVALIDARG_STATUS = static_cast<int32_t>(0x80070057u);

// ---- call log: one JSON object per line ----

std::mutex loglock;
FILE* logfile = nullptr;
std::atomic<uint64_t> logseq{0};

// JSON text of a UTF-8 string in which unpaired surrogates may stand as three-byte sequences; everything
// outside printable ASCII is written as \u escapes of its UTF-16 units, so the log is ASCII and a reader gets
// back exactly the units the device received.
std::string jsontext(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    uint32_t cp = c;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more > 0 && i + static_cast<size_t>(more) < s.size()) {
      cp = c & (0x3F >> more);
      for (int k = 1; k <= more; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += static_cast<size_t>(more) + 1;
    } else {
      ++i; // a stray byte stands for itself
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    }
    out.append(buf);
  }
  out.push_back('"');
  return out;
}

// Builds nothing when there is no log, so large documents cost no escaping then.
struct LogLine {
  std::string text;
  bool on = logfile != nullptr;
  LogLine(int conn, const char* call) {
    if (!on) return;
    text = "{\"seq\":" + std::to_string(++logseq) + ",\"conn\":" + std::to_string(conn) + ",\"call\":\"" + call + "\"";
  }
  LogLine& str(const char* key, std::string_view value) {
    if (on) text += std::string(",\"") + key + "\":" + jsontext(value);
    return *this;
  }
  LogLine& num(const char* key, uint64_t value) {
    if (on) text += std::string(",\"") + key + "\":" + std::to_string(value);
    return *this;
  }
  LogLine& null(const char* key) {
    if (on) text += std::string(",\"") + key + "\":null";
    return *this;
  }
  void write() {
    if (!on) return;
    text += "}\n";
    std::lock_guard<std::mutex> guard(loglock);
    std::fwrite(text.data(), 1, text.size(), logfile);
    std::fflush(logfile);
  }
};

// ---- faults ----

struct Faults {
  unsigned failcount = 0;
  int32_t failstatus = 0;
  bool faildocument = false;
  unsigned dropcount = 0;
  std::string dropcall; // empty: any call after CeRapiInit
  std::map<std::string, std::pair<unsigned, uint32_t>> failcalls;
  unsigned delayms = 0;
  unsigned refusecount = 0;
  bool refuseall = false;
};
std::mutex faultlock;
Faults faults;

bool parsenumber(const std::string& s, uint64_t& v) {
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoull(s.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

// Applies one control command; false with a reason when it makes no sense.
bool control(const std::string& command, std::string& reply) {
  std::istringstream in(command);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  std::lock_guard<std::mutex> guard(faultlock);
  uint64_t a = 0, b = 0;
  reply = "ok";
  if (w.size() >= 3 && w.size() <= 4 && w[0] == "fail" && parsenumber(w[1], a) && parsenumber(w[2], b) &&
      b <= 0xFFFFFFFFu && (w.size() == 3 || w[3] == "doc" || w[3] == "nodoc")) {
    faults.failcount = static_cast<unsigned>(a);
    faults.failstatus = static_cast<int32_t>(static_cast<uint32_t>(b));
    faults.faildocument = w.size() == 4 && w[3] == "doc";
    return true;
  }
  if (w.size() >= 1 && w.size() <= 3 && w[0] == "drop" && (w.size() < 2 || parsenumber(w[1], a))) {
    faults.dropcount = w.size() < 2 ? 1 : static_cast<unsigned>(a);
    faults.dropcall = w.size() == 3 ? w[2] : "";
    return true;
  }
  if (w.size() == 4 && w[0] == "failcall" && parsenumber(w[2], a) && parsenumber(w[3], b) && b <= 0xFFFFFFFFu) {
    faults.failcalls[w[1]] = {static_cast<unsigned>(a), static_cast<uint32_t>(b)};
    return true;
  }
  if (w.size() == 2 && w[0] == "delay" && parsenumber(w[1], a) && a <= 600000) {
    faults.delayms = static_cast<unsigned>(a);
    return true;
  }
  if (w.size() == 2 && w[0] == "refuse") {
    if (w[1] == "on" || w[1] == "off") {
      faults.refuseall = w[1] == "on";
      faults.refusecount = 0;
      return true;
    }
    if (parsenumber(w[1], a)) {
      faults.refusecount = static_cast<unsigned>(a);
      return true;
    }
  }
  if (w.size() == 1 && w[0] == "clear") {
    faults = {};
    return true;
  }
  reply = "unknown or malformed control command";
  return false;
}

// Short names of the calls, as control commands name them.
const char* shortname(uint8_t op) {
  switch (op) {
    case WIRE_PROCESSCONFIG:
      return "config";
    case WIRE_GETATTRIBUTES:
      return "attributes";
    case WIRE_CREATEFILE:
      return "create";
    case WIRE_WRITEFILE:
      return "write";
    case WIRE_CLOSEHANDLE:
      return "close";
    case WIRE_INVOKE:
      return "invoke";
    default:
      return "other";
  }
}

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

bool takedrop(uint8_t op) {
  std::lock_guard<std::mutex> guard(faultlock);
  if (faults.dropcount == 0 || (!faults.dropcall.empty() && faults.dropcall != shortname(op))) return false;
  --faults.dropcount;
  return true;
}

bool takefailcall(uint8_t op, uint32_t& code) {
  std::lock_guard<std::mutex> guard(faultlock);
  auto it = faults.failcalls.find(shortname(op));
  if (it == faults.failcalls.end() || it->second.first == 0) return false;
  --it->second.first;
  code = it->second.second;
  return true;
}

// ---- the device ----

std::string datadir;
DeviceFiles files;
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
  auto it = state.policies.find(POLICY_RAPI);
  return it == state.policies.end() ? 1u : it->second;
}

WireAnswer processconfigcall(int conn, WireRequest& req) {
  WireAnswer a;
  LogLine line(conn, "CeProcessConfig");
  line.num("flags", req.n1).str("document", req.text1);
  {
    std::lock_guard<std::mutex> guard(faultlock);
    if (faults.failcount > 0) {
      --faults.failcount;
      a.status = faults.failstatus;
      a.hasdata = faults.faildocument;
      if (a.hasdata) a.data = req.text1;
      line.str("fault", "fail");
    }
  }
  if (a.status == 0 && !a.hasdata) {
    DeviceState next;
    ConfigOutcome out = processconfig(req.text1, state, rapipolicy() == 2, next);
    if (out.status == CONFIG_OK && out.changed) {
      std::string reason;
      if (savestate(datadir, next, reason)) {
        state = std::move(next);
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
      a.value = fail ? DEV_INVALID_ATTRIBUTES : deviceattributes(files, req.text1, a.lasterror);
      if (fail) a.lasterror = injected;
      line.num("value", a.value);
      break;
    case WIRE_CREATEFILE:
      line.str("path", req.text1).num("access", req.n1).num("creation", req.n3);
      a.value = fail ? 0 : devicecreate(files, open, req.text1, req.n1, req.n3, a.lasterror);
      if (fail) a.lasterror = injected;
      if (a.value == 0) a.status = E_FAIL_STATUS;
      line.num("handle", a.value);
      break;
    case WIRE_WRITEFILE: {
      line.num("handle", req.n1).num("bytes", req.data.size());
      bool ok = !fail && devicewrite(open, req.n1, req.data, a.value, a.lasterror);
      if (fail) a.lasterror = injected;
      if (!ok) a.status = E_FAIL_STATUS;
      line.num("written", a.value);
      break;
    }
    case WIRE_CLOSEHANDLE: {
      line.num("handle", req.n1);
      bool ok = fail ? (devicediscard(open, req.n1), false) : deviceclose(open, req.n1, a.lasterror);
      if (fail) a.lasterror = injected;
      if (!ok) a.status = E_FAIL_STATUS;
      break;
    }
    case WIRE_INVOKE:
      line.str("library", req.text1).str("function", req.text2);
      a.status = fail ? static_cast<int32_t>(injected)
                      : deviceinvoke(files, req.text1, req.text2, rapipolicy() == 2, a.lasterror);
      break;
    default:
      break;
  }
  line.num("status", static_cast<uint32_t>(a.status)).num("lasterror", a.lasterror).write();
  return a;
}

void delayanswer() {
  unsigned ms;
  {
    std::lock_guard<std::mutex> guard(faultlock);
    ms = faults.delayms;
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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

void serve(int fd, int conn) {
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
      a.status = ok ? S_OK_STATUS : E_INVALIDARG_STATUS;
      a.hasdata = true;
      a.data = reply;
    } else if (req.op == WIRE_INIT) {
      bool refuse;
      {
        std::lock_guard<std::mutex> guard(faultlock);
        refuse = faults.refuseall || faults.refusecount > 0;
        if (faults.refusecount > 0) --faults.refusecount;
      }
      if (refuse) {
        why = "refused (injected fault)";
        LogLine(conn, "CeRapiInit").str("fault", "refuse").write();
        break;
      }
      Turn turn;
      if (rapipolicy() == 0) {
        a.status = E_ACCESSDENIED_STATUS; // the device accepts no desktop connections
        a.lasterror = DEV_ERROR_ACCESS_DENIED;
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

bool makedirectories(const std::string& path) {
  std::string part;
  std::istringstream in(path);
  if (!path.empty() && path[0] == '/') part = "/";
  for (std::string x; std::getline(in, x, '/');) {
    if (x.empty()) continue;
    part += x;
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    part += "/";
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: devemu [--port N] [--data DIR] [--log FILE] [--reset-policies] [--fault COMMAND]...\n"
               "  --port N          listen on 127.0.0.1:N (0 picks a free port; default 5679)\n"
               "  --data DIR        device state directory, created if missing (default ./devemu-data)\n"
               "  --log FILE        append one JSON line per call\n"
               "  --reset-policies  restore the security policies of a fresh device before serving\n"
               "  --fault COMMAND   a control command applied at start, e.g. \"fail 1 0x80042004 nodoc\"\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  // Large documents make large buffers, here and in the XML parser. The C library backs its heap with
  // transparent huge pages only when told so at start, so the emulator starts itself once more with that
  // setting; faulting in tens of thousands of small pages would otherwise cost more than the parsing.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables == nullptr || std::strstr(tunables, "glibc.malloc.hugetlb") == nullptr) {
    std::string value = tunables ? std::string(tunables) + ":glibc.malloc.hugetlb=1" : "glibc.malloc.hugetlb=1";
    setenv("GLIBC_TUNABLES", value.c_str(), 1);
    execv("/proc/self/exe", argv); // on failure, simply go on without
  }
  // Keeping freed memory in the heap instead of returning it to the system saves faulting it in again.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  long port = 5679;
  datadir = "devemu-data";
  std::string logpath;
  bool resetpolicies = false;
  std::vector<std::string> faultcommands;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasvalue = i + 1 < argc;
    if (a == "--port" && hasvalue) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
    } else if (a == "--data" && hasvalue) {
      datadir = argv[++i];
    } else if (a == "--log" && hasvalue) {
      logpath = argv[++i];
    } else if (a == "--reset-policies") {
      resetpolicies = true;
    } else if (a == "--fault" && hasvalue) {
      faultcommands.push_back(argv[++i]);
    } else {
      return usage();
    }
  }
  for (const std::string& c : faultcommands) {
    std::string reply;
    if (!control(c, reply)) {
      std::fprintf(stderr, "devemu: --fault \"%s\": %s\n", c.c_str(), reply.c_str());
      return 2;
    }
  }
  if (!makedirectories(datadir)) {
    std::fprintf(stderr, "devemu: cannot create %s: %s\n", datadir.c_str(), std::strerror(errno));
    return 1;
  }
  std::string reason;
  if (!loadstate(datadir, state, reason)) {
    std::fprintf(stderr, "devemu: %s\n", reason.c_str());
    return 1;
  }
  if (resetpolicies) {
    state.policies = defaultpolicies();
    if (!savestate(datadir, state, reason)) {
      std::fprintf(stderr, "devemu: cannot store the device state: %s\n", reason.c_str());
      return 1;
    }
  }
  if (!preparedevicefiles(datadir, files, reason)) {
    std::fprintf(stderr, "devemu: %s\n", reason.c_str());
    return 1;
  }
  if (!logpath.empty()) {
    logfile = std::fopen(logpath.c_str(), "a");
    if (logfile == nullptr) {
      std::fprintf(stderr, "devemu: cannot open %s: %s\n", logpath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "devemu: cannot listen on 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("127.0.0.1:%u\n", ntohs(addr.sin_port));
  std::fflush(stdout);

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
      serve(fd, id);
      --active;
    }).detach();
  }
  // Every acknowledged change is already on disk; connection threads are simply abandoned.
  if (logfile != nullptr) {
    std::lock_guard<std::mutex> guard(loglock);
    std::fflush(logfile);
  }
  std::_Exit(0);
}
