#!/usr/bin/env bash
# A program holds no code of other libraries: none of the functions that their archives define
# (their own, not the inline ones that every user of a header gets) is in it.
#   links_nothing_of.sh PROGRAM ARCHIVE...
set -euo pipefail
program=$1
shift
defined=$(nm --defined-only "$program" | awk '$2 == "T" { print $3 }' | sort -u)
if [ -z "$defined" ]; then
  echo "$(basename "$program") has no symbol table to check"
  exit 1
fi
status=0
for archive in "$@"; do
  # An archive that cannot be read, or defines nothing, would share nothing: it fails the check.
  functions=$(nm --defined-only "$archive" | awk '$2 == "T" { print $3 }' | sort -u)
  if [ -z "$functions" ]; then
    echo "$(basename "$archive") defines no function to look for"
    status=1
    continue
  fi
  shared=$(comm -12 <(echo "$defined") <(echo "$functions"))
  if [ -n "$shared" ]; then
    echo "$(basename "$program") holds code of $(basename "$archive"):" $shared
    status=1
  fi
done
exit $status
