#!/usr/bin/env bash
# End-to-end benchmarks. Each program runs beside GNU split doing the same I/O (the same input
# read, as many files written of the same average size), in turn, each in a fresh directory.
# Prints the median time of each, the median of the per-pair ratios and each peak memory.
#   bash tools/bench/end_to_end.sh [REPETITIONS]      (default 7; one more warm-up pair is not counted)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/setup.sh
export LC_ALL=C
reps=${1:-7}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DD88TOOLS_BUILD_TESTS=OFF \
  -DD88TOOLS_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/d88tools-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
run="$work/run"

# fresh: an empty run directory holding a hard link to the input, so that programs that
# write beside their input write there.
fresh() {
  rm -rf "$run"
  mkdir "$run"
  ln "$1" "$run/$(basename "$1")"
}

# timed FILE CMD...: runs CMD in the run directory; appends "seconds peak-KiB" to FILE.
timed() {
  local out=$1
  shift
  local start=$EPOCHREALTIME
  (cd "$run" && /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null)
  local end=$EPOCHREALTIME
  echo "$start $end $(cat "$work/peak")" | awk '{ printf "%.6f %d\n", $2 - $1, $3 }' >>"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare LABEL INPUT TARGET PEAK-LIMIT-KiB CMD...: CMD (whose last word is the input's name)
# against split into as many files as CMD leaves in the run directory.
compare() {
  local label=$1 input=$2 target=$3 limit=$4
  shift 4
  fresh "$input"
  timed "$work/warm" "$@"
  local files bytes piece
  files=$(($(ls "$run" | wc -l) - 1))
  bytes=$(stat -c %s "$input")
  piece=$(((bytes + files - 1) / files))
  local name
  name=$(basename "$input")
  fresh "$input"
  timed "$work/warm" split -b "$piece" -a 6 "$name" part_
  local splitFiles=$(($(ls "$run" | wc -l) - 1))
  : >"$work/a"
  : >"$work/b"
  for ((i = 0; i < reps; i++)); do
    fresh "$input"
    timed "$work/a" "$@"
    fresh "$input"
    timed "$work/b" split -b "$piece" -a 6 "$name" part_
  done
  rm -rf "$run"
  local ta tb ratio peak splitPeak
  ta=$(cut -d' ' -f1 "$work/a" | median)
  tb=$(cut -d' ' -f1 "$work/b" | median)
  ratio=$(paste -d' ' "$work/a" "$work/b" | awk '{ print $1 / $3 }' | median)
  peak=$(cut -d' ' -f2 "$work/a" | sort -n | tail -1)
  splitPeak=$(cut -d' ' -f2 "$work/b" | sort -n | tail -1)
  awk -v label="$label" -v files="$files" -v splitFiles="$splitFiles" -v ta="$ta" -v tb="$tb" \
    -v ratio="$ratio" -v target="$target" -v peak="$peak" -v limit="$limit" -v splitPeak="$splitPeak" \
    'BEGIN { printf "| %s | %d | %d | %.3f | %.3f | %.2f | %s | %.1f | %.1f | %.1f |\n", label, files,
             splitFiles, ta, tb, ratio, target, peak / 1024, limit / 1024, splitPeak / 1024 }'
}

"$build/bin/make_bench_inputs" d88 "$work/full64.d88"
"$build/bin/make_bench_inputs" kvz "$work/big.kvz" >/dev/null
kvzBytes=$(stat -c %s "$work/big.kvz")

echo "$reps repetitions; times are medians in seconds, ratio = median of program / split per pair."
echo
echo "| run | files | split files | program s | split s | ratio | target | peak MiB | peak limit MiB | split peak MiB |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
# d88lsn holds the image it reads and at most 8 MiB beside it.
imageBytes=$(stat -c %s "$work/full64.d88")
compare "d88lsn, 64 full disks ($((imageBytes / 1048576)) MiB)" \
  "$work/full64.d88" 0.75 $((8 * 1024 + imageBytes / 1024)) "$PWD/$build/bin/d88lsn" full64.d88
# KVZ_Cutter holds a window of the container and a copy buffer, whatever its size.
compare "KVZ_Cutter, $((kvzBytes / 1048576)) MiB container" \
  "$work/big.kvz" 0.8 $((32 * 1024)) "$PWD/$build/bin/KVZ_Cutter" big.kvz

# KVZ_Cutter's peak memory whatever the container's size: the 511 MiB container above and a
# sparse one of 1.9 GB, natively and, when it is built (scripts/windows.sh), the 32-bit Windows
# program under wine, whose peak includes wine's own.
"$build/bin/make_bench_inputs" sparse-kvz "$work/huge.kvz"
peakMiB() {
  fresh "$1"
  (cd "$run" && /usr/bin/time -f %M -o "$work/peak" "${@:2}" "$(basename "$1")" >/dev/null)
  rm -rf "$run"
  awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
}
echo
echo "| KVZ_Cutter | peak MiB, $((kvzBytes / 1048576)) MiB container | peak MiB, 1.9 GB sparse container | limit MiB |"
echo "| --- | ---: | ---: | ---: |"
native=("$PWD/$build/bin/KVZ_Cutter")
echo "| Linux | $(peakMiB "$work/big.kvz" "${native[@]}") | $(peakMiB "$work/huge.kvz" "${native[@]}") | 32 |"
if [ -x build-win32/bin/KVZ_Cutter.exe ] && command -v wine >/dev/null; then
  windows=(env WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-d88tools}" LC_ALL=ja_JP.UTF-8
    wine "$PWD/build-win32/bin/KVZ_Cutter.exe")
  echo "| 32-bit Windows build, wine | $(peakMiB "$work/big.kvz" "${windows[@]}") | $(peakMiB "$work/huge.kvz" "${windows[@]}") | 32 |"
fi
