#!/usr/bin/env bash
# Hostile images beside normal ones of the same size and the same sectors (tools/bench/bench_inputs.h):
# each program runs on both in turn, in a fresh directory. Prints the median of the per-pair time
# ratios hostile / normal; for d88info, whose report has a line per sector, the ratio of the times
# per byte of report; and the peak memory (GNU time's maximum resident size) of each program on
# either image, beside its limit: the image's size + 16 MiB, or twice the image's size + 16 MiB
# where the hostile image's added headers hold fewer than 128 data bytes.
#   bash tools/bench/hostile.sh [REPETITIONS]      (default 5; one more warm-up pair is not counted)
#   HOSTILE_PROGRAMS=DIR bash tools/bench/hostile.sh   the programs of DIR (another build's bin/)
#                                                  on the images of this one
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/setup.sh
export LC_ALL=C
reps=${1:-5}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DD88TOOLS_BUILD_TESTS=OFF \
  -DD88TOOLS_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/d88tools-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
run="$work/run"

# once FILE CMD...: runs CMD in a fresh run directory; appends "seconds report-bytes peak-KiB" to
# FILE. The notes (the copies' files replace one another) go to a file as well, not the terminal.
once() {
  local out=$1
  shift
  rm -rf "$run"
  mkdir "$run"
  local start=$EPOCHREALTIME
  (cd "$run" && /usr/bin/time -f %M -o "$work/peak" "$@" >"$work/report" 2>"$work/notes")
  local end=$EPOCHREALTIME
  echo "$start $end $(stat -c %s "$work/report") $(cat "$work/peak")" |
    awk '{ printf "%.6f %d %d\n", $2 - $1, $3, $4 }' >>"$out"
}

