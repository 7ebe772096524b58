#!/usr/bin/env bash
# Fails when a manual page gives any warning: from groff with every warning on, from man as
# lintian runs it, and from mandoc's linter down to its style level (an input line over 80
# bytes, for one), which the setup scripts install.
set -uo pipefail
page=$1
messages=$(
  groff -k -ww -z -man -Tutf8 "$page" 2>&1
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null
  mandoc -T lint -W style "$page" 2>&1
)
if [ -n "$messages" ]; then
  printf '%s\n' "$messages"
  exit 1
fi
