// faults.h - the table of overridable system calls and fault injection by call name. Platform seam (portable
// interface; the table's body is platform/faults.cpp).
//
// Each call of the table has a name, a current pointer and a default: the real call on Windows, the
// stand-in's on Linux. Portable code keeps calling the Win32 names: platform/win32api.h includes this header
// after the system's (or the stand-in's) declarations and then turns each name of the table into a call
// through its current pointer, which is null (the default) until a test overrides it. So a test can make
// any one of these calls fail, on either build, against the real Win32 call as well as the stand-in:
//
//     ASSERT_TRUE(faults::inject("ReadFile", {.error = ERROR_ACCESS_DENIED, .skip = 1}));
//     ...                                    // the second ReadFile from now fails, the others succeed
//     faults::reset();                       // every call back to its default
//
// Calls made inside the system (or inside the stand-in) do not pass through the table, only the kit's own.
#pragma once
#include "platform/win32api.h"

#include <atomic>
#include <type_traits>
#include <typeinfo>

// The overridable calls: X(name, the value the call returns when it fails).
#define KIT_OVERRIDABLE_CALLS(X)                                          \
  /* kernel: debugger, message box, mutexes, events, messages, version */ \
  X(OutputDebugStringA, ::faults::NOFAILURE)                              \
  X(MessageBoxA, 0)                                                       \
  X(CreateMutexA, nullptr)                                                \
  X(CreateEventA, nullptr)                                                \
  X(WaitForSingleObject, WAIT_FAILED)                                     \
  X(ReleaseMutex, FALSE)                                                  \
  X(CloseHandle, FALSE)                                                   \
  X(FormatMessageA, 0)                                                    \
  X(GetVersionExA, FALSE)                                                 \
  /* files */                                                             \
  X(CreateFileA, INVALID_HANDLE_VALUE)                                    \
  X(ReadFile, FALSE)                                                      \
  X(WriteFile, FALSE)                                                     \
  X(GetFileSize, INVALID_FILE_SIZE)                                       \
  X(SetFilePointer, INVALID_SET_FILE_POINTER)                             \
  X(SetEndOfFile, FALSE)                                                  \
  X(FindFirstFileA, INVALID_HANDLE_VALUE)                                 \
  X(FindNextFileA, FALSE)                                                 \
  X(FindClose, FALSE)                                                     \
  X(GetModuleFileNameA, 0)                                                \
  /* dynamic loading */                                                   \
  X(LoadLibraryA, nullptr)                                                \
  X(GetProcAddress, nullptr)                                              \
  X(FreeLibrary, FALSE)                                                   \
  /* CryptoAPI digest */                                                  \
  X(CryptAcquireContextA, FALSE)                                          \
  X(CryptReleaseContext, FALSE)                                           \
  X(CryptCreateHash, FALSE)                                               \
  X(CryptHashData, FALSE)                                                 \
  X(CryptGetHashParam, FALSE)                                             \
  X(CryptDestroyHash, FALSE)                                              \
  /* windows, classes, properties, atoms */                               \
  X(RegisterClassExA, 0)                                                  \
  X(GetClassInfoExA, FALSE)                                               \
  X(CreateWindowExA, nullptr)                                             \
  X(GetAncestor, nullptr)                                                 \
  X(EnumWindows, FALSE)                                                   \
  X(EnumChildWindows, FALSE)                                              \
  X(GetWindowThreadProcessId, 0)                                          \
  X(GetWindowTextA, 0)                                                    \
  X(GetWindowModuleFileNameA, 0)                                          \
  X(GetWindowInfo, FALSE)                                                 \
  X(GetWindowLongA, 0)                                                    \
  X(SetWindowLongA, 0)                                                    \
  X(GetWindowWord, 0)                                                     \
  X(GetClassLongA, 0)                                                     \
  X(SetClassLongA, 0)                                                     \
  X(GetClassWord, 0)                                                      \
  X(SetPropA, FALSE)                                                      \
  X(RemovePropA, nullptr)                                                 \
  X(EnumPropsExA, -1)                                                     \
  X(AddAtomA, 0)                                                          \
  X(GetAtomNameA, 0)                                                      \
  X(GlobalAddAtomA, 0)                                                    \
  X(GlobalGetAtomNameA, 0)                                                \
  /* the wide window, atom and message calls; other processes */          \
  X(GetWindowTextW, 0)                                                    \
  X(GetClassNameW, 0)                                                     \
  X(EnumPropsExW, -1)                                                     \
  X(GetAtomNameW, 0)                                                      \
  X(GlobalGetAtomNameW, 0)                                                \
  X(FormatMessageW, 0)                                                    \
  X(OpenProcess, nullptr)                                                 \
  X(VirtualQueryEx, 0)                                                    \
  X(ReadProcessMemory, FALSE)

