// atoms_bench.cpp - atom lookups of the stand-in by number and by name with tables of 16 to 16,000
// names: the time per lookup must not grow with the table. Benchmark; native build.
#include "platform/win32api.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Fills both tables to `count` string atoms (the tables only grow during a run; the largest size is last).
std::vector<ATOM> fill(bool global, size_t count) {
  static std::vector<ATOM> atoms[2];
  std::vector<ATOM>& list = atoms[global ? 1 : 0];
  while (list.size() < count) {
    std::string name = "bench atom " + std::to_string(list.size());
    list.push_back(global ? GlobalAddAtomA(name.c_str()) : AddAtomA(name.c_str()));
  }
  return std::vector<ATOM>(list.begin(), list.begin() + static_cast<long>(count));
}

void namebynumber(benchmark::State& state, bool global) {
  std::vector<ATOM> atoms = fill(global, static_cast<size_t>(state.range(0)));
  char name[1024];
  size_t i = 0;
  for (auto _ : state) {
    ATOM atom = atoms[i++ % atoms.size()];
    benchmark::DoNotOptimize(global ? GlobalGetAtomNameA(atom, name, sizeof name)
                                    : GetAtomNameA(atom, name, sizeof name));
  }
}

void numberbyname(benchmark::State& state, bool global) {
  size_t count = static_cast<size_t>(state.range(0));
  fill(global, count);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back("BENCH ATOM " + std::to_string(i));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& name = names[i++ % names.size()];
    benchmark::DoNotOptimize(global ? GlobalFindAtomA(name.c_str()) : FindAtomA(name.c_str()));
  }
}

// The scan of wndlist: every number from 0 to 0xFFFF, most of them integer atoms or unused.
void fullscan(benchmark::State& state) {
  fill(false, static_cast<size_t>(state.range(0)));
  char name[1024];
  for (auto _ : state) {
    for (unsigned n = 0; n <= 0xFFFF; ++n)
      benchmark::DoNotOptimize(GetAtomNameA(static_cast<ATOM>(n), name, sizeof name));
  }
}

} // namespace

BENCHMARK_CAPTURE(namebynumber, local, false)->Arg(16)->Arg(1024)->Arg(16000);
BENCHMARK_CAPTURE(namebynumber, global, true)->Arg(16)->Arg(1024)->Arg(16000);
BENCHMARK_CAPTURE(numberbyname, local, false)->Arg(16)->Arg(1024)->Arg(16000);
BENCHMARK_CAPTURE(numberbyname, global, true)->Arg(16)->Arg(1024)->Arg(16000);
BENCHMARK(fullscan)->Arg(16)->Arg(16000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
