// tickcount64.cpp - the import slot of kernel32's GetTickCount64 for the product binaries, filled at the
// first call, so that they load on Windows XP, whose kernel32 has no GetTickCount64. Platform-specific
// (win32).
//
// The statically linked threads runtime measures its waits with GetTickCount64 and reaches it through
// the slot __imp__GetTickCount64@0, which the linker otherwise fills from kernel32's import library: an
// entry in the import table that stops the program at load on XP. Defining the slot here keeps that
// entry out. Its first call looks the function up in kernel32 and, where it is missing, uses a
// millisecond count from the performance counter, which is monotonic as the runtime needs; the slot
// then points at the function found.
#include <windows.h>

namespace {

using TickCount64 = ULONGLONG(WINAPI*)();

ULONGLONG WINAPI countermilliseconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const auto ticks = static_cast<ULONGLONG>(count.QuadPart);
  const auto persecond = static_cast<ULONGLONG>(frequency.QuadPart);
  return ticks / persecond * 1000 + ticks % persecond * 1000 / persecond;
}

ULONGLONG WINAPI firstcall();

} // namespace

// The name is the slot's own assembler name, so the runtime's calls come here.
extern "C" TickCount64 kit_gettickcount64_slot __asm__("__imp__GetTickCount64@0");
TickCount64 kit_gettickcount64_slot = firstcall;

namespace {

ULONGLONG WINAPI firstcall() {
  auto found = reinterpret_cast<TickCount64>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
  TickCount64 function = found != nullptr ? found : countermilliseconds;
  // Every thread that gets here stores the same pointer.
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&kit_gettickcount64_slot),
                             reinterpret_cast<PVOID>(function));
  return function();
}

} // namespace
