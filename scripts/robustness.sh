#!/usr/bin/env bash
# Robustness job, run by scripts/test.sh after the three-target test run
# (which already covers the heap audit, the bad-audio tests and the one-hour
# soak natively):
#   1. the whole native suite built with AddressSanitizer + UndefinedBehaviorSanitizer;
#   2. the ThreadSanitizer hammer test;
#   3. every libFuzzer target for FUZZ_SECONDS (default 45) from its checked-in
#      seed corpus, two at a time.
# Longer fuzzing of one target, for example an hour:
#   FUZZ_SECONDS=3600 FUZZ_TARGETS=fuzz_process bash scripts/robustness.sh --fuzz-only
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${FUZZ_SECONDS:-45}"
FUZZ_TARGETS="${FUZZ_TARGETS:-fuzz_chunk fuzz_string2parameter fuzz_dispatcher fuzz_process}"

if [ "${1:-}" != "--fuzz-only" ]; then
  echo "=== sanitize (ASan + UBSan) ==="
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset sanitize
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
run_fuzzer() {
  local target="$1"
  mkdir -p "$work/$target"
  # New inputs go to the scratch directory; the checked-in seeds are read only.
  if build/clang/fuzz/"$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=20 \
       -print_final_stats=1 -artifact_prefix="build/clang/fuzz-artifacts/$target-" \
       "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}') runs, no finding"
  else
    echo "$target: FAILED"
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
