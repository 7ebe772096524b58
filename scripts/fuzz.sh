#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer (clang, ASan + UBSan; the fuzz preset, in build-fuzz/)
# and fuzzes each in turn, starting from its seeds and kept findings:
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]      default: 60 seconds each, every target
# The corpus grows in build-fuzz/corpus/TARGET/ and is kept for the next run. A finding (crash,
# sanitizer report, failed check, hang) fails the run; its input is left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
D88TOOLS_FUZZING=1
. scripts/setup.sh
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader info d88lsn d88ts splitter)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
mkdir -p build-fuzz/findings
passed=0
failed=0
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  log=build-fuzz/fuzz_$target.log
  mkdir -p "$corpus"
  inputs=(fuzz/seeds/"$target")
  [ -d fuzz/findings/"$target" ] && inputs+=(fuzz/findings/"$target")
  if build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
       -artifact_prefix=build-fuzz/findings/"$target"- "$corpus" "${inputs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: $runs executions in ${seconds} s, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz_$target: FINDING; the log's end ($log):"
    tail -n 40 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
