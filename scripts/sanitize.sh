#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer + UndefinedBehaviorSanitizer (the asan
# preset, in build-asan/) and runs it; any report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"
