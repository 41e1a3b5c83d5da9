#!/usr/bin/env bash
# Builds the libFuzzer targets it runs (preset "fuzz", clang) and runs each
# for a set time, starting from its seed corpus. New inputs go to
# build/fuzz/corpus/, crashes to build/fuzz/artifacts/; the seed corpora are
# only read. Prints, per target, the runs and the result.
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
known=()
for dir in fuzz/corpus/*/; do known+=("$(basename "$dir")"); done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")
for target in "${targets[@]}"; do
  if [[ " ${known[*]} " != *" $target "* ]]; then
    echo "fuzz/run.sh: no target $target (targets: ${known[*]})" >&2
    exit 2
  fi
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

status=0
summary=()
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
  # libFuzzer ends a finished run with "Done N runs in S second(s)".
  done_line=$(grep -E '^Done [0-9]+ runs in ' "$log" | tail -n 1 || true)
  if [ $rc -eq 0 ] && [ -n "$done_line" ]; then
    result="ok"
    runs=$(awk '{ print $2 }' <<<"$done_line")
  else
    # A crash ends the run before the Done line: the last status line
    # ("#N ...") counts the runs, the sanitizer's summary tells the fault.
    runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
    fault=$(grep -m 1 -E '^(SUMMARY|==[0-9]+== ?ERROR)' "$log" || true)
    result="FAILED (status $rc${fault:+: $fault}), see $log and $artifacts"
    status=1
  fi
  line="$target: ${runs:-no} runs in ${seconds}s, $result"
  echo "== $line"
  summary+=("$line")
done
echo
printf '%s\n' "${summary[@]}"
exit $status
