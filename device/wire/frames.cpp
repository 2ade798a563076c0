// frames.cpp - frame encoding and the frame send/receive of the client/emulator protocol over the platform's
// socket service, within deadlines. Portable.
#include "device/wire/frames.h"

#include <cstring>

namespace {

// An answer's payload before its data: operation, sequence number, status, last error, value, flag, length.
constexpr size_t ANSWER_HEAD = 1 + 4 + 4 + 4 + 4 + 1 + 4;

void put32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.append(b, 4);
}

void putblob(std::string& out, std::string_view blob) {
  put32(out, static_cast<uint32_t>(blob.size()));
  out.append(blob);
}

struct Reader {
  std::string_view in;
  size_t at = 0;
  bool ok = true;

  uint32_t get32() {
    if (in.size() - at < 4) {
      ok = false;
      return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(in.data() + at);
    at += 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  uint8_t get8() {
    if (at >= in.size()) {
      ok = false;
      return 0;
    }
    return static_cast<uint8_t>(in[at++]);
  }
  std::string getblob() {
    uint32_t n = get32();
    if (!ok || in.size() - at < n) {
      ok = false;
      return {};
    }
    std::string s(in.substr(at, n));
    at += n;
    return s;
  }
  bool done() const { return ok && at == in.size(); }
};

WireResult failure() { return neterror() == NET_ETIMEDOUT ? WIRE_TIMEDOUT : WIRE_FAILED; }

// Milliseconds left until `deadline`, -1 for none, 0 when it has passed.
int millisecondsleft(WireClock::time_point deadline) {
  if (deadline == WIRE_NODEADLINE) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WireClock::now()).count();
  return left <= 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Fills the whole buffer by `deadline`; `got` tells how much arrived before a close, failure or timeout.
// Each receive waits for bytes first, so that no socket timeout of an earlier send stretches or cuts it.
WireResult receiveall(netsocket s, char* p, size_t n, size_t& got, WireClock::time_point deadline) {
  got = 0;
  while (got < n) {
    int left = millisecondsleft(deadline);
    if (left == 0 || netwait(s, false, left) == 0) return WIRE_TIMEDOUT;
    long r = netreceive(s, p + got, n - got);
    if (r == 0) return WIRE_CLOSED;
    if (r < 0) return failure();
    got += static_cast<size_t>(r);
  }
  return WIRE_OK;
}

// The frame's deadline once its first byte is there (see WireReceiveLimits).
WireClock::time_point framedeadline(const WireReceiveLimits& limits) {
  WireClock::time_point deadline = limits.until;
  if (limits.within != WireClock::duration::max()) {
    WireClock::time_point now = WireClock::now();
    if (deadline == WIRE_NODEADLINE || deadline - now > limits.within) deadline = now + limits.within;
  }
  return deadline;
}

uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Waits for a frame's first byte (until limits.until), then takes its length prefix within the frame's
// deadline, which it sets: WIRE_OK with the payload's size `n` when the frame may be received.
WireResult receivehead(netsocket s, const WireReceiveLimits& limits, WireClock::time_point& deadline, uint32_t& n) {
  int left = millisecondsleft(limits.until);
  if (left == 0 || netwait(s, false, left) == 0) return WIRE_TIMEDOUT;
  deadline = framedeadline(limits);
  unsigned char head[4];
  size_t got = 0;
  WireResult r = receiveall(s, reinterpret_cast<char*>(head), 4, got, deadline);
  if (r == WIRE_CLOSED && got > 0) return WIRE_FAILED;
  if (r != WIRE_OK) return r;
  n = get32(head);
  return n > limits.maxframe ? WIRE_TOOLARGE : WIRE_OK;
}

} // namespace

std::string wireencode(const WireRequest& r) {
  std::string out;
  out.reserve(1 + 4 + 16 + 12 + r.text1.size() + r.text2.size() + r.data.size());
  out.push_back(static_cast<char>(r.op));
  put32(out, r.seq);
  put32(out, r.n1);
  put32(out, r.n2);
  put32(out, r.n3);
  put32(out, r.n4);
  putblob(out, r.text1);
  putblob(out, r.text2);
  putblob(out, r.data);
  return out;
}

std::string wireencode(const WireAnswer& a) {
  std::string out;
  out.reserve(ANSWER_HEAD + a.data.size());
  out.push_back(static_cast<char>(a.op));
  put32(out, a.seq);
  put32(out, static_cast<uint32_t>(a.status));
  put32(out, a.lasterror);
  put32(out, a.value);
  out.push_back(a.hasdata ? 1 : 0);
  putblob(out, a.hasdata ? std::string_view(a.data) : std::string_view());
  return out;
}

bool wiredecode(std::string&& payload, WireRequest& r) {
  Reader in{payload};
  r.op = in.get8();
  r.seq = in.get32();
  r.n1 = in.get32();
  r.n2 = in.get32();
  r.n3 = in.get32();
  r.n4 = in.get32();
  // Find the three byte strings, then move the largest out of the payload and copy the others.
  size_t at[3], len[3];
  for (int k = 0; k < 3; ++k) {
    len[k] = in.get32();
    at[k] = in.at;
    if (!in.ok || payload.size() - in.at < len[k]) return false;
    in.at += len[k];
  }
  if (!in.done()) return false;
  int big = len[0] >= len[1] && len[0] >= len[2] ? 0 : len[1] >= len[2] ? 1 : 2;
  std::string* out[3] = {&r.text1, &r.text2, &r.data};
  for (int k = 0; k < 3; ++k)
    if (k != big) out[k]->assign(payload, at[k], len[k]);
  payload.resize(at[big] + len[big]);
  payload.erase(0, at[big]);
  *out[big] = std::move(payload);
  return true;
}

bool wiredecode(std::string&& payload, WireAnswer& a) {
  Reader in{payload};
  a.op = in.get8();
  a.seq = in.get32();
  a.status = static_cast<int32_t>(in.get32());
  a.lasterror = in.get32();
  a.value = in.get32();
  uint8_t has = in.get8();
  uint32_t n = in.get32();
  if (!in.ok || payload.size() - in.at != n || has > 1 || (has == 0 && n != 0)) return false;
  a.hasdata = has != 0;
  payload.erase(0, in.at);
  a.data = std::move(payload);
  return true;
}

WireResult wiresendraw(netsocket s, std::string_view bytes, WireClock::time_point deadline) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    // A peer that takes nothing must not hold a send past the deadline.
    int left = millisecondsleft(deadline);
    if (left == 0) return WIRE_TIMEDOUT;
    if (left > 0) netsendtimeout(s, left);
    long r = netsend(s, p, n);
    if (r < 0) return failure();
    p += r;
    n -= static_cast<size_t>(r);
  }
  return WIRE_OK;
}

