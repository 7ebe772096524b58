#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian). Sourced by the other scripts;
# scripts/package.sh sets D88TOOLS_PACKAGING=1 first, for the packaging tools as well, and
# scripts/fuzz.sh sets D88TOOLS_FUZZING=1, for clang with libFuzzer.
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
# d88extract's checksums: CRC-32 from zlib, SHA-1 from OpenSSL's libcrypto.
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -f /usr/include/openssl/sha.h ] || need+=(libssl-dev)
# d88info's pictures are checked by a parser and a rasteriser.
command -v xmllint >/dev/null 2>&1 || need+=(libxml2-utils)
command -v rsvg-convert >/dev/null 2>&1 || need+=(librsvg2-bin)
# d88conv's tests and the image formats' check their images against independent tools: MAME's floptool and mtools.
command -v floptool >/dev/null 2>&1 || need+=(mame-tools)
# For bench/: Google Benchmark, and GNU time for peak memory in the end-to-end script.
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -x /usr/bin/time ] || need+=(time)
# The FAT12 tests read images that mtools and dosfstools write.
command -v mformat >/dev/null 2>&1 || need+=(mtools)
command -v mkfs.fat >/dev/null 2>&1 || [ -x /usr/sbin/mkfs.fat ] || [ -x /sbin/mkfs.fat ] || need+=(dosfstools)
# The manual-page checks.
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v man >/dev/null 2>&1 || need+=(man-db)
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
# The CP/M tests read images that cpmtools writes.
command -v mkfs.cpm >/dev/null 2>&1 && command -v cpmcp >/dev/null 2>&1 || need+=(cpmtools)
if [ "${D88TOOLS_PACKAGING:-0}" = 1 ]; then
  command -v gzip >/dev/null 2>&1 || need+=(gzip)
  command -v file >/dev/null 2>&1 || need+=(file)
  command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
  command -v lintian >/dev/null 2>&1 || need+=(lintian)
fi
if [ "${D88TOOLS_FUZZING:-0}" = 1 ] &&
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null >/dev/null 2>&1; then
  need+=(clang libclang-rt-dev)
fi
. "$(dirname "${BASH_SOURCE[0]}")/install.sh"
[ ${#need[@]} -eq 0 ] || install_packages "${need[@]}"
