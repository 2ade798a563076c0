// faults.cpp - the table of overridable system calls: the current pointers, the pending faults and
// replacements, and the intercepting call that carries them out. Portable: it names the calls' types only
// and refers to none of them; the defaults come from the call sites (the real calls on Windows, the
// stand-in's on Linux, as the build chose through win32api.h).
#define KIT_SYSTEM_CALLS_DIRECT // the table's members carry the calls' own names
#include "platform/faults.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <type_traits>

namespace faults {

SystemCalls calls;

namespace {

// The entries of the table, in the order of KIT_OVERRIDABLE_CALLS.
enum Index : size_t {
#define KIT_INDEX(name, failure) INDEX_##name,
  KIT_OVERRIDABLE_CALLS(KIT_INDEX)
#undef KIT_INDEX
      COUNT
};

// The fault and the replacement of one call; guarded by `lock`.
struct State {
  bool pending = false;
  Fault fault;
  void (*replacement)() = nullptr;
};

std::mutex lock;
State states[COUNT];

// The facts of each call: its type (the default's), its current pointer, its failure value and name.
template <size_t I>
struct Call;

#define KIT_CALL_FACTS(name, failure)              \
  template <>                                      \
  struct Call<INDEX_##name> {                      \
    using Type = decltype(&::name);                \
    static auto& pointer() { return calls.name; }  \
    static auto failurevalue() { return failure; } \
    static constexpr const char* NAME = #name;     \
  };
KIT_OVERRIDABLE_CALLS(KIT_CALL_FACTS)
#undef KIT_CALL_FACTS

// What the intercepting call does this time.
struct Decision {
  enum { PASS, FAIL, LIMIT } what = PASS;
  DWORD error = 0;
  bool callthrough = false;
  DWORD limit = 0;
  void (*replacement)() = nullptr;
};

// Consumes one call of the pending fault of entry I. When neither a fault nor a replacement is left the
// current pointer goes back to null, so later calls go straight to the default again.
template <size_t I>
Decision decide() {
  std::lock_guard<std::mutex> guard(lock);
  State& s = states[I];
  Decision d;
  d.replacement = s.replacement;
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
    if (s.replacement == nullptr) Call<I>::pointer().store(nullptr, std::memory_order_release);
  }
  return d;
}

template <class F>
struct Signature;

// The intercepting call of entry I, for a call of type R(A...): it follows the pending fault, and goes on to
// the replacement or to the default that the call site handed it.
template <class R, class... A>
struct Signature<R(WINAPI*)(A...)> {
  using Pointer = R(WINAPI*)(A...);

  template <size_t I, class Failure>
  static R intercepting(Pointer standard, A... args) {
    Decision d = decide<I>();
    Pointer call = d.replacement ? reinterpret_cast<Pointer>(d.replacement) : standard;
    if constexpr (std::is_same_v<Failure, NoFailure>) {
      return call(args...);
    } else {
      if (d.what == Decision::PASS) return call(args...);
      if (d.what == Decision::LIMIT) {
        // Only calls that move a count of bytes given as their third argument take a limit (see transfers).
        std::tuple<A...> values(args...);
        if constexpr (sizeof...(A) >= 3) {
          if constexpr (std::is_same_v<std::tuple_element_t<2, std::tuple<A...>>, DWORD>)
            std::get<2>(values) = std::min(std::get<2>(values), d.limit);
        }
        return std::apply(call, values);
      }
      if (d.callthrough) call(args...);
      SetLastError(d.error);
      return static_cast<R>(Call<I>::failurevalue());
    }
  }
};

template <size_t I>
void intercept() {
  using Type = typename Call<I>::Type;
  using Failure = decltype(Call<I>::failurevalue());
  Call<I>::pointer().store(&Signature<Type>::template intercepting<I, Failure>, std::memory_order_release);
}

template <size_t I>
void release() {
  Call<I>::pointer().store(nullptr, std::memory_order_release);
}

// ReadFile and WriteFile move a count of bytes given as their third argument: a fault may limit it.
template <size_t I>
constexpr bool transfers() {
  using Type = typename Call<I>::Type;
  return std::is_same_v<Type, decltype(&::ReadFile)> || std::is_same_v<Type, decltype(&::WriteFile)>;
}

// One entry of the table: its name, what a fault may do to it, and its operations.
struct Entry {
  const char* name;
  bool canfail;
  bool transfers;
  const std::type_info& type;
  void (*intercept)(); // sets the current pointer to the intercepting call
  void (*release)();   // sets it back to null: the default
};

template <size_t... I>
const Entry* makeentries(std::index_sequence<I...>) {
  static const Entry entries[] = {Entry{Call<I>::NAME, !std::is_same_v<decltype(Call<I>::failurevalue()), NoFailure>,
                                        transfers<I>(), typeid(typename Call<I>::Type), &intercept<I>, &release<I>}...};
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
  {
    std::lock_guard<std::mutex> guard(lock);
    states[i].replacement = function;
  }
  entry.intercept();
  return true;
}

void reset() {
  {
    std::lock_guard<std::mutex> guard(lock);
    for (State& s : states) s = State{};
  }
  const Entry* table = entries();
  for (size_t i = 0; i < COUNT; ++i) table[i].release();
}

} // namespace faults
