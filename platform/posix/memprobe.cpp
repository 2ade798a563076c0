// memprobe.cpp - the stand-in's memory services: the read probe IsBadReadPtr, page allocation with
// VirtualAlloc, VirtualProtect and VirtualFree, and VirtualQuery. Platform-specific (posix).
#include "platform/posix/desktop.h"
#include "platform/posix/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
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

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T size) {
  if (info == nullptr || size < sizeof *info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t page = at / CHUNK * CHUNK;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) {
    SetLastError(standin::win32error(errno));
    return 0;
  }
  // The mappings are listed in address order: the first that ends above the address holds it or follows it.
  uintptr_t start = 0, end = 0;
  char perms[8] = {};
  bool found = false;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    uintmax_t s = 0, e = 0;
    if (std::sscanf(line, "%jx-%jx %7s", &s, &e, perms) != 3) continue;
    if (e > at) {
      start = static_cast<uintptr_t>(s);
      end = static_cast<uintptr_t>(e);
      found = true;
      break;
    }
  }
  std::fclose(maps);
  std::memset(info, 0, sizeof *info);
  info->BaseAddress = reinterpret_cast<LPVOID>(page);
  if (found && start <= at) {
    bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
    DWORD protect = !r && !w && !x ? PAGE_NOACCESS
                    : x            ? (w   ? PAGE_EXECUTE_READWRITE
                                      : r ? PAGE_EXECUTE_READ
                                          : PAGE_EXECUTE)
                                   : (w ? PAGE_READWRITE : PAGE_READONLY);
    info->AllocationBase = reinterpret_cast<LPVOID>(start);
    info->AllocationProtect = protect;
    info->RegionSize = end - page;
    info->State = MEM_COMMIT;
    info->Protect = protect;
    info->Type = MEM_PRIVATE;
  } else {
    // Between mappings (or past the last one): free up to the next mapping.
    info->AllocationBase = nullptr;
    info->RegionSize = (found ? start : ~uintptr_t{0} / CHUNK * CHUNK) - page;
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
  }
  return sizeof *info;
}
