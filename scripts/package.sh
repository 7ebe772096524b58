#!/usr/bin/env bash
# Builds the .deb and the .tar.gz from a release build made with Debian's build flags, checks
# what each holds, and runs lintian on the .deb (any error or warning fails).
set -euo pipefail
cd "$(dirname "$0")/.."
D88TOOLS_PACKAGING=1 . scripts/setup.sh
dir=build-package
rm -rf "$dir/_CPack_Packages" "$dir"/*.deb "$dir"/*.tar.gz
# Debian's flags with every hardening option, but no -g: cpack strips the programs, not the
# static library, which would ship its debug information.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DD88TOOLS_BUILD_TESTS=OFF -DD88TOOLS_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
(cd "$dir" && cpack >/dev/null)
deb=$(ls "$dir"/*.deb)
tgz=$(ls "$dir"/*.tar.gz)
echo "built $deb and $tgz"

# Every program with its page, the library with its package files, the documents.
expected="include/d88/d88_image.h include/d88/extract.h cmake/d88/d88Config.cmake libd88.a libextract.a"
for p in d88lsn d88ts d88info d88extract d88conv KVZ_Cutter; do expected="$expected bin/$p man1/$p.1.gz"; done
check() {  # check LISTING-NAME LISTING FILE...
  local name=$1 listing=$2; shift 2
  for file in $expected "$@"; do
    grep -q -- "$file\$" <<<"$listing" || { echo "$name lacks $file" >&2; exit 1; }
  done
}
# The README with every picture it shows, where its link points.
docs=doc/d88tools/README.md
for picture in $(grep -o '!\[[^]]*\]([^)]*)' README.md | sed 's/.*(\(.*\))$/\1/'); do
  docs="$docs doc/d88tools/$picture"
done
debFiles=$(dpkg-deb -c "$deb")
check "$deb" "$debFiles" doc/d88tools/copyright doc/d88tools/changelog.Debian.gz $docs
check "$tgz" "$(tar tzf "$tgz")" doc/d88tools/LICENSE $docs
for p in $(sed -n 's|.*/usr/bin/||p' <<<"$debFiles"); do
  grep -q "man1/$p.1.gz$" <<<"$debFiles" || { echo "$deb: $p has no manual page" >&2; exit 1; }
done
echo "both hold: $expected $docs"

# The library as a user of the archive gets it: a consumer project built against the unpacked tree.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
tar xzf "$tgz" -C "$unpacked"
cmake -S tests/consumer -B "$unpacked/consumer" -DCMAKE_PREFIX_PATH="$(ls -d "$unpacked"/*/)" >/dev/null
cmake --build "$unpacked/consumer" >/dev/null
disks=$("$unpacked/consumer/list_disks" samples/sample_lsn.d88)
grep -qx "SAMPLE DISK 2: GAME        at 20" <<<"$disks" || { echo "list_disks printed: $disks" >&2; exit 1; }
echo "a consumer project builds and runs against the unpacked $tgz"

dpkg-deb -f "$deb"
lintian --tag-display-limit 0 --fail-on error,warning "$deb"
echo "lintian: no error, no warning"

# Windows: a .zip from each Windows build that scripts/windows.sh left here.
zips=0
for win in build-win32 build-win64; do
  [ -f "$win/CMakeCache.txt" ] || continue
  cmake --build "$win" -j"$(nproc)" >/dev/null
  rm -f "$win"/*.zip
  (cd "$win" && cpack >/dev/null)
  zip=$(ls "$win"/*.zip)
  listing=$(cmake -E tar tf "$zip")
  wanted="d88lsn.exe d88ts.exe d88info.exe d88extract.exe d88conv.exe README.txt LICENSE"
  [ -f "$win/bin/KVZ_Cutter.exe" ] && wanted="$wanted KVZ_Cutter.exe"
  for exe in $wanted; do
    case $exe in *.exe) wanted="$wanted ${exe%.exe}.html" ;; esac
  done
  for file in $wanted; do
    grep -q "/$file\$" <<<"$listing" || { echo "$zip lacks $file" >&2; exit 1; }
  done
  # The README is the users' own, not the developers' (which speaks of building, CI, fuzzing),
  # in CR LF; it names every program and manual page beside it.
  ! grep -q '/README.md$' <<<"$listing" || { echo "$zip holds the developers' README.md" >&2; exit 1; }
  unzipped=$(mktemp -d)
  (cd "$unzipped" && cmake -E tar xf "$(realpath "$OLDPWD/$zip")")
  readme=$(ls "$unzipped"/*/README.txt)
  [ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] || { echo "$readme: not every line ends in CR LF" >&2; exit 1; }
  for file in $wanted; do
    case $file in README.txt | LICENSE) ;;
      *) grep -q "$file" "$readme" || { echo "$zip: README.txt does not name $file" >&2; exit 1; } ;;
    esac
  done
  ! grep -qi 'cmake\|fuzz\|build-win' "$readme" || { echo "$zip: README.txt speaks of building" >&2; exit 1; }
  rm -rf "$unzipped"
  echo "built $zip: $wanted"
  zips=$((zips + 1))
done
[ "$zips" -gt 0 ] || echo "no Windows build here (scripts/windows.sh makes one), so no .zip"