WireResult wiresend(netsocket s, std::string_view payload, WireClock::time_point deadline) {
  if (payload.size() > WIRE_MAXFRAME) return WIRE_TOOLARGE;
  std::string head;
  put32(head, static_cast<uint32_t>(payload.size()));
  // Small frames go out in one piece so a request costs one segment on the loopback.
  if (payload.size() < 65536) {
    head.append(payload);
    return wiresendraw(s, head, deadline);
  }
  WireResult r = wiresendraw(s, head, deadline);
  return r == WIRE_OK ? wiresendraw(s, payload, deadline) : r;
}

WireResult wiresendanswer(netsocket s, const WireAnswer& a, WireClock::time_point deadline) {
  size_t size = ANSWER_HEAD + (a.hasdata ? a.data.size() : 0);
  if (size > WIRE_MAXFRAME) return WIRE_TOOLARGE;
  std::string head;
  put32(head, static_cast<uint32_t>(size));
  head.push_back(static_cast<char>(a.op));
  put32(head, a.seq);
  put32(head, static_cast<uint32_t>(a.status));
  put32(head, a.lasterror);
  put32(head, a.value);
  head.push_back(a.hasdata ? 1 : 0);
  put32(head, a.hasdata ? static_cast<uint32_t>(a.data.size()) : 0u);
  if (!a.hasdata || a.data.size() < 65536) {
    if (a.hasdata) head.append(a.data);
    return wiresendraw(s, head, deadline);
  }
  WireResult r = wiresendraw(s, head, deadline);
  return r == WIRE_OK ? wiresendraw(s, a.data, deadline) : r;
}

