#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make install`: installs the build under PREFIX (DESTDIR put in front) and
# records what it wrote there, so that `make uninstall` removes exactly that.
# Each destination (DESTDIR and PREFIX) has a record of its own in
# BUILD/install-records: every file with its SHA-256, and every folder the
# install made (folders that were there before are not the install's).
#   DESTDIR=... install.sh BUILD PREFIX
set -euo pipefail
build=${1:?usage: install.sh BUILD PREFIX}
prefix=${2:?usage: install.sh BUILD PREFIX}
destdir=${DESTDIR:-}
case "$prefix" in /*) ;; *) echo "install: PREFIX must be an absolute path: $prefix" >&2; exit 2 ;; esac

# What the install will write: a dry run into a staging folder.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
mapfile -t files < <(cd "$stage" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\.||' | sort)

# The folders that are not there yet: the install makes them.
made=()
for file in "${files[@]}"; do
  folder=$(dirname "$destdir$file")
  while [ ! -e "$folder" ] && [ "$folder" != / ] && [ "$folder" != . ]; do
    made+=("$folder")
    folder=$(dirname "$folder")
  done
done

DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix"

records="$build/install-records"
mkdir -p "$records"
key=$(printf '%s' "$destdir$prefix" | sha256sum | cut -c1-16)
record="$records/$key"
{
  printf 'destination\t%s\t%s\n' "$destdir" "$prefix"
  for file in "${files[@]}"; do
    sum=$(sha256sum "$destdir$file" | cut -d' ' -f1)
    printf 'file\t%s\t%s\n' "$sum" "$destdir$file"
  done
  if [ ${#made[@]} -gt 0 ]; then
    printf '%s\n' "${made[@]}" | sort -u | while read -r folder; do printf 'folder\t-\t%s\n' "$folder"; done
  fi
} >"$record.new"
# An earlier install to the same place keeps the folders it made.
if [ -f "$record" ]; then grep $'^folder\t' "$record" >>"$record.new" || true; fi
sort -u -o "$record.new" "$record.new"
mv "$record.new" "$record"
echo "Installed under $destdir$prefix; 'make uninstall' with the same PREFIX and DESTDIR removes it."
