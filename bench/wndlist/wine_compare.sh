#!/usr/bin/env bash
# wine_compare.sh - wndlist.exe against a program making the same system calls and printing nothing, run
# side by side under Wine (alternating, whole processes, output of wndlist into a file).
# Usage: bench/wndlist/wine_compare.sh [wndlist.exe] [runs] [windows]; with windows > 0, a holder process keeps
# that many small window trees while both are measured. Platform: Linux host running the win32 build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
wndlist="${1:-$root/build/win32/bin/wndlist.exe}"
runs="${2:-10}"
windows="${3:-0}"
work="$(mktemp -d)"
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
i686-w64-mingw32-g++-posix -std=c++20 -O3 -static -o "$work/floor.exe" "$root/bench/wndlist/floor.cpp"
. "$root/scripts/wine-env.sh"
[ -f "$WINEPREFIX/.kit-ready" ] || kit_wine_prefix

if [ "$windows" -gt 0 ]; then
  wine "$work/floor.exe" --hold "$windows" >"$work/holder.txt" &
  holder=$!
  for _ in $(seq 300); do grep -q ready "$work/holder.txt" 2>/dev/null && break; sleep 0.1; done
fi

now() { date +%s%N; }
total_w=0
total_f=0
wine "$work/floor.exe" >/dev/null      # warm both once
wine "$wndlist" >"$work/out.txt"
for ((i = 0; i < runs; i++)); do
  t0=$(now); wine "$wndlist" >"$work/out.txt"; t1=$(now)
  wine "$work/floor.exe" >/dev/null; t2=$(now)
  total_w=$((total_w + t1 - t0))
  total_f=$((total_f + t2 - t1))
done
echo "runs: $runs, wndlist output: $(wc -l <"$work/out.txt") lines"
awk -v w="$total_w" -v f="$total_f" -v n="$runs" 'BEGIN {
  printf "wndlist.exe   %8.1f ms per run\n", w / n / 1e6
  printf "floor.exe     %8.1f ms per run\n", f / n / 1e6
  printf "ratio         %8.3f\n", w / f
}'
