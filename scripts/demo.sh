#!/usr/bin/env bash
# Builds d88lsn (in build-demo/) and runs it on the bundled sample image in a fresh directory.
# Installs what that build needs when it is missing (Debian), and nothing else: a compiler, CMake,
# make, the JSON and CLI11 headers, and zlib and OpenSSL's libcrypto, which configuring the
# project asks for (d88extract's checksums).
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '==> %s\n' "$*"; }

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -f /usr/include/openssl/sha.h ] || need+=(libssl-dev)
. scripts/install.sh
[ ${#need[@]} -eq 0 ] || install_packages "${need[@]}"

step "configuring build-demo/"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD88TOOLS_BUILD_TESTS=OFF \
  -DD88TOOLS_BUILD_BENCHMARKS=OFF >/dev/null
step "building d88lsn"
cmake --build build-demo --target d88lsn -j"$(nproc)"
repo=$(pwd)
out=$(mktemp -d)
step "running d88lsn on samples/sample_lsn.d88 in $out"
(cd "$out" && "$repo/build-demo/bin/d88lsn" "$repo/samples/sample_lsn.d88")
step "files written to $out:"
ls -l "$out"
