#!/usr/bin/env bash
# fuzz-smoke.sh - builds the libFuzzer targets (fuzz preset: clang, ASan, UBSan) and runs each for a short bounded time.
# Platform: Linux host. Usage: scripts/fuzz-smoke.sh [seconds per target, default 30]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-30}"
targets=(fuzz_bufunpack fuzz_dumplines fuzz_debugdump)

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
status=0
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  corpus="$work/$name"
  mkdir -p "$corpus"
  # Seeds from the tree start the run; what the run adds is thrown away with the temporary directory.
  if [ -d "tests/fuzz/corpus/$name" ]; then cp tests/fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true; fi
  echo "== $t for ${seconds}s"
  if ! (cd "$work" && "$root/build/fuzz/bin/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$corpus" 2>"$work/$name.log"); then
    status=1
    echo "fuzz-smoke: $t failed; its crash input is under $artifacts"
    tail -n 60 "$work/$name.log"
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$name.log" || true
  fi
done
exit $status