namespace faults {

// The failure value of a call that cannot fail (it returns nothing): such a call can only be replaced.
struct NoFailure {};
inline constexpr NoFailure NOFAILURE{};

template <class F>
struct OverrideOf;
// What a call's current pointer points to when it is not null: the table's intercepting call, which the
// call's site hands the default along with the arguments, so that the table itself refers to no system call
// and a program imports only the calls it makes.
template <class R, class... A>
struct OverrideOf<R(WINAPI*)(A...)> {
  using Type = R (*)(R(WINAPI*)(A...), A...);
};

// The current pointer of every call in the table; null stands for the call's default.
struct SystemCalls {
#define KIT_CURRENT_POINTER(name, failure) std::atomic<typename OverrideOf<decltype(&::name)>::Type> name{nullptr};
  KIT_OVERRIDABLE_CALLS(KIT_CURRENT_POINTER)
#undef KIT_CURRENT_POINTER
};
extern SystemCalls calls;

// A fault of one call: after `skip` calls that behave as usual, the next `count` calls fail. A failing call
// returns the call's failure value with `error` as the thread's last error, without doing its work; with
// `callthrough` it does its work first and then reports the failure (a CloseHandle that fails but still
// closes, so nothing leaks). A `limit` makes the calls short instead of failing: ReadFile and WriteFile
// then move at most `limit` bytes and succeed.
struct Fault {
  DWORD error = ERROR_ACCESS_DENIED;
  unsigned skip = 0;
  unsigned count = 1;
  bool callthrough = false;
  DWORD limit = NOLIMIT;
  static constexpr DWORD NOLIMIT = 0xFFFFFFFFu;
};

// Makes the named call (e.g. "CreateMutexA") behave as `fault` says, in place of any earlier fault of that
// call. False, and nothing changes, for a name that is not in the table, a call that cannot fail, a count of
// 0, or a limit on a call that moves no bytes.
[[nodiscard]] bool inject(const char* call, const Fault& fault);

// Makes the named call run `function` (of exactly the call's type, e.g. an observer that records what it
// is given) in place of its default; a fault injected on the call still comes first. False, and nothing
// changes, for an unknown name or a function of another type.
[[nodiscard]] bool replacecall(const char* call, void (*function)(), const std::type_info& type);
template <class F>
[[nodiscard]] bool replace(const char* call, F function) {
  return replacecall(call, reinterpret_cast<void (*)()>(function), typeid(F));
}

// Every call back to its default: pending faults and replacements are dropped.
void reset();

// Resets the table when it goes out of scope, so the faults of a test end with the test however it ends.
struct ResetAtExit {
  ResetAtExit() = default;
  ResetAtExit(const ResetAtExit&) = delete;
  ResetAtExit& operator=(const ResetAtExit&) = delete;
  ~ResetAtExit() { reset(); }
};

} // namespace faults

