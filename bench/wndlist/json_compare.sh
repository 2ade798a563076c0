#!/usr/bin/env bash
# json_compare.sh - wndlist.exe --json against the default listing of the same desktop under Wine: a holder
# process keeps a desktop of WINDOWS windows (a quarter of them top-level, each with two children and a
# grandchild, two properties on each top-level window) while both listings run alternately, output into files.
# Usage: bench/wndlist/json_compare.sh [wndlist.exe] [runs] [windows]. Platform: Linux host running the
# win32 build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
wndlist="$(realpath "${1:-$root/build/win32/bin/wndlist.exe}")"
runs="${2:-10}"
windows="${3:-5000}"
. "$root/bench/wndlist/freshdesktop.sh"

# Each top-level window of the holder brings three more; it keeps them long enough for every run.
wine "$work/floor.exe" --hold $((windows / 4)) 3600 >"$work/hold.txt" 2>/dev/null &
waitready "$work/hold.txt" 60

now() { date +%s%N; }
total_text=0
total_json=0
wine "$wndlist" >"$work/out.txt"        # warm both once
wine "$wndlist" --json >"$work/out.json"
for ((i = 0; i < runs; i++)); do
  t0=$(now); wine "$wndlist" >"$work/out.txt"; t1=$(now)
  wine "$wndlist" --json >"$work/out.json"; t2=$(now)
  total_text=$((total_text + t1 - t0))
  total_json=$((total_json + t2 - t1))
done
python3 - "$work/out.json" "$work/out.txt" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
count, stack = 0, list(doc["windows"])
while stack:
    w = stack.pop()
    count += 1
    stack.extend(w["children"])
blocks = sum(1 for line in open(sys.argv[2], encoding="latin-1") if " : tid=" in line)
print(f"desktop: {count} windows in the document, {blocks} window blocks in the listing")
PY
echo "runs: $runs each, alternating"
awk -v t="$total_text" -v j="$total_json" -v n="$runs" 'BEGIN {
  printf "default listing  %8.1f ms per run\n", t / n / 1e6
  printf "--json           %8.1f ms per run\n", j / n / 1e6
  printf "ratio            %8.3f\n", j / t
}'
