// tree_bench.cpp - the listing of a chain of nested windows on the stand-in desktop (16 and 200 levels),
// printed into a sink that keeps nothing: the time must follow the number of windows, not 2^depth.
// Benchmark; native build.
#include "support/debug.h"
#include "wndlist/wndlist.h"

#include <benchmark/benchmark.h>

namespace {

// Counts what the listing prints and keeps nothing.
class NullWriter : public DebugWriter {
 public:
  void write(const char* text) override { bytes += std::char_traits<char>::length(text); }
  size_t bytes = 0;
};

void chain(benchmark::State& state) {
  HWND top = nullptr, parent = nullptr;
  for (int i = 0; i < state.range(0); ++i) {
    parent = CreateWindowExA(0, "Static", "bench chain", parent ? WS_CHILD : 0, 0, 0, 10, 10, parent, nullptr, nullptr,
                             nullptr);
    if (!top) top = parent;
  }
  NullWriter sink;
  DebugSinks = 0;
  setobjectsink(&sink);
  for (auto _ : state) {
    EnumContext context{0, 0, nullptr};
    wndenumproc(top, reinterpret_cast<LPARAM>(&context));
  }
  setobjectsink(nullptr);
  state.counters["bytes"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
  DestroyWindow(top);
}

BENCHMARK(chain)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