# peak FILE: the largest peak of the runs in FILE, in MiB.
peak() { awk '$3 > m { m = $3 } END { printf "%.1f", m / 1024 }' "$1"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair LABEL PROGRAM HOSTILE NORMAL PER-BYTE [IMAGES-IN-LIMIT]
pair() {
  local label=$1 program=$2 hostile=$3 normal=$4 perByte=$5 images=${6:-1}
  : >"$work/h"
  : >"$work/n"
  once /dev/null "$program" "$hostile"
  once /dev/null "$program" "$normal"
  for ((i = 0; i < reps; i++)); do
    once "$work/h" "$program" "$hostile"
    once "$work/n" "$program" "$normal"
  done
  local th tn ratio
  th=$(cut -d' ' -f1 "$work/h" | median)
  tn=$(cut -d' ' -f1 "$work/n" | median)
  if [ "$perByte" = 1 ]; then
    ratio=$(paste -d' ' "$work/h" "$work/n" | awk '{ print ($1 / ($2 > 0 ? $2 : 1)) / ($4 / ($5 > 0 ? $5 : 1)) }' | median)
  else
    ratio=$(paste -d' ' "$work/h" "$work/n" | awk '{ print $1 / $4 }' | median)
  fi
  local limit=$((images * $(stat -c %s "$hostile") / 1048576 + 16))
  printf "| %s | %s | %.3f | %.3f | %.2f | 5 | %s | %s | %d |\n" "$(basename "$program")" "$label" "$th" "$tn" \
    "$ratio" "$(peak "$work/h")" "$(peak "$work/n")" "$limit"
}

make="$build/bin/make_bench_inputs"
for layout in lsn ts; do
  for kind in normal padded shared empty staggered; do "$make" hostile "$layout" "$kind" 1 "$work/$layout-$kind.d88"; done
  for kind in normal shared padded-short staggered-short padded staggered distinct; do
    "$make" hostile "$layout" "$kind" 64 "$work/$layout-$kind-64.d88"
  done
  for kind in padded128 distinct128 alternating128; do "$make" hostile "$layout" "$kind" 8 "$work/$layout-$kind-8.d88"; done
  for kind in padded128 distinct128; do "$make" hostile "$layout" "$kind" 13 "$work/$layout-$kind-13.d88"; done
  for kind in nested padded-nested; do "$make" hostile "$layout" "$kind" 8 "$work/$layout-$kind-8.d88"; done
  for kind in alternating wide padded-wide; do "$make" hostile "$layout" "$kind" 64 "$work/$layout-$kind-64.d88"; done
done
programs=${HOSTILE_PROGRAMS:-$PWD/$build/bin}

echo "$reps repetitions; times are medians in seconds; ratio = median of hostile / normal per pair"
echo "(d88info: per byte of report); peaks are the largest of the runs, in MiB; peak limit = image + 16 MiB,"
echo "or 2 x image + 16 MiB where the added headers hold fewer than 128 data bytes."
echo
echo "| program | hostile image | hostile s | normal s | ratio | limit | hostile peak | normal peak | peak limit |"
echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for layout in lsn ts; do
  extractor="$programs/d88$layout"
  size() { echo "$(($(stat -c %s "$1") / 1024)) KiB"; }
  for program in "$extractor" "$programs/d88info"; do
    perByte=0
    [ "$(basename "$program")" = d88info ] && perByte=1
    pair "$layout: one chain for all tracks ($(size "$work/$layout-shared.d88"))" "$program" \
      "$work/$layout-shared.d88" "$work/$layout-normal.d88" "$perByte"
    pair "$layout: 0xFFFF counts, empty headers first ($(size "$work/$layout-empty.d88"))" "$program" \
      "$work/$layout-empty.d88" "$work/$layout-padded.d88" "$perByte" 2
    pair "$layout: 64 disks of one chain ($(size "$work/$layout-shared-64.d88"))" "$program" \
      "$work/$layout-shared-64.d88" "$work/$layout-normal-64.d88" "$perByte"
    pair "$layout: each track further on one chain ($(size "$work/$layout-staggered.d88"))" "$program" \
      "$work/$layout-staggered.d88" "$work/$layout-padded.d88" "$perByte" 2
    pair "$layout: 64 disks, each track further on ($(size "$work/$layout-staggered-short-64.d88"))" "$program" \
      "$work/$layout-staggered-short-64.d88" "$work/$layout-padded-short-64.d88" "$perByte" 2
    pair "$layout: 64 disks, each track further on, long chains ($(size "$work/$layout-staggered-64.d88"))" "$program" \
      "$work/$layout-staggered-64.d88" "$work/$layout-padded-64.d88" "$perByte" 2
    pair "$layout: 64 disks, each track further on, long chains of distinct IDs ($(size "$work/$layout-distinct-64.d88"))" \
      "$program" "$work/$layout-distinct-64.d88" "$work/$layout-padded-64.d88" "$perByte" 2
    pair "$layout: 64 disks, each track further on, long chains of two IDs by turns ($(size "$work/$layout-alternating-64.d88"))" \
      "$program" "$work/$layout-alternating-64.d88" "$work/$layout-padded-64.d88" "$perByte" 2
    pair "$layout: 64 disks, tracks of 256 sectors, their own last ($(size "$work/$layout-wide-64.d88"))" \
      "$program" "$work/$layout-wide-64.d88" "$work/$layout-padded-wide-64.d88" "$perByte" 2
    pair "$layout: 8 disks, long chains of distinct IDs, 128 data bytes each ($(size "$work/$layout-distinct128-8.d88"))" \
      "$program" "$work/$layout-distinct128-8.d88" "$work/$layout-padded128-8.d88" "$perByte"
    pair "$layout: 8 disks, long chains of two IDs by turns, 128 data bytes each ($(size "$work/$layout-alternating128-8.d88"))" \
      "$program" "$work/$layout-alternating128-8.d88" "$work/$layout-padded128-8.d88" "$perByte"
    pair "$layout: 13 disks, long chains of distinct IDs, 128 data bytes each ($(size "$work/$layout-distinct128-13.d88"))" \
      "$program" "$work/$layout-distinct128-13.d88" "$work/$layout-padded128-13.d88" "$perByte"
    pair "$layout: 8 disks, each track's own IDs met again where all walks join, 128 data bytes each ($(size "$work/$layout-nested-8.d88"))" \
      "$program" "$work/$layout-nested-8.d88" "$work/$layout-padded-nested-8.d88" "$perByte"
  done
done
