#!/usr/bin/env bash
# run.sh - builds the formatter and dump benchmarks (native-release) and runs them with the allocator's
# defaults, as every program of the kit runs, printing each rendering's throughput against its peer:
# stringformat against the two-pass snprintf, the dumps against xxd. Linux build host.
#
# Each round runs both programs once, every benchmark 3 times in an order Google Benchmark shuffles, so
# that ours and the peer share the machine's load; a round's ratio compares their medians. The last lines
# give the median of the rounds' ratios, with the load average before and after.
# Usage: bench/run.sh [rounds] [build-dir]   (default 5 rounds, build/native-release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
build="${2:-$root/build/native-release}"
cmake --preset native-release -B "$build" >/dev/null
cmake --build "$build" --target bench_format bench_hexdump >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  for b in format hexdump; do
    "$build/bin/bench_$b" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
      --benchmark_out="$out/$b-$r.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
pairs = [("BM_stringformat_s", "BM_snprintf_twopass_s", 5), ("BM_hexdump_bytes", "BM_xxd", 10),
         ("BM_hexdumplines_bytes16", "BM_xxd", 10), ("BM_quoteddump", "BM_xxd", 8)]
ratios = {ours: [] for ours, _, _ in pairs}
speeds = {}
for r in range(1, rounds + 1):
    runs = {}
    for b in ("format", "hexdump"):
        for run in json.load(open("%s/%s-%d.json" % (out, b, r)))["benchmarks"]:
            if run.get("aggregate_name") == "median":
                runs[run["run_name"].split("/")[0]] = run["bytes_per_second"]
    for ours, peer, _ in pairs:
        ratios[ours].append(runs[ours] / runs[peer])
        speeds.setdefault(ours, []).append(runs[ours])
        speeds.setdefault(peer, []).append(runs[peer])
for ours, peer, target in pairs:
    shown = " ".join("%.1f" % x for x in ratios[ours])
    print("%-24s %7.0f MB/s  %-22s %5.0f MB/s  x%5.1f median of %d rounds (%s), target x%d" %
          (ours, statistics.median(speeds[ours]) / 1e6, peer, statistics.median(speeds[peer]) / 1e6,
           statistics.median(ratios[ours]), rounds, shown, target))
PY
