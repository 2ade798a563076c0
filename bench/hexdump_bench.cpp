// hexdump_bench.cpp - input throughput of hexdump, hexdumplines and quoteddump over 16 MiB of random
// bytes against the xxd program on the same bytes (run as a child process). Portable benchmark, native build.
#include "support/stringutils.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kSize = 16u << 20;

const ByteVector& randombytes() {
  static const ByteVector bytes = [] {
    ByteVector b(kSize);
    std::mt19937_64 random(12345);
    for (size_t i = 0; i < kSize; i += 8) {
      uint64_t v = random();
      for (size_t k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return b;
  }();
  return bytes;
}

void done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_hexdump_bytes(benchmark::State& state) {
  const ByteVector& data = randombytes();
  for (auto _ : state) {
    std::string out = hexdump(data.data(), static_cast<int>(data.size()), 1);
    benchmark::DoNotOptimize(out.data());
  }
  done(state);
}

void BM_hexdumplines_bytes16(benchmark::State& state) {
  const ByteVector& data = randombytes();
  for (auto _ : state) {
    std::string out = hexdumplines(0, data.data(), static_cast<int>(data.size()), 1, 16);
    benchmark::DoNotOptimize(out.data());
  }
  done(state);
}

void BM_quoteddump(benchmark::State& state) {
  const ByteVector& data = randombytes();
  const std::string escapes("\r\n\t\"'", 5);
  for (auto _ : state) {
    std::string out = quoteddump(data, escapes, false);
    benchmark::DoNotOptimize(out.data());
  }
  done(state);
}

// The peer: xxd over the same bytes in a file, its output thrown away; the time includes starting it.
void BM_xxd(benchmark::State& state) {
  char path[] = "/tmp/kit-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("mkstemp failed");
    return;
  }
  const ByteVector& data = randombytes();
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) state.SkipWithError("write failed");
  close(fd);
  // xxd runs with the default allocator settings even when this process was given others.
  std::string command = std::string("env -u GLIBC_TUNABLES xxd ") + path + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("xxd failed");
      break;
    }
  }
  unlink(path);
  done(state);
}

BENCHMARK(BM_hexdump_bytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hexdumplines_bytes16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_quoteddump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_xxd)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
