#!/usr/bin/env bash
# Builds everything and runs the whole test suite (the run against the Windows build: windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build -LE windows --output-on-failure -j"$(nproc)"
