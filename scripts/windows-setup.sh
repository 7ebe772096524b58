#!/usr/bin/env bash
# Installs what the Windows build and its wine run need when it is missing (Debian), and
# prepares the wine prefix once. Sourced by scripts/windows.sh.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

need=()
command -v i686-w64-mingw32-g++ >/dev/null 2>&1 || need+=(g++-mingw-w64-i686)
command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64)
# zlib for d88extract's CRC-32, linked into the .exe (SHA-1 comes from Windows' own CNG).
{ [ -f /usr/i686-w64-mingw32/lib/libz.a ] && [ -f /usr/x86_64-w64-mingw32/lib/libz.a ]; } || need+=(libz-mingw-w64-dev)
# The programs are 32-bit: wine runs them with wine32 from the i386 architecture.
{ command -v wine && [ -x /usr/lib/wine/wine ] && [ -x /usr/lib/wine/wine64 ]; } >/dev/null 2>&1 || need+=(wine wine64 wine32:i386)
command -v locale-gen >/dev/null 2>&1 || need+=(locales)
if [ ${#need[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  . "$(dirname "${BASH_SOURCE[0]}")/install.sh"
  install_packages --no-install-recommends "${need[@]}"
fi

# A Japanese locale makes wine use code page 932 as the ANSI code page.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
  $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi

export WINEDEBUG=-all
export WINEARCH=win64
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-d88tools}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Made once and reused by every later run; no desktop, and no offer to install the .NET and
  # HTML engines, which the programs do not use.
  DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=ja_JP.UTF-8 wineboot --init >/dev/null 2>&1 </dev/null
  wineserver -w
fi
