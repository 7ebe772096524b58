#!/usr/bin/env bash
# install_packages [APT-OPTION...] PACKAGE...: installs Debian packages with apt-get, as root or
# through sudo, and says so first. Sourced by the scripts that install what they miss.
#
# Another installation (a fresh machine's own updates, say) may hold the package manager's lock:
# apt-get waits for it up to D88TOOLS_APT_LOCK_WAIT seconds (600 unless set), then goes on.
install_packages() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local wait=${D88TOOLS_APT_LOCK_WAIT:-600}
  local lock=(-o "DPkg::Lock::Timeout=$wait")
  local word
  printf '==> installing'
  for word in "$@"; do [[ $word == -* ]] || printf ' %s' "$word"; done
  printf '\n'
  # The timeout covers dpkg's locks; the lists' lock of an update is waited for here as well.
  local deadline=$((SECONDS + wait)) errors
  until { errors=$($sudo apt-get "${lock[@]}" update -q 2>&1 >&3); } 3>&1; do
    if ! grep -q 'Could not get lock' <<<"$errors" || [ "$SECONDS" -ge "$deadline" ]; then
      printf '%s\n' "$errors" >&2
      return 1
    fi
    echo "==> waiting for the package manager's lock"
    sleep 5
  done
  [ -z "$errors" ] || printf '%s\n' "$errors" >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -q "$@"
}
