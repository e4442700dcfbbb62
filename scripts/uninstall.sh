#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make uninstall`: removes what `make install` wrote to this destination
# (DESTDIR and PREFIX), as its record lists it: a file only while its content
# is what the install wrote, then the folders the install made, when empty.
# What it leaves it says. A destination this build never installed to is
# left as it is.
#   DESTDIR=... uninstall.sh BUILD PREFIX
set -euo pipefail
build=${1:?usage: uninstall.sh BUILD PREFIX}
prefix=${2:?usage: uninstall.sh BUILD PREFIX}
destdir=${DESTDIR:-}
key=$(printf '%s' "$destdir$prefix" | sha256sum | cut -c1-16)
record="$build/install-records/$key"
if [ ! -f "$record" ]; then
  echo "Nothing to uninstall: this build never installed under $destdir$prefix (see $build/install-records)."
  exit 0
fi
removed=0
left=0
while IFS=$'\t' read -r kind sum path; do
  [ "$kind" = file ] || continue
  if [ ! -e "$path" ] && [ ! -L "$path" ]; then continue; fi
  if [ "$(sha256sum "$path" | cut -d' ' -f1)" = "$sum" ]; then
    rm -f "$path"
    removed=$((removed + 1))
  else
    echo "Left $path: it changed since it was installed."
    left=$((left + 1))
  fi
done <"$record"
# The install's folders, deepest first, while they are empty.
grep $'^folder\t' "$record" | cut -f3 | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2 |
  while read -r folder; do
    [ -d "$folder" ] || continue
    if ! rmdir "$folder" 2>/dev/null; then echo "Left $folder: it holds files the install did not write."; fi
  done
rm -f "$record"
echo "Removed $removed files from $destdir$prefix${left:+; left $left changed ones}."
