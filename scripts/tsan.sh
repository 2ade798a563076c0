#!/usr/bin/env bash
# tsan.sh - builds the device emulator with ThreadSanitizer (tsan preset, build/tsan) and drives its concurrent
# paths: many clients at once with mixed calls, and the emulator's own concurrency and durability tests.
# Platform: Linux host. Usage: scripts/tsan.sh [clients, default 12] [rounds per client, default 40]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
clients="${1:-12}"
rounds="${2:-40}"

bash scripts/install-deps.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target devemu

# A race ends the emulator at once with exit code 66, which the harness reports as an emulator that ended
# by itself; the workload also searches the emulator's error output for reports.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
status=0
echo "== emulator under ThreadSanitizer: $clients clients, $rounds rounds each"
python3 tests/tsan/emulator_concurrency.py --emulator-bin build/tsan/bin --clients "$clients" --rounds "$rounds" || status=1
echo "== emulator concurrency and durability tests under ThreadSanitizer"
python3 tests/e2e/device_emulator.py --emulator-bin build/tsan/bin --bin build/tsan/bin ConcurrencyAndDurabilityTest || status=1
exit $status
