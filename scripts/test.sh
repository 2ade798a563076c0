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
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot >/dev/null 2>&1 || true

status=0
echo "== tests: native"
ctest --preset native -j "$jobs" || status=1
echo "== tests: win32 (Wine)"
ctest --preset win32 -j "$jobs" || status=1

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke runs"
  bash scripts/fuzz-smoke.sh || status=1
fi
if [ -x scripts/tsan.sh ]; then
  echo "== emulator under ThreadSanitizer"
  bash scripts/tsan.sh || status=1
fi
exit $status
