#!/usr/bin/env bash
# soak.sh - the long soak and fault runs of devcfg against the emulator: 2,000 sequential and 16 concurrent
# native clients, 100 kills, every cut point, the full disk, then 200 runs of devcfg.exe under Wine.
# Platform: Linux host. Usage: scripts/soak.sh [--seed N]   (needs build/native and build/win32 built; the
# emulator is build/native-release's, built here; KIT_SOAK_NATIVE, KIT_SOAK_WIN32 and
# KIT_SOAK_EMULATOR name other directories)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
native="${KIT_SOAK_NATIVE:-build/native/bin}"
# The emulator's memory bound is checked on an uninstrumented emulator, so the release build's is used.
if [ -z "${KIT_SOAK_EMULATOR:-}" ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release --target devemu >/dev/null
fi
emulator="${KIT_SOAK_EMULATOR:-build/native-release/bin}"
win32="${KIT_SOAK_WIN32:-build/win32/bin}"
status=0
echo "== soak: native"
python3 tests/soak/soak.py --emulator-bin "$emulator" --bin "$native" --long "$@" || status=1
if [ -x "$win32/devcfg.exe" ]; then
  echo "== soak: devcfg.exe under Wine"
  python3 tests/soak/soak.py --emulator-bin "$emulator" --bin "$win32" --wine --long "$@" || status=1
else
  echo "soak: $win32/devcfg.exe not built; Wine runs skipped" >&2
  status=1
fi
exit $status
