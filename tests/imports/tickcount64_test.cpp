// tickcount64_test.cpp - the GetTickCount64 import slot of the product binaries: the threads runtime's
// calls through it reach a working millisecond count. Windows-build test.
#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using TickCount64 = ULONGLONG(WINAPI*)();
extern "C" TickCount64 kit_gettickcount64_slot __asm__("__imp__GetTickCount64@0");

namespace {

TEST(TickCount64, SlotResolvesToKernel32WhereItExists) {
  const ULONGLONG before = GetTickCount();
  const ULONGLONG first = kit_gettickcount64_slot();
  Sleep(20);
  const ULONGLONG second = kit_gettickcount64_slot();
  EXPECT_GE(second, first);
  // The same clock as GetTickCount: its low 32 bits are that count, give or take the time between.
  EXPECT_LT(static_cast<DWORD>(first) - static_cast<DWORD>(before), 1000u);
  auto kernel = reinterpret_cast<TickCount64>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
  ASSERT_NE(kernel, nullptr) << "this Windows has GetTickCount64";
  EXPECT_EQ(kit_gettickcount64_slot, kernel);
}

// A contended mutex makes the threads runtime wait, which it times through the slot.
TEST(TickCount64, ThreadsRuntimeWaitsThroughTheSlot) {
  std::timed_mutex lock;
  lock.lock();
  std::thread waiter([&] { EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(30))); });
  waiter.join();
  lock.unlock();
  SUCCEED();
}

} // namespace
