#!/usr/bin/env bash
# install_packages [APT-OPTION...] PACKAGE...: installs Debian packages with apt-get, as root or
# through sudo, and says so first. Sourced by the scripts that install what they miss.
install_packages() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local word
  printf '==> installing'
  for word in "$@"; do [[ $word == -* ]] || printf ' %s' "$word"; done
  printf '\n'
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "$@"
}