// Every name of the table reaches portable code as a call through its current pointer: the name stands for
// a caller object that takes exactly the call's arguments and converts to a function of the call's type, so
// both `ReadFile(...)` and passing `GetWindowLongA` on as a function reach the table. (An object, not a function
// macro, so that a later header that declares a function of the same name elsewhere, as GoogleTest declares
// its own GetFileSize, still compiles.) Code built with KIT_SYSTEM_CALLS_DIRECT sees the names as they are:
// the table's own body, which names the calls' types, and the client libraries that stand in for the
// desktop's Remote API library, which calls the system directly as any system library does.
#ifndef KIT_SYSTEM_CALLS_DIRECT
namespace faults {

template <class Current, class F>
struct Caller;
template <class Current, class R, class... A>
struct Caller<Current, R(WINAPI*)(A...)> {
  using Pointer = R(WINAPI*)(A...);
  static R WINAPI forward(A... args) {
    auto override = Current::pointer().load(std::memory_order_acquire);
    return override ? override(Current::standard(), args...) : Current::standard()(args...);
  }
  R operator()(A... args) const { return forward(args...); }
  // As a function pointer the name is one that looks at the table when it is called, so that a pointer
  // kept in a table of the caller's (taken before a test overrides the call) still reaches the table.
  operator Pointer() const { return &forward; }
  // The default itself, for a replacement that wraps it: `WaitForSingleObject.standard()(handle, 5000)`.
  Pointer standard() const { return Current::standard(); }
};

} // namespace faults

namespace faults {

// A call's default: the system's function itself, which the program then imports; a late-bound call's
// default (below) instead.
template <class Current>
struct Standard {
  static auto get() { return Current::system(); }
};

// The default of a late-bound call (KIT_LATEBOUND_CALLS, which win32api.h defines): the function looked
// up in its library at the first call, so that a program that never makes the call never loads the
// library. Where the library or the function cannot be found, the call returns its failure value with the
// loader's last error. The loader calls are the system's own, outside the table.
template <class Current, class Library, class F>
struct LateBound;
template <class Current, class Library, class R, class... A>
struct LateBound<Current, Library, R(WINAPI*)(A...)> {
  using Pointer = R(WINAPI*)(A...);
  static R WINAPI call(A... args) {
    static const Pointer bound = [] {
      HMODULE module = ::LoadLibraryA(Library::library());
      FARPROC found = module != nullptr ? ::GetProcAddress(module, Library::function()) : nullptr;
      return reinterpret_cast<Pointer>(reinterpret_cast<void (*)()>(found));
    }();
    if (bound != nullptr) return bound(args...);
    if constexpr (!std::is_void_v<R>) return static_cast<R>(Current::failurevalue());
  }
};

} // namespace faults

#define KIT_LATE_DEFAULT(name, dll)                                                               \
  struct KitCurrent_##name;                                                                       \
  struct KitLibrary_##name {                                                                      \
    static const char* library() { return dll; }                                                  \
    static const char* function() { return #name; }                                               \
  };                                                                                              \
  template <>                                                                                     \
  struct faults::Standard<KitCurrent_##name> {                                                    \
    static decltype(&::name) get() {                                                              \
      return &::faults::LateBound<KitCurrent_##name, KitLibrary_##name, decltype(&::name)>::call; \
    }                                                                                             \
  };
KIT_LATEBOUND_CALLS(KIT_LATE_DEFAULT)
#undef KIT_LATE_DEFAULT

#define KIT_CALLER(name, failure)                                                                \
  struct KitCurrent_##name {                                                                     \
    static auto& pointer() { return ::faults::calls.name; }                                      \
    static decltype(&::name) system() { return &::name; }                                        \
    static decltype(&::name) standard() { return ::faults::Standard<KitCurrent_##name>::get(); } \
    static auto failurevalue() { return failure; }                                               \
  };                                                                                             \
  inline constexpr ::faults::Caller<KitCurrent_##name, decltype(&::name)> kitcall_##name{};
KIT_OVERRIDABLE_CALLS(KIT_CALLER)
#undef KIT_CALLER

