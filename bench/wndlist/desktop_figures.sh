#!/usr/bin/env bash
# desktop_figures.sh - wndlist.exe on a Wine desktop with other programs running (notepad, regedit,
# winemine, clock and a holder of 20 small window trees): how many windows have extra bytes, how many get
# their "wnd extra=" line and how many extra-byte reads are reported as refused; then the time of one run
# over a chain of nested windows held by another process. Usage: bench/wndlist/desktop_figures.sh
# [wndlist.exe] [chain depth]. Platform: Linux host running the win32 build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
wndlist="$(realpath "${1:-$root/build/win32/bin/wndlist.exe}")"
depth="${2:-200}"
. "$root/bench/wndlist/freshdesktop.sh"

for program in notepad regedit winemine clock; do wine "$program" >/dev/null 2>&1 & done
wine "$work/floor.exe" --hold 20 >"$work/hold.txt" 2>/dev/null &
waitready "$work/hold.txt"
sleep 3
wine "$wndlist" >"$work/desktop.txt"
python3 - "$work/desktop.txt" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="latin-1").read().replace("\r", "")
blocks = re.split(r"\n(?=hw=)", text)
withbytes, withline, listed = set(), set(), set()
for block in blocks[1:]:
    lines = block.split("\n")
    window = lines[0][3:11]
    listed.add(window)
    wc = next((l for l in lines if l.startswith("wc: ")), None)
    if wc and int(wc.split()[5], 16) > 0:
        withbytes.add(window)
    if any(l.startswith("wnd extra=") for l in lines[:6]):
        withline.add(window)
refused = len(re.findall(r"^ERROR: Get(Window|Class)(Long|Word)\(", text, re.M))
print(f"desktop: {len(listed)} windows, {len(withline)} with a wnd extra line / {len(withbytes)} with extra bytes, "
      f"{refused} extra-byte reads reported as refused")
PY
wineserver -k
wineserver -p
wine "$work/floor.exe" --chain "$depth" >"$work/chain.txt" 2>/dev/null &
waitready "$work/chain.txt"
start=$(date +%s%N)
wine "$wndlist" >"$work/chain-out.txt"
end=$(date +%s%N)
echo "chain of $depth windows: $(( (end - start) / 1000000 )) ms, $(grep -c ' : tid=' "$work/chain-out.txt") window blocks"
