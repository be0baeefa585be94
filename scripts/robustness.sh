#!/usr/bin/env bash
# Robustness job, run by scripts/test.sh after the three-target test run
# (which already covers the heap audit, the bad-audio tests and the one-hour
# soak natively):
#   1. the whole native suite built with AddressSanitizer + UndefinedBehaviorSanitizer,
#      the soak included;
#   2. the ThreadSanitizer hammer test;
#   3. every libFuzzer target for FUZZ_SECONDS (default 45) from its checked-in
#      seed corpus, two at a time; each prints the inputs it ran and the
#      inputs per second (a figure to watch, not a pass/fail criterion).
# VELLUMCREST_FUZZ_CHECK_RESTORE=1 in the environment makes every target run
# each input on a new plug-in instance too and compare (see fuzz/FuzzHost.h).
# Longer fuzzing of one target, for example an hour:
#   FUZZ_SECONDS=3600 FUZZ_TARGETS=fuzz_process bash scripts/robustness.sh --fuzz-only
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${FUZZ_SECONDS:-45}"
FUZZ_TARGETS="${FUZZ_TARGETS:-fuzz_chunk fuzz_string2parameter fuzz_dispatcher fuzz_process fuzz_lv2 fuzz_vst3 fuzz_clap}"

if [ "${1:-}" != "--fuzz-only" ]; then
  echo "=== sanitize (ASan + UBSan) ==="
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize
  # Every test, the long soak (label soak) included, in one ctest run.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset sanitize-all
fi

echo "=== clang: ThreadSanitizer and libFuzzer builds ==="
cmake -S . -B build/clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLUMCREST_TSAN=ON -DVELLUMCREST_FUZZ=ON >/dev/null
cmake --build build/clang -j2 --target tsan_hammer fuzz_targets

if [ "${1:-}" != "--fuzz-only" ]; then
  echo "=== tsan hammer ==="
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/clang/tsan_hammer --seconds 20
fi

echo "=== fuzzing, ${FUZZ_SECONDS} s per target ==="
work="$(mktemp -d)"
mkdir -p build/clang/fuzz-artifacts
trap 'rm -rf "$work"' EXIT
# "N inputs in S s, R inputs/s": N from the run's -print_final_stats=1 output
# (stat::number_of_executed_units), S the run's wall-clock time in ms.
fuzz_figures() {
  awk -v ms="$2" '/^stat::number_of_executed_units:/ { units = $2 }
       END { if (units == "") { printf "no statistics"; exit }
             if (ms < 1) ms = 1
             printf "%d inputs in %.1f s, %d inputs/s", units, ms / 1000, units * 1000 / ms }' "$1"
}
run_fuzzer() {
  local target="$1" start elapsed
  mkdir -p "$work/$target"
  start=$(date +%s%N)
  # New inputs go to the scratch directory; the checked-in seeds are read only.
  if build/clang/fuzz/"$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=20 \
       -print_final_stats=1 -artifact_prefix="build/clang/fuzz-artifacts/$target-" \
       "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    echo "$target: $(fuzz_figures "$work/$target.log" "$elapsed"), no finding"
  else
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    echo "$target: FAILED ($(fuzz_figures "$work/$target.log" "$elapsed"))"
    tail -n 60 "$work/$target.log"
    ls build/clang/fuzz-artifacts | grep -E "^$target-" | sed "s|^|  artifact: build/clang/fuzz-artifacts/|"
    return 1
  fi
}
status=0
set -- $FUZZ_TARGETS
while [ $# -gt 0 ]; do
  run_fuzzer "$1" & first=$!
  second=""
  if [ $# -gt 1 ]; then run_fuzzer "$2" & second=$!; fi
  wait "$first" || status=1
  if [ -n "$second" ]; then wait "$second" || status=1; fi
  shift; [ $# -gt 0 ] && shift
done
[ "$status" -eq 0 ] || { echo "fuzzing found a problem"; exit 1; }
echo "robustness passed"