#define OutputDebugStringA kitcall_OutputDebugStringA
#define MessageBoxA kitcall_MessageBoxA
#define CreateMutexA kitcall_CreateMutexA
#define CreateEventA kitcall_CreateEventA
#define WaitForSingleObject kitcall_WaitForSingleObject
#define ReleaseMutex kitcall_ReleaseMutex
#define CloseHandle kitcall_CloseHandle
#define FormatMessageA kitcall_FormatMessageA
#define GetVersionExA kitcall_GetVersionExA
#define CreateFileA kitcall_CreateFileA
#define ReadFile kitcall_ReadFile
#define WriteFile kitcall_WriteFile
#define GetFileSize kitcall_GetFileSize
#define SetFilePointer kitcall_SetFilePointer
#define SetEndOfFile kitcall_SetEndOfFile
#define FindFirstFileA kitcall_FindFirstFileA
#define FindNextFileA kitcall_FindNextFileA
#define FindClose kitcall_FindClose
#define GetModuleFileNameA kitcall_GetModuleFileNameA
#define LoadLibraryA kitcall_LoadLibraryA
#define GetProcAddress kitcall_GetProcAddress
#define FreeLibrary kitcall_FreeLibrary
#define CryptAcquireContextA kitcall_CryptAcquireContextA
#define CryptReleaseContext kitcall_CryptReleaseContext
#define CryptCreateHash kitcall_CryptCreateHash
#define CryptHashData kitcall_CryptHashData
#define CryptGetHashParam kitcall_CryptGetHashParam
#define CryptDestroyHash kitcall_CryptDestroyHash
#define RegisterClassExA kitcall_RegisterClassExA
#define GetClassInfoExA kitcall_GetClassInfoExA
#define CreateWindowExA kitcall_CreateWindowExA
#define GetAncestor kitcall_GetAncestor
#define EnumWindows kitcall_EnumWindows
#define EnumChildWindows kitcall_EnumChildWindows
#define GetWindowThreadProcessId kitcall_GetWindowThreadProcessId
#define GetWindowTextA kitcall_GetWindowTextA
#define GetWindowModuleFileNameA kitcall_GetWindowModuleFileNameA
#define GetWindowInfo kitcall_GetWindowInfo
#define GetWindowLongA kitcall_GetWindowLongA
#define SetWindowLongA kitcall_SetWindowLongA
#define GetWindowWord kitcall_GetWindowWord
#define GetClassLongA kitcall_GetClassLongA
#define SetClassLongA kitcall_SetClassLongA
#define GetClassWord kitcall_GetClassWord
#define SetPropA kitcall_SetPropA
#define RemovePropA kitcall_RemovePropA
#define EnumPropsExA kitcall_EnumPropsExA
#define AddAtomA kitcall_AddAtomA
#define GetAtomNameA kitcall_GetAtomNameA
#define GlobalAddAtomA kitcall_GlobalAddAtomA
#define GlobalGetAtomNameA kitcall_GlobalGetAtomNameA
#define GetWindowTextW kitcall_GetWindowTextW
#define GetClassNameW kitcall_GetClassNameW
#define EnumPropsExW kitcall_EnumPropsExW
#define GetAtomNameW kitcall_GetAtomNameW
#define GlobalGetAtomNameW kitcall_GlobalGetAtomNameW
#define FormatMessageW kitcall_FormatMessageW
#define OpenProcess kitcall_OpenProcess
#define VirtualQueryEx kitcall_VirtualQueryEx
#define ReadProcessMemory kitcall_ReadProcessMemory

// A name of the table without its line above would silently bypass the table.
#define KIT_NAME_TEXT(text) #text
#define KIT_EXPANDED_TEXT(name) KIT_NAME_TEXT(name)
#define KIT_CHECK_REDIRECTED(name, failure) \
  static_assert(sizeof(KIT_EXPANDED_TEXT(name)) != sizeof(#name), #name " does not reach the table");
KIT_OVERRIDABLE_CALLS(KIT_CHECK_REDIRECTED)
#undef KIT_CHECK_REDIRECTED
#endif
