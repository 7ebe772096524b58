#!/usr/bin/env bash
# scripts/install.sh against a stand-in apt-get (and sudo) that record their calls: a held lock
# is waited for, with the time limit handed to apt-get too; any other failure, or the limit
# passed, ends at once with the error.
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
# Fails its first FAIL_UPDATES updates with the message FAIL_TEXT.
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$WORK/calls"
if [[ " $* " == *" update "* ]]; then
  tries=$(grep -c ' update ' "$WORK/calls")
  if [ "$tries" -le "$FAIL_UPDATES" ]; then
    echo "E: $FAIL_TEXT" >&2
    exit 100
  fi
fi
echo "apt-get did $*"
STUB
chmod +x "$work/bin/sudo" "$work/bin/apt-get"

failures=0
expect() {  # expect WHAT WANTED GOT
  if [ "$2" != "$3" ]; then
    printf '%s:\n  wanted: %s\n  got:    %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
run() {  # run LOCK-WAIT FAIL-UPDATES FAIL-TEXT: the status, then the calls
  rm -f "$work/calls"
  (
    export PATH="$work/bin:$PATH" WORK="$work" FAIL_UPDATES=$2 FAIL_TEXT=$3 D88TOOLS_APT_LOCK_WAIT=$1
    . "$script"
    install_packages --no-install-recommends cmake g++ >"$work/out" 2>"$work/err"
  )
  echo "status $?"
  cat "$work/calls"
}
lock='Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)'

expect "a free lock" "status 0
-o DPkg::Lock::Timeout=30 update -q
-o DPkg::Lock::Timeout=30 install -y -q --no-install-recommends cmake g++" "$(run 30 0 "$lock")"
expect "the lists' lock held once, then free" "status 0
-o DPkg::Lock::Timeout=30 update -q
-o DPkg::Lock::Timeout=30 update -q
-o DPkg::Lock::Timeout=30 install -y -q --no-install-recommends cmake g++" "$(run 30 1 "$lock")"
expect "what was waited for is said" "==> installing cmake g++
==> waiting for the package manager's lock
apt-get did -o DPkg::Lock::Timeout=30 update -q
apt-get did -o DPkg::Lock::Timeout=30 install -y -q --no-install-recommends cmake g++" "$(cat "$work/out")"
expect "the lock held past the limit" "status 1
-o DPkg::Lock::Timeout=0 update -q" "$(run 0 1 "$lock")"
expect "its error is shown" "E: $lock" "$(cat "$work/err")"
expect "another failure" "status 1
-o DPkg::Lock::Timeout=30 update -q" "$(run 30 1 "Failed to fetch http://deb.debian.org/")"
expect "its error is shown" "E: Failed to fetch http://deb.debian.org/" "$(cat "$work/err")"
[ "$failures" -eq 0 ]
