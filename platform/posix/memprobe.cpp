// memprobe.cpp - the stand-in's memory services: the read probe IsBadReadPtr and page allocation with
// VirtualAlloc, VirtualProtect and VirtualFree. Platform-specific (posix).
#include "platform/posix/desktop.h"
#include "platform/posix/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr size_t CHUNK = 4096;

// The kernel copies from our own address space into a local buffer; an unmapped or unreadable source
// ends the copy short (or with EFAULT) instead of faulting. Some sandboxes refuse process_vm_readv; then
// a write into a pipe serves the same purpose (write fails with EFAULT on an unreadable source).
enum class Method { Unknown, VmRead, Pipe };

std::mutex probelock;
Method method = Method::Unknown;
int probepipe[2] = {-1, -1};

bool vmread(const void* pointer, size_t size) {
  char buffer[CHUNK];
  iovec local{buffer, size};
  iovec remote{const_cast<void*>(pointer), size};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n == static_cast<ssize_t>(size);
}

bool pipewrite(const void* pointer, size_t size) {
  ssize_t n = write(probepipe[1], pointer, size);
  if (n > 0) {
    char sink[CHUNK];
    ssize_t left = n;
    while (left > 0) {
      ssize_t r = read(probepipe[0], sink, static_cast<size_t>(left));
      if (r <= 0) break;
      left -= r;
    }
  }
  return n == static_cast<ssize_t>(size);
}

bool openpipe() {
  if (probepipe[0] >= 0) return true;
  if (pipe2(probepipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  fcntl(probepipe[1], F_SETPIPE_SZ, static_cast<int>(CHUNK));
  return true;
}

void choosemethod() {
  char byte = 0;
  iovec local{&byte, 1};
  iovec remote{&byte, 1};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1) {
    method = Method::VmRead;
    return;
  }
  if (openpipe()) method = Method::Pipe;
}

// True when one chunk (at most CHUNK bytes) is readable.
bool readable(const void* pointer, size_t size) {
  if (method == Method::VmRead) return vmread(pointer, size);
  if (method == Method::Pipe) return pipewrite(pointer, size);
  return false;
}

// MEM_RELEASE takes no length, munmap needs one: the lengths of the allocations handed out.
std::mutex allocationlock;
std::map<uintptr_t, size_t> allocations;

int protection(DWORD protect) {
  switch (protect) {
    case PAGE_NOACCESS:
      return PROT_NONE;
    case PAGE_READONLY:
      return PROT_READ;
    case PAGE_READWRITE:
      return PROT_READ | PROT_WRITE;
    default:
      return -1;
  }
}

} // namespace

namespace standin {

void useprobepipe(bool pipe) {
  std::lock_guard<std::mutex> guard(probelock);
  if (!pipe) {
    method = Method::Unknown;
  } else if (openpipe()) {
    method = Method::Pipe;
  }
}

} // namespace standin

BOOL IsBadReadPtr(const void* pointer, UINT_PTR size) {
  if (size == 0) return FALSE;
  if (!pointer) return TRUE;
  uintptr_t start = reinterpret_cast<uintptr_t>(pointer);
  if (start + size < start) return TRUE;
  std::lock_guard<std::mutex> guard(probelock);
  if (method == Method::Unknown) choosemethod();
  // Probe page by page: readability is a property of whole pages.
  uintptr_t at = start;
  uintptr_t end = start + size;
  while (at < end) {
    uintptr_t pageend = (at / CHUNK + 1) * CHUNK;
    size_t n = static_cast<size_t>(std::min(pageend, end) - at);
    if (!readable(reinterpret_cast<const void*>(at), n)) return TRUE;
    at += n;
  }
  return FALSE;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD, DWORD protect) {
  int prot = protection(protect);
  if (address || size == 0 || prot < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(allocationlock);
  allocations[reinterpret_cast<uintptr_t>(p)] = size;
  return p;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, DWORD* oldprotect) {
  int prot = protection(protect);
  if (!address || prot < 0 || !oldprotect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(address) / CHUNK * CHUNK;
  uintptr_t end = reinterpret_cast<uintptr_t>(address) + size;
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
    SetLastError(standin::win32error(errno));
    return FALSE;
  }
  // The stand-in does not track the previous protection; pages it hands out start read-write.
  *oldprotect = PAGE_READWRITE;
  return TRUE;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  std::lock_guard<std::mutex> guard(allocationlock);
  auto it = allocations.find(reinterpret_cast<uintptr_t>(address));
  if (it == allocations.end() || type != MEM_RELEASE || size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  munmap(address, it->second);
  allocations.erase(it);
  return TRUE;
}
