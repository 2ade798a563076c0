// format_bench.cpp - throughput of stringformat("%s") over a 64 MiB string against the C library's
// two-pass snprintf (measure, then write). Portable benchmark, native build.
#include "support/stringutils.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr size_t kSize = 64u << 20;

const std::string& bigtext() {
  static const std::string text = [] {
    std::string s(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }();
  return text;
}

void BM_stringformat_s(benchmark::State& state) {
  const char* s = bigtext().c_str();
  for (auto _ : state) {
    std::string out = stringformat("%s", s);
    benchmark::DoNotOptimize(out.data());
    if (out.size() != kSize) state.SkipWithError("wrong length");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// The usual exact-length idiom over the C library: a measuring call without a buffer, then the write.
void BM_snprintf_twopass_s(benchmark::State& state) {
  const char* s = bigtext().c_str();
  for (auto _ : state) {
    int n = std::snprintf(nullptr, 0, "%s", s);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%s", s);
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out.data());
    if (out.size() != kSize) state.SkipWithError("wrong length");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

BENCHMARK(BM_stringformat_s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_snprintf_twopass_s)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
