#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer (clang, ASan + UBSan; the fuzz preset, in build-fuzz/)
# and fuzzes each in turn, starting from its seeds and kept findings:
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]      default: 60 seconds each, every target
#   FUZZ_WORKERS=10 bash scripts/fuzz.sh 600        a campaign: 10 workers on each target
# Each target's flags (tools/fuzz/options/TARGET) and dictionary (tools/fuzz/dictionaries/TARGET.dict) are
# passed when present. Prints each target's executions and executions a second per worker.
# The corpus grows in build-fuzz/corpus/TARGET/ and is kept for the next run. A finding (crash,
# sanitizer report, failed check, hang) fails the run; its input is left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
D88TOOLS_FUZZING=1
. scripts/setup.sh
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader info d88lsn d88ts d88extract splitter filesys convert)
workers=${FUZZ_WORKERS:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
mkdir -p build-fuzz/findings
root=$PWD
passed=0
failed=0
for target in "${targets[@]}"; do
  corpus=$root/build-fuzz/corpus/$target
  logs=$root/build-fuzz/logs/$target
  rm -rf "$logs"
  mkdir -p "$corpus" "$logs"
  flags=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1
         -artifact_prefix="$root/build-fuzz/findings/$target-")
  [ -f "tools/fuzz/options/$target" ] && read -r -a extra <"tools/fuzz/options/$target" && flags+=("${extra[@]}")
  [ -f "tools/fuzz/dictionaries/$target.dict" ] && flags+=(-dict="$root/tools/fuzz/dictionaries/$target.dict")
  [ "$workers" -gt 1 ] && flags+=(-jobs="$workers" -workers="$workers")
  # d88extract reads disks of both layouts: the extractors' seeds are its own.
  inputs=("$root/tools/fuzz/seeds/$target")
  [ "$target" = d88extract ] && inputs=("$root/tools/fuzz/seeds/d88lsn" "$root/tools/fuzz/seeds/d88ts")
  # The disks of the other file systems, for the targets that go through the table.
  [ "$target" = info ] || [ "$target" = d88extract ] && inputs+=("$root/tools/fuzz/seeds/filesys")
  # d88conv's conversions read D88 images first: d88info's seeds are theirs.
  [ "$target" = convert ] && inputs=("$root/tools/fuzz/seeds/info")
  [ -d "tools/fuzz/findings/$target" ] && inputs+=("$root/tools/fuzz/findings/$target")
  # With several workers each job writes fuzz-N.log in the working directory.
  if (cd "$logs" && "$root/build-fuzz/bin/fuzz_$target" "${flags[@]}" "$corpus" "${inputs[@]}" \
        >"$logs/main.log" 2>&1); then
    runs=$(cat "$logs"/*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')
    perWorker=$(awk -v r="$runs" -v w="$workers" -v s="$seconds" 'BEGIN { printf "%d", r / w / s }')
    echo "fuzz_$target: $runs executions in $seconds s on $workers worker(s), $perWorker a second per worker, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz_$target: FINDING; the logs' ends ($logs):"
    tail -n 40 "$logs"/*.log
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
