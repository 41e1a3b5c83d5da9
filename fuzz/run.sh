#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for a set
# time, starting from its seed corpus. New inputs go to build/fuzz/corpus/,
# crashes to build/fuzz/artifacts/; the seed corpora are only read.
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --workflow --preset fuzz

status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  echo "== $target: ${seconds}s"
  log=build/fuzz/$target.log
  rc=0
  "build/fuzz/fuzz/$target" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -dict=fuzz/webrelay.dict -artifact_prefix="$artifacts" \
    "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || rc=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$log" || true
  if [ $rc -ne 0 ]; then
    echo "== $target: FAILED (status $rc), see $log and $artifacts"
    status=1
  fi
done
exit $status
