#!/usr/bin/env bash
# run.sh - builds the benchmarks (native-release) and runs them, printing each rendering's throughput
# against its peer: stringformat against the two-pass snprintf, the dumps against xxd. Linux build host.
#
# Each benchmark runs twice: with the allocator's defaults, where every large result string is a fresh
# mapping whose page faults cost the same for both sides, and with transparent huge pages for malloc
# (glibc.malloc.hugetlb=1), where they cost little. xxd always runs with the defaults.
# Usage: bench/run.sh [build-dir]   (default build/native-release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/native-release}"
cmake --preset native-release -B "$build" >/dev/null
cmake --build "$build" --target bench_format bench_hexdump >/dev/null

report() {
  python3 - "$@" <<'PY'
import json, sys
label, path = sys.argv[1], sys.argv[2]
runs = {b["name"].split("/")[0]: b["bytes_per_second"] for b in json.load(open(path))["benchmarks"]}
pairs = [("BM_stringformat_s", "BM_snprintf_twopass_s", 5), ("BM_hexdump_bytes", "BM_xxd", 10),
         ("BM_hexdumplines_bytes16", "BM_xxd", 10), ("BM_quoteddump", "BM_xxd", 5)]
for ours, peer, target in pairs:
    if ours in runs and peer in runs:
        ratio = runs[ours] / runs[peer]
        print(f"{label:10} {ours:26} {runs[ours] / 1e6:8.0f} MB/s  {peer:22} {runs[peer] / 1e6:7.0f} MB/s"
              f"  x{ratio:5.1f} (target x{target})")
PY
}

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for mode in default hugepages; do
  tunables=""
  [ "$mode" = hugepages ] && tunables="glibc.malloc.hugetlb=1"
  for b in format hexdump; do
    GLIBC_TUNABLES="$tunables" "$build/bin/bench_$b" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
      --benchmark_out="$out/$b-$mode.json" --benchmark_out_format=json >/dev/null 2>&1
    python3 - "$out/$b-$mode.json" <<'PY'
import json, sys
# Keep the medians only, named as the plain benchmarks.
d = json.load(open(sys.argv[1]))
d["benchmarks"] = [dict(b, name=b["run_name"]) for b in d["benchmarks"] if b.get("aggregate_name") == "median"]
json.dump(d, open(sys.argv[1], "w"))
PY
    report "$mode" "$out/$b-$mode.json"
  done
done
