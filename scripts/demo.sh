#!/usr/bin/env bash
# Builds the programs and runs d88lsn on the bundled sample image in a fresh directory.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
repo=$(pwd)
out=$(mktemp -d)
(cd "$out" && "$repo/build/extract/d88lsn" "$repo/samples/sample_lsn.d88")
echo "files written to $out:"
ls -l "$out"
