// opensslmemory.cpp - the allocator OpenSSL is given: large buffers advised, and the last few large blocks
// kept for the next certificate instead of going back to the system. Linux-only (device emulator).
//
// Decoding a certificate of tens of megabytes makes two copies of it inside OpenSSL (its largest field and
// the encoding of its signed part), freed again when the certificate is. Fresh memory costs more to touch
// than the copying itself, so the blocks of one certificate are kept for the next: at most IDLE_BLOCKS blocks
// of IDLE_BLOCK bytes or less, IDLE_BYTES in all. That is what the cache holds while the device is idle.
#include "device/emulator/providers.h"
#include "platform/largebuffer.h"

#include <openssl/crypto.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t LARGE = LARGEBUFFER_MIN;
constexpr size_t IDLE_BLOCKS = 2;
constexpr size_t IDLE_BLOCK = size_t{64} << 20;
constexpr size_t IDLE_BYTES = size_t{128} << 20;

struct Blocks {
  std::mutex lock;
  std::unordered_map<void*, size_t> live; // large blocks handed out, by address, with their sizes
  std::vector<std::pair<void*, size_t>> idle;
  size_t idlebytes = 0;
  std::atomic<size_t> large{0}; // live.size(), read without the lock
};
// Never destroyed: OpenSSL frees memory in its own handler at exit, after the statics are gone.
Blocks& blocks = *new Blocks;

// A large block of at least n bytes: the smallest idle one that fits and wastes no more than it holds,
// else a new one, advised before anything is written into it.
void* takelarge(size_t n) {
  {
    std::lock_guard<std::mutex> guard(blocks.lock);
    size_t best = blocks.idle.size();
    for (size_t i = 0; i < blocks.idle.size(); ++i) {
      size_t size = blocks.idle[i].second;
      if (size >= n && size / 2 <= n && (best == blocks.idle.size() || size < blocks.idle[best].second)) best = i;
    }
    if (best < blocks.idle.size()) {
      auto [p, size] = blocks.idle[best];
      blocks.idle.erase(blocks.idle.begin() + static_cast<long>(best));
      blocks.idlebytes -= size;
      blocks.live.emplace(p, size);
      ++blocks.large;
      return p;
    }
  }
  void* p = std::malloc(n);
  if (p == nullptr) return nullptr;
  adviselargebuffer(p, n);
  std::lock_guard<std::mutex> guard(blocks.lock);
  try {
    blocks.live.emplace(p, n);
  } catch (const std::bad_alloc&) {
    std::free(p);
    return nullptr;
  }
  ++blocks.large;
  return p;
}

// The size of a large block handed out, 0 for any other block; a large one is forgotten when `forget`.
size_t largesize(void* p, bool forget) {
  if (blocks.large.load() == 0) return 0;
  std::lock_guard<std::mutex> guard(blocks.lock);
  auto it = blocks.live.find(p);
  if (it == blocks.live.end()) return 0;
  size_t size = it->second;
  if (forget) {
    blocks.live.erase(it);
    --blocks.large;
  }
  return size;
}

// Keeps a large block for the next one asked for, within the bounds, or gives it back.
void givelarge(void* p, size_t size) {
  {
    std::lock_guard<std::mutex> guard(blocks.lock);
    if (size <= IDLE_BLOCK && blocks.idle.size() < IDLE_BLOCKS && blocks.idlebytes + size <= IDLE_BYTES) {
      blocks.idle.emplace_back(p, size);
      blocks.idlebytes += size;
      return;
    }
  }
  std::free(p);
}

void* allocate(size_t n, const char*, int) { return n >= LARGE ? takelarge(n) : std::malloc(n); }

void release(void* p, const char*, int) {
  if (p == nullptr) return;
  if (size_t size = largesize(p, true)) {
    givelarge(p, size);
    return;
  }
  std::free(p);
}

void* reallocate(void* old, size_t n, const char* file, int line) {
  if (old == nullptr) return allocate(n, file, line);
  size_t size = largesize(old, false);
  if (size == 0 && n < LARGE) return std::realloc(old, n);
  if (size >= n) return old; // a large block keeps its room
  // A block that grows into a large one moves into a large block; what it held is copied (all of its
  // room for a small one, whose exact size only the C library knows).
  void* p = takelarge(n);
  if (p == nullptr) return nullptr;
  std::memcpy(p, old, size != 0 ? size : std::min(n, ::malloc_usable_size(old)));
  release(old, file, line);
  return p;
}

} // namespace

bool adviseopensslmemory() { return CRYPTO_set_mem_functions(allocate, reallocate, release) == 1; }
