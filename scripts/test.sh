#!/usr/bin/env bash
# test.sh - installs what is missing, builds both trees and runs every test (native under ASan/UBSan, win32 under Wine).
# Platform: Linux host. Usage: scripts/test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/install-deps.sh

echo "== configure and build: native"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
echo "== configure and build: win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

. scripts/wine-env.sh
kit_wine_prefix
# A persistent, warm wineserver for the whole run; stopped however the run ends.
log="$(mktemp)"
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true; rm -f "$log"' EXIT
wineboot >/dev/null 2>&1 || true

status=0
passed=0
failed=0

# Runs one ctest tree and adds its counts to the totals.
runctest() {
  local preset="$1"
  if ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"; then :; fi
  local line total bad
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  if [ -z "$line" ]; then
    failed=$((failed + 1)); status=1; return
  fi
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
  bad="$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
}

# Runs one further step (fuzzing, sanitizer runs) and counts it as one test.
runstep() {
  if bash "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
}

echo "== tests: native"
runctest native
echo "== tests: win32 (Wine)"
runctest win32

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke runs"
  runstep scripts/fuzz-smoke.sh
fi
if [ "${KIT_LONG:-0}" = 1 ]; then
  echo "== long soak and fault runs"
  runstep scripts/soak.sh
fi
if [ -x scripts/tsan.sh ]; then
  echo "== emulator under ThreadSanitizer"
  runstep scripts/tsan.sh
fi
echo "summary: $passed passed, $failed failed"
exit $status
