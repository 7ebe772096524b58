#!/usr/bin/env bash
# Builds the Windows programs (32-bit and 64-bit) with mingw-w64 and runs the command-line tests
# a second time, against the 32-bit programs under wine in a Japanese locale.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
. scripts/windows-setup.sh
for bits in 32 64; do
  arch=i686
  [ "$bits" = 64 ] && arch=x86_64
  # The toolchain is fixed when a build directory is made.
  toolchain=()
  [ -f "build-win$bits/CMakeCache.txt" ] || toolchain=(--toolchain "cmake/toolchain-$arch-w64-mingw32.cmake")
  cmake -S . -B "build-win$bits" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain[@]}"
  cmake --build "build-win$bits" -j"$(nproc)"
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD88TOOLS_WINDOWS_DIR="$PWD/build-win32/bin"
cmake --build build -j"$(nproc)"
# One wineserver for the whole run: left to itself it exits a moment after its last program,
# and a program started just then loses its connection ("wine client error").
LC_ALL=ja_JP.UTF-8 wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
ctest --test-dir build -L windows --output-on-failure -j"$(nproc)"
