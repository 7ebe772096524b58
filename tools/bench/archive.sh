#!/usr/bin/env bash
# d88extract on a generated archive of images (both layouts, mixed images, about 10% damaged),
# against the shell loop a user writes today (d88info's guess, then d88lsn and/or d88ts with
# -C --per-disk, one image a process, xargs -P N) and against cp -r of the tree it made, N = the
# machine's processors, in turn in the same run. Prints medians, the median of the per-round
# ratios, peak memory, and whether -j 1 and -j N give the same tree and JSON.
#   bash tools/bench/archive.sh [--kind=fs] [IMAGES] [REPETITIONS]
# (default 2000 and 5; one more round warms up). --kind=fs: an archive of FAT12 (PC-98 2HD and
# 2DD 720 KB) and N88-BASIC 2D disks in place of LSN and track/sector ones, against cp -r only:
# d88lsn and d88ts read neither. JOBS=N sets N.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/setup.sh
export LC_ALL=C
kind=layouts
case ${1:-} in
  --kind=fs) kind=fs; shift ;;
  --kind=layouts) shift ;;
  --kind=*) echo "archive.sh: unknown kind ${1#--kind=} (layouts or fs)" >&2; exit 2 ;;
esac
images=${1:-2000}
reps=${2:-5}
jobs=${JOBS:-$(nproc)}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DD88TOOLS_BUILD_TESTS=OFF \
  -DD88TOOLS_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
bin=$PWD/$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/d88tools-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ "$kind" = fs ]; then
  "$bin/make_bench_inputs" archive-fs "$images" "$work/archive"
else
  "$bin/make_bench_inputs" archive "$images" "$work/archive"
fi

# The loop's body for one image: the folder d88extract would give it, d88info's guess of its
# disks, then each extractor that a disk asks for.
cat >"$work/one.sh" <<'SCRIPT'
image=$1
relative=${image#$ARCHIVE/}
out=$OUT/${relative%.*}
report=$("$BIN/d88info" "$image" 2>/dev/null) || exit 0
case $report in *"run d88lsn"*) "$BIN/d88lsn" -C "$out" --per-disk "$image" >/dev/null 2>&1 ;; esac
case $report in *"run d88ts"*) "$BIN/d88ts" -C "$out" --per-disk "$image" >/dev/null 2>&1 ;; esac
exit 0
SCRIPT
export ARCHIVE=$work/archive BIN=$bin

# seconds CMD...: runs CMD, prints its wall time.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

extract() { "$bin/d88extract" -j "$jobs" -C "$work/out" "$work/archive"; }
loop() {
  find "$work/archive" -type f \( -iname '*.d88' -o -iname '*.d77' \) -print0 |
    OUT=$work/loop xargs -0 -P "$jobs" -n 1 bash "$work/one.sh"
}
copy() { cp -r "$work/out" "$work/copy"; }

: >"$work/times"
for ((round = 0; round <= reps; round++)); do
  rm -rf "$work/out" "$work/loop" "$work/copy"
  a=$(seconds extract)
  b=0
  [ "$kind" = fs ] || b=$(seconds loop)
  c=$(seconds copy)
  [ "$round" -gt 0 ] && echo "$a $b $c" >>"$work/times"
done

# The same files, name and bytes (d88extract also gives a disk with no file an empty folder).
filesOf() { (cd "$1" && find . -type f -exec cksum {} + | sort -k3); }
sameAsLoop=no
if [ "$kind" != fs ] && cmp -s <(filesOf "$work/out") <(filesOf "$work/loop"); then sameAsLoop=yes; fi
inputBytes=$(du -sb "$work/archive" | cut -f1)
largest=$(find "$work/archive" -type f -printf '%s\n' | sort -n | tail -1)
outFiles=$(find "$work/out" -type f | wc -l)
loopFiles=0
[ "$kind" = fs ] || loopFiles=$(find "$work/loop" -type f | wc -l)
te=$(cut -d' ' -f1 "$work/times" | median)
tl=$(cut -d' ' -f2 "$work/times" | median)
tc=$(cut -d' ' -f3 "$work/times" | median)
rl=$(awk '{ print ($2 > 0 ? $1 / $2 : 0) }' "$work/times" | median)
rc=$(awk '{ print $1 / $3 }' "$work/times" | median)

# Peak memory of one run, and the tree and JSON of -j 1 against -j N.
rm -rf "$work/out"
/usr/bin/time -v -o "$work/time-v" "$bin/d88extract" -j "$jobs" --json -C "$work/out" "$work/archive" \
  >"$work/many.jsonl" 2>/dev/null || true
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time-v")
rm -rf "$work/one"
"$bin/d88extract" -j 1 --json -C "$work/one" "$work/archive" >"$work/one.jsonl" 2>/dev/null || true
sed "s|$work/one/|$work/out/|g" "$work/one.jsonl" | sort >"$work/one.sorted"
sort "$work/many.jsonl" >"$work/many.sorted"
same=no
# The records each folder keeps name the folder they were written for; the JSON compares them.
if diff -r --exclude=.records.d88extract "$work/one" "$work/out" >/dev/null &&
   cmp -s "$work/one.sorted" "$work/many.sorted"; then same=yes; fi
inOrder=no
if cmp -s <(sed "s|$work/one/|$work/out/|g" "$work/one.jsonl") "$work/many.jsonl"; then inOrder=yes; fi

echo "$images images of the $kind kind ($((inputBytes / 1048576)) MiB, largest $((largest / 1024)) KiB), N = $jobs, $reps rounds;"
if [ "$kind" = fs ]; then
  echo "d88extract wrote $outFiles files. Times are medians in seconds; a ratio is the"
else
  echo "d88extract wrote $outFiles files, the loop $loopFiles (the same files: $sameAsLoop). Times are medians in seconds; a ratio is the"
fi
echo "median of d88extract / baseline per round."
echo
echo "| baseline | d88extract s | baseline s | ratio | target |"
echo "| --- | ---: | ---: | ---: | ---: |"
[ "$kind" = fs ] ||
  printf '| find | xargs -P %d: d88info, then d88lsn / d88ts -C --per-disk | %.3f | %.3f | %.2f | at most 0.5 |\n' \
    "$jobs" "$te" "$tl" "$rl"
printf '| cp -r of the tree d88extract made | %.3f | %.3f | %.2f | at most 2 |\n' "$te" "$tc" "$rc"
echo
limit=$((64 * 1024 + jobs * largest / 1024))
awk -v p="$peak" -v l="$limit" 'BEGIN { printf "peak memory %.1f MiB, limit 64 MiB + N x largest image = %.1f MiB\n", p / 1024, l / 1024 }'
echo "-j 1 and -j $jobs: same tree and same JSON after sorting: $same; same JSON in the same order: $inOrder"
