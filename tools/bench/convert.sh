#!/usr/bin/env bash
# d88conv against cp of the same bytes, in turn in the same run: raw -> D88 and D88 -> raw of a
# 1.44 MB image, and a D88 of 64 such disks copied and split. Prints the ratios of total times
# over REPETITIONS runs each, peak memory against input + output + 16 MiB, and the time on
# hostile images (tracks of empty sector headers) of one size and of twice it, which a linear
# conversion keeps near 2.
#   bash tools/bench/convert.sh [REPETITIONS]     (default 50)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/setup.sh
export LC_ALL=C
reps=${1:-50}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DD88TOOLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target d88conv >/dev/null
conv=$PWD/$build/bin/d88conv
work=$(mktemp -d "${TMPDIR:-/tmp}/d88tools-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 1474560 /dev/urandom >disk.img
"$conv" disk.img disk.d88
inputs=()
for k in $(seq 1 64); do
  head -c 1474560 /dev/urandom >"in$k.img"
  inputs+=("in$k.img")
done
"$conv" "${inputs[@]}" many.d88

# total CMD...: wall seconds of reps runs of CMD.
total() {
  local start=$EPOCHREALTIME
  for ((i = 0; i < reps; i++)); do "$@" >/dev/null 2>&1; done
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
compare() {  # compare LABEL OUTPUT-OF-CP -- CONV-ARGS... : d88conv against cp of the bytes it writes
  local label=$1 source=$2; shift 2
  total "$conv" "$@" >/dev/null  # warm up
  local a b
  a=$(total "$conv" "$@")
  b=$(total cp "$source" copy.out)
  echo "$label: d88conv ${a}s, cp ${b}s for $reps runs: ratio $(ratio "$a" "$b")"
}
compare "raw -> D88 (1.44 MB)" disk.d88 disk.img out.d88
compare "D88 -> raw (1.44 MB)" disk.img disk.d88 out.img
compare "D88 -> D88, 64 disks" many.d88 many.d88 copy.d88

# peak LABEL INPUT-BYTES OUTPUT-BYTES ARGS...: peak memory against the bound.
peak() {
  local label=$1 input=$2 output=$3; shift 3
  local kib
  kib=$(/usr/bin/time -f %M "$conv" "$@" 2>&1 >/dev/null | tail -n 1)
  local bound=$(((input + output) / 1024 + 16384))
  echo "$label: peak ${kib} KiB, bound (input + output + 16 MiB) ${bound} KiB: ratio $(ratio "$kib" "$bound")"
}
manySize=$(stat -c %s many.d88)
peak "memory, D88 -> D88 of 64 disks" "$manySize" "$manySize" --name=COPY many.d88 edited.d88
peak "memory, 64 disks -> raw files" "$manySize" $((64 * 1474560)) many.d88 split.img

# A hostile image: every track of every disk a chain of empty sector headers (count 255, data
# size 0), DISKS disks of them.
hostile() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
disks, path = int(sys.argv[1]), sys.argv[2]
out = bytearray()
for d in range(disks):
    tracks = bytearray()
    table = []
    for t in range(164):
        table.append(0x2B0 + len(tracks))
        for r in range(255):
            tracks += bytes([t // 2, t % 2, r + 1, 1]) + struct.pack('<H', 255) + bytes(8) + struct.pack('<H', 0)
    header = bytearray(0x2B0)
    header[0x1B] = 0x10
    struct.pack_into('<I', header, 0x1C, 0x2B0 + len(tracks))
    for t, offset in enumerate(table):
        struct.pack_into('<I', header, 0x20 + 4 * t, offset)
    out += header + tracks
open(path, 'wb').write(out)
PY
}
hostile 16 hostile1.d88
hostile 32 hostile2.d88
a=$(total "$conv" --lossy hostile1.d88 h1.img)
b=$(total "$conv" --lossy hostile2.d88 h2.img)
echo "hostile D88 -> raw: $(stat -c %s hostile1.d88) bytes ${a}s, twice the bytes ${b}s: ratio $(ratio "$b" "$a") (linear: 2)"
a=$(total "$conv" --name=X hostile1.d88 h1.d88)
b=$(total "$conv" --name=X hostile2.d88 h2.d88)
echo "hostile D88 -> D88: ${a}s, twice the bytes ${b}s: ratio $(ratio "$b" "$a") (linear: 2)"