WireResult wirereceive(netsocket s, std::string& payload, const WireReceiveLimits& limits) {
  WireClock::time_point deadline;
  uint32_t n = 0;
  WireResult r = receivehead(s, limits, deadline, n);
  if (r != WIRE_OK) return r;
  size_t got = 0;
  // A large frame is granted room as its bytes arrive (1 MiB first, then up to twice what is there), so a
  // header that claims a large frame costs at most twice what the peer actually sent, and each step is
  // granted by the caller first. The buffer is reserved ahead of the grants, up to eight times what was
  // granted: reserved room costs only address space until it is written, and a large frame is moved to a
  // larger buffer only once or twice, a fraction of it each time, instead of at every doubling. The
  // granted room is advised and filled a piece at a time, so that the zeroing of each piece is still in
  // the cache when the receive overwrites it, and no more memory is touched than was granted.
  payload.clear();
  size_t have = 0, granted = 0;
  constexpr size_t PIECE = size_t{1} << 20, AHEAD = 8;
  while (have < n) {
    if (have == granted) {
      size_t target = n <= WIRE_SMALLFRAME ? n : std::min<size_t>(n, std::max<size_t>(2 * have, PIECE));
      if (n > WIRE_SMALLFRAME && limits.grow && !limits.grow(target - granted, deadline)) {
        payload.resize(have);
        return WIRE_TIMEDOUT;
      }
      granted = target;
      if (payload.capacity() < granted) {
        std::string larger;
        larger.reserve(std::min<size_t>(n, AHEAD * granted));
        adviselargebuffer(larger.data(), granted);
        larger.assign(payload);
        payload.swap(larger);
      } else {
        adviselargebuffer(payload.data(), granted);
      }
    }
    payload.resize(std::min(granted, have + PIECE));
    r = receiveall(s, payload.data() + have, payload.size() - have, got, deadline);
    have += got;
    if (r != WIRE_OK) {
      payload.resize(have);
      return r == WIRE_CLOSED ? WIRE_FAILED : r;
    }
  }
  return WIRE_OK;
}

WireResult wirereceive(netsocket s, std::string& payload, uint32_t maxframe) {
  WireReceiveLimits limits;
  limits.maxframe = maxframe;
  return wirereceive(s, payload, limits);
}

namespace {

// Decodes an answer's head as it arrives, then passes its data on.
class AnswerPieces final : public WireFrameSink {
 public:
  explicit AnswerPieces(WireAnswerSink& to) : to(to) {}

  bool begin(uint32_t n) override {
    size = n;
    return n >= ANSWER_HEAD;
  }

  bool piece(std::string_view bytes) override {
    if (have < ANSWER_HEAD) {
      size_t take = std::min(bytes.size(), ANSWER_HEAD - have);
      std::memcpy(head + have, bytes.data(), take);
      have += take;
      bytes.remove_prefix(take);
      if (have < ANSWER_HEAD) return true;
      WireAnswer answer;
      answer.op = head[0];
      answer.seq = get32(head + 1);
      answer.status = static_cast<int32_t>(get32(head + 5));
      answer.lasterror = get32(head + 9);
      answer.value = get32(head + 13);
      uint8_t has = head[17];
      uint32_t n = get32(head + 18);
      // The same checks as wiredecode's.
      if (size - ANSWER_HEAD != n || has > 1 || (has == 0 && n != 0)) return false;
      answer.hasdata = has != 0;
      if (!to.head(answer, n)) return false;
    }
    return bytes.empty() || to.data(bytes);
  }

 private:
  WireAnswerSink& to;
  uint32_t size = 0;
  unsigned char head[ANSWER_HEAD] = {};
  size_t have = 0;
};

} // namespace

WireResult wirereceivepieces(netsocket s, WireFrameSink& sink, const WireReceiveLimits& limits) {
  WireClock::time_point deadline;
  uint32_t n = 0;
  WireResult r = receivehead(s, limits, deadline, n);
  if (r != WIRE_OK) return r;
  if (!sink.begin(n)) return WIRE_REFUSED;
  // Each piece is what one receive brought, handed on at once.
  std::string buffer(std::min<size_t>(n, WIRE_PIECE), '\0');
  size_t have = 0;
  while (have < n) {
    int left = millisecondsleft(deadline);
    if (left == 0 || netwait(s, false, left) == 0) return WIRE_TIMEDOUT;
    long k = netreceive(s, buffer.data(), std::min(buffer.size(), n - have));
    if (k == 0) return WIRE_FAILED;
    if (k < 0) return failure();
    have += static_cast<size_t>(k);
    if (!sink.piece(std::string_view(buffer.data(), static_cast<size_t>(k)))) return WIRE_REFUSED;
  }
  return WIRE_OK;
}

WireResult wirereceiveanswer(netsocket s, WireAnswerSink& sink, const WireReceiveLimits& limits) {
  AnswerPieces pieces(sink);
  return wirereceivepieces(s, pieces, limits);
}
