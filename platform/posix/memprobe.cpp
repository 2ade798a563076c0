// memprobe.cpp - the stand-in's memory services: the read probe IsBadReadPtr, page allocation with
// VirtualAlloc, VirtualProtect and VirtualFree, and the region query VirtualQuery. Platform-specific (posix).
#include "platform/posix/desktop.h"
#include "platform/posix/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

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

// The stand-in's own allocations: their length (MEM_RELEASE takes none, munmap needs one) and the
// protection of each page, guard included, which the process's memory map cannot show.
struct Allocation {
  size_t size;
  DWORD allocationprotect;
  DWORD state;
  std::vector<DWORD> pages;
};
std::mutex allocationlock;
std::map<uintptr_t, Allocation> allocations;

// The allocation that holds `at`, or end(). Callers hold allocationlock.
std::map<uintptr_t, Allocation>::iterator allocationat(uintptr_t at) {
  auto it = allocations.upper_bound(at);
  if (it == allocations.begin()) return allocations.end();
  --it;
  return at - it->first < it->second.size ? it : allocations.end();
}

// The page protection of a Win32 protection value; -1 for one the stand-in does not offer. A guard page
// cannot be touched until its guard is cleared.
int protection(DWORD protect) {
  if (protect & PAGE_GUARD) {
    DWORD base = protect & ~PAGE_GUARD;
    return base == PAGE_READONLY || base == PAGE_READWRITE ? PROT_NONE : -1;
  }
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

// Clears the guard of the first guarded page of [start, end) in the stand-in's allocations; true if
// there was one. A probe that reaches a guard page has touched it, and a guard fires once.
bool clearguard(uintptr_t start, uintptr_t end) {
  std::lock_guard<std::mutex> guard(allocationlock);
  for (uintptr_t page = start / CHUNK * CHUNK; page < end; page += CHUNK) {
    auto it = allocationat(page);
    if (it == allocations.end()) continue;
    DWORD& protect = it->second.pages[(page - it->first) / CHUNK];
    if (!(protect & PAGE_GUARD)) continue;
    protect &= ~PAGE_GUARD;
    mprotect(reinterpret_cast<void*>(page), CHUNK, protection(protect));
    return true;
  }
  return false;
}

// Win32 protection of a memory map entry's "rwx" permissions.
DWORD mapprotection(const char* perms) {
  bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (w) return PAGE_READWRITE;
  return r ? PAGE_READONLY : PAGE_NOACCESS;
}

// The first user address beyond the x86-64 user address space.
constexpr uintptr_t USER_LIMIT = uintptr_t{1} << 47;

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
  if (clearguard(start, end)) return TRUE;
  while (at < end) {
    uintptr_t pageend = (at / CHUNK + 1) * CHUNK;
    size_t n = static_cast<size_t>(std::min(pageend, end) - at);
    if (!readable(reinterpret_cast<const void*>(at), n)) return TRUE;
    at += n;
  }
  return FALSE;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  int prot = protection(protect);
  bool commit = (type & MEM_COMMIT) != 0;
  if (address || size == 0 || prot < 0 || !(type & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t length = (size + CHUNK - 1) / CHUNK * CHUNK;
  void* p = mmap(nullptr, length, commit ? prot : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(allocationlock);
  allocations[reinterpret_cast<uintptr_t>(p)] = Allocation{length, protect, commit ? MEM_COMMIT : MEM_RESERVE,
                                                           std::vector<DWORD>(length / CHUNK, commit ? protect : 0)};
  return p;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, DWORD* oldprotect) {
  int prot = protection(protect);
  if (!address || size == 0 || prot < 0 || !oldprotect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(address) / CHUNK * CHUNK;
  uintptr_t end = reinterpret_cast<uintptr_t>(address) + size;
  std::lock_guard<std::mutex> guard(allocationlock);
  // Only committed pages of one of the stand-in's allocations can change their protection.
  auto it = allocationat(start);
  if (it == allocations.end() || end - it->first > it->second.size || it->second.state != MEM_COMMIT) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
    SetLastError(standin::win32error(errno));
    return FALSE;
  }
  std::vector<DWORD>& pages = it->second.pages;
  size_t first = (start - it->first) / CHUNK, last = (end - it->first + CHUNK - 1) / CHUNK;
  *oldprotect = pages[first];
  std::fill(pages.begin() + static_cast<std::ptrdiff_t>(first), pages.begin() + static_cast<std::ptrdiff_t>(last),
            protect);
  return TRUE;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  std::lock_guard<std::mutex> guard(allocationlock);
  auto it = allocations.find(reinterpret_cast<uintptr_t>(address));
  if (it == allocations.end() || type != MEM_RELEASE || size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  munmap(address, it->second.size);
  allocations.erase(it);
  return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T size) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (at >= USER_LIMIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!info || size < sizeof *info) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  uintptr_t page = at / CHUNK * CHUNK;
  *info = MEMORY_BASIC_INFORMATION{reinterpret_cast<PVOID>(page), nullptr, 0, 0, MEM_FREE, PAGE_NOACCESS, 0};
  {
    std::lock_guard<std::mutex> guard(allocationlock);
    auto it = allocationat(at);
    if (it != allocations.end()) {
      const Allocation& a = it->second;
      size_t index = (page - it->first) / CHUNK, run = index;
      while (run < a.pages.size() && a.pages[run] == a.pages[index]) ++run;
      info->AllocationBase = reinterpret_cast<PVOID>(it->first);
      info->AllocationProtect = a.allocationprotect;
      info->RegionSize = (run - index) * CHUNK;
      info->State = a.state;
      info->Protect = a.pages[index];
      info->Type = MEM_PRIVATE;
      return sizeof *info;
    }
  }
  // Elsewhere the process's memory map tells: the entry that holds the address, or the gap before the next.
  FILE* maps = std::fopen("/proc/self/maps", "re");
  uintptr_t gapend = USER_LIMIT;
  if (maps) {
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
      unsigned long long begin = 0, end = 0;
      char perms[8] = "";
      if (std::sscanf(line, "%llx-%llx %7s", &begin, &end, perms) != 3) continue;
      if (end <= at) continue;
      if (begin > at) {
        gapend = static_cast<uintptr_t>(begin);
        break;
      }
      info->AllocationBase = reinterpret_cast<PVOID>(static_cast<uintptr_t>(begin));
      info->AllocationProtect = info->Protect = mapprotection(perms);
      info->RegionSize = static_cast<uintptr_t>(end) - page;
      info->State = MEM_COMMIT;
      info->Type = perms[3] == 's' ? MEM_MAPPED : MEM_PRIVATE;
      std::fclose(maps);
      return sizeof *info;
    }
    std::fclose(maps);
  }
  info->RegionSize = gapend - page;
  return sizeof *info;
}
