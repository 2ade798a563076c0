// faults.cpp - the table of overridable system calls: the current pointers, the defaults, and the intercepting
// call that carries out an injected fault. Portable: the defaults are what the Win32 names mean on each side
// (the real calls on Windows, the stand-in's on Linux), chosen by the build through win32api.h.
#define KIT_SYSTEM_CALLS_DIRECT // this file takes the defaults' addresses: the names must stay as they are
#include "platform/faults.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <type_traits>

namespace faults {

SystemCalls calls;

namespace {

// The fault and the replacement of one call; guarded by `lock`.
struct State {
  bool pending = false;
  Fault fault;
  void (*replacement)() = nullptr;
};

std::mutex lock;

// What the intercepting call does this time.
struct Decision {
  enum { PASS, FAIL, LIMIT } what = PASS;
  DWORD error = 0;
  bool callthrough = false;
  DWORD limit = 0;
};

// One entry of the table: its name and the operations on its current pointer, made for its type below.
struct Entry {
  const char* name;
  bool canfail;
  bool transfers; // moves a count of bytes given as its third argument (ReadFile, WriteFile)
  const std::type_info& type;
  void (*intercept)();         // sets the current pointer to the intercepting call
  void (*release)(void (*)()); // sets it to the replacement, or to the default when that is null
};

// The table's entries, in the order of KIT_OVERRIDABLE_CALLS.
enum Index : size_t {
#define KIT_INDEX(name, failure) INDEX_##name,
  KIT_OVERRIDABLE_CALLS(KIT_INDEX)
#undef KIT_INDEX
      COUNT
};

State states[COUNT];

// The per-call facts, filled in by the list below.
template <size_t I>
struct Call;

#define KIT_CALL_FACTS(name, failure)                          \
  template <>                                                  \
  struct Call<INDEX_##name> {                                  \
    using Type = decltype(&::name);                            \
    static Type standard() { return &::name; }                 \
    static std::atomic<Type>& current() { return calls.name; } \
    static auto failurevalue() { return failure; }             \
    static constexpr const char* NAME = #name;                 \
  };
KIT_OVERRIDABLE_CALLS(KIT_CALL_FACTS)
#undef KIT_CALL_FACTS

// The pointer the intercepting call forwards to: the replacement, or the default.
template <size_t I>
typename Call<I>::Type target() {
  void (*replacement)() = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    replacement = states[I].replacement;
  }
  return replacement ? reinterpret_cast<typename Call<I>::Type>(replacement) : Call<I>::standard();
}

// Consumes one call of the pending fault of entry I. When the fault is used up the current pointer goes
// back to the replacement or the default, so later calls cost no lock.
template <size_t I>
Decision decide() {
  std::lock_guard<std::mutex> guard(lock);
  State& s = states[I];
  Decision d;
  if (!s.pending) return d;
  if (s.fault.skip > 0) {
    --s.fault.skip;
    return d;
  }
  d.what = s.fault.limit != Fault::NOLIMIT ? Decision::LIMIT : Decision::FAIL;
  d.error = s.fault.error;
  d.callthrough = s.fault.callthrough;
  d.limit = s.fault.limit;
  if (--s.fault.count == 0) {
    s.pending = false;
    Call<I>::current().store(reinterpret_cast<typename Call<I>::Type>(s.replacement), std::memory_order_release);
  }
  return d;
}

template <class F>
struct Signature;

// The intercepting call of entry I for a call of type R(A...): it follows the pending fault, and forwards
// to the replacement or the default.
template <class R, class... A>
struct Signature<R(WINAPI*)(A...)> {
  template <size_t I, class Failure>
  static R WINAPI intercepting(A... args);
};

template <class R, class... A>
template <size_t I, class Failure>
R WINAPI Signature<R(WINAPI*)(A...)>::intercepting(A... args) {
  Decision d = decide<I>();
  auto call = target<I>();
  if (d.what == Decision::PASS) return call(args...);
  if constexpr (std::is_same_v<Failure, NoFailure>) {
    return call(args...);
  } else {
    if (d.what == Decision::LIMIT) {
      if constexpr (sizeof...(A) >= 3) {
        std::tuple<A...> values(args...);
        using Count = std::tuple_element_t<2, std::tuple<A...>>;
        if constexpr (std::is_same_v<Count, DWORD>) std::get<2>(values) = std::min(std::get<2>(values), d.limit);
        return std::apply(call, values);
      } else {
        return call(args...);
      }
    }
    if (d.callthrough) call(args...);
    SetLastError(d.error);
    return static_cast<R>(Call<I>::failurevalue());
  }
}

template <size_t I>
void interceptentry() {
  using Type = typename Call<I>::Type;
  using Failure = decltype(Call<I>::failurevalue());
  Type f = &Signature<Type>::template intercepting<I, Failure>;
  Call<I>::current().store(f, std::memory_order_release);
}

template <size_t I>
void releaseentry(void (*replacement)()) {
  Call<I>::current().store(reinterpret_cast<typename Call<I>::Type>(replacement), std::memory_order_release);
}

template <size_t I>
constexpr bool transfers() {
  using Type = typename Call<I>::Type;
  return std::is_same_v<Type, decltype(&::ReadFile)> || std::is_same_v<Type, decltype(&::WriteFile)>;
}

template <size_t... I>
const Entry* makeentries(std::index_sequence<I...>) {
  static const Entry entries[] = {Entry{Call<I>::NAME, !std::is_same_v<decltype(Call<I>::failurevalue()), NoFailure>,
                                        transfers<I>(), typeid(typename Call<I>::Type), &interceptentry<I>,
                                        &releaseentry<I>}...};
  return entries;
}

const Entry* entries() { return makeentries(std::make_index_sequence<COUNT>{}); }

// The index of a name in the table, or COUNT.
size_t find(const char* name) {
  if (name == nullptr) return COUNT;
  const Entry* table = entries();
  for (size_t i = 0; i < COUNT; ++i)
    if (std::strcmp(table[i].name, name) == 0) return i;
  return COUNT;
}

} // namespace

bool inject(const char* call, const Fault& fault) {
  size_t i = find(call);
  if (i == COUNT) return false;
  const Entry& entry = entries()[i];
  if (!entry.canfail || fault.count == 0) return false;
  if (fault.limit != Fault::NOLIMIT && !entry.transfers) return false;
  {
    std::lock_guard<std::mutex> guard(lock);
    states[i].pending = true;
    states[i].fault = fault;
  }
  entry.intercept();
  return true;
}

bool replacecall(const char* call, void (*function)(), const std::type_info& type) {
  size_t i = find(call);
  if (i == COUNT) return false;
  const Entry& entry = entries()[i];
  if (function == nullptr || type != entry.type) return false;
  bool pending;
  {
    std::lock_guard<std::mutex> guard(lock);
    states[i].replacement = function;
    pending = states[i].pending;
  }
  if (!pending) entry.release(function);
  return true;
}

void reset() {
  {
    std::lock_guard<std::mutex> guard(lock);
    for (State& s : states) s = State{};
  }
  const Entry* table = entries();
  for (size_t i = 0; i < COUNT; ++i) table[i].release(nullptr);
}

} // namespace faults
