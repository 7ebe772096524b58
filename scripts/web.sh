#!/usr/bin/env bash
# Builds the browser page into build-web/page and tests it in headless Chromium against the
# native programs (built into build/ when missing). With --serve, builds it and serves it on
# 127.0.0.1 (port $PORT, 8088 by default) for a person to open.
set -euo pipefail
cd "$(dirname "$0")/.."
serve=0
case "${1:-}" in
  --serve) serve=1 ;;
  "") ;;
  *) echo "usage: scripts/web.sh [--serve]" >&2; exit 2 ;;
esac

. scripts/setup.sh
need=()
command -v em++ >/dev/null 2>&1 || need+=(emscripten)
# emscripten's JavaScript optimiser needs acorn; the machine's node may not be Debian's, which
# finds it on its own.
[ -d /usr/share/nodejs/acorn ] || need+=(node-acorn)
command -v node >/dev/null 2>&1 || need+=(nodejs)
# Serving needs no more than the build; the tests also want the browser, npm for their driver and
# python3 for a second zip reader.
if [ "$serve" = 0 ]; then
  command -v npm >/dev/null 2>&1 || need+=(npm)
  command -v python3 >/dev/null 2>&1 || need+=(python3)
  command -v chromium >/dev/null 2>&1 || need+=(chromium)
  command -v chromedriver >/dev/null 2>&1 || need+=(chromium-driver)
fi
[ ${#need[@]} -eq 0 ] || install_packages --no-install-recommends "${need[@]}"
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

emcmake cmake -S web -B build-web -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-web -j"$(nproc)"

if [ "$serve" = 1 ]; then
  exec node web/test/serve.mjs build-web/page "${PORT:-8088}"
fi

# The test's browser driver, as the lockfile pins it.
npm_dir=build-web/npm
mkdir -p "$npm_dir"
if ! cmp -s web/package-lock.json "$npm_dir/package-lock.json" || [ ! -d "$npm_dir/node_modules" ]; then
  cp web/package.json web/package-lock.json "$npm_dir/"
  (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The programs the page is compared with, and the maker of the hostile and large inputs.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j"$(nproc)" --target d88lsn d88ts d88info d88conv KVZ_Cutter make_bench_inputs

D88TOOLS_SOURCE_DIR="$PWD" D88TOOLS_PAGE_DIR="$PWD/build-web/page" D88TOOLS_PROGRAM_DIR="$PWD/build" \
  D88TOOLS_NPM_DIR="$PWD/$npm_dir" \
  node --test web/test/page.test.mjs
