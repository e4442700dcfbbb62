#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The optimised programs on pictures whose rows FFmpeg's converters write
# past (phone, square and odd widths), under glibc's heap checking, which
# sees writes past a buffer that the sanitizers cannot (FFmpeg's libraries
# are not instrumented): each chunk carries a check byte past its end,
# tested when it is freed. kelvra-render exports every such source to the
# Shorts, Square and Full HD canvases; the editor opens a project of them and
# makes their posters and band strips until it is ended.
# (Valgrind does not run these programs on Debian 12: FFmpeg's JPEG XL
# decoder links Highway, whose start-up timer uses an instruction Valgrind
# 3.19 does not know.)
#   memcheck.sh BUILD   (a Release build: build/release)
set -euo pipefail
build=${1:?usage: memcheck.sh BUILD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
sources=""
clips=""
n=0
sep=""
for size in 1080x1920 1080x1080 1000x562 540x960 360x640; do
  ff -f lavfi -i "testsrc2=size=$size:rate=30:duration=0.4" -f lavfi -i "sine=duration=0.4" -c:v libx264 -qp 20 \
     -pix_fmt yuv420p -c:a aac -shortest "$work/$size.mp4"
  sources+="$sep{\"id\": \"s$n\", \"file\": \"$size.mp4\"}"
  clips+="$sep{\"sourceId\": \"s$n\", \"out\": 0.4, \"at\": $n.4}"
  sep=", "
  n=$((n + 1))
done
# One clip of a phone clip stored landscape and turned for display.
ff -i "$work/1080x1920.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/turned.mp4"
sources+=', {"id": "t", "file": "turned.mp4"}'
clips+=', {"sourceId": "t", "out": 0.4, "at": 2.0, "lane": 1, "transforms": {"fullhd": {"scale": 0.4}}}'
cat >"$work/check.pjn" <<JSON
{"schemaVersion": 1, "title": "Memcheck", "sources": [$sources], "clips": [$clips],
 "primaryCanvas": "fullhd", "canvasSizes": ["shorts", "square", "fullhd"], "loudness": "off"}
JSON
mkdir -p "$work/glibc" "$work/valgrind"

export LD_PRELOAD=libc_malloc_debug.so.0 GLIBC_TUNABLES=glibc.malloc.check=3
echo "== kelvra-render under glibc's heap checking"
"$build/kelvra-render" "$work/check.pjn" --canvas open --out "$work/glibc" >/dev/null 2>"$work/render.log" || {
  cat "$work/render.log" >&2
  echo "memcheck: kelvra-render failed" >&2
  exit 1
}

echo "== the editor under glibc's heap checking, making posters and strips"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
"$build/kelvra" "$work/check.pjn" >"$work/editor.log" 2>&1 &
editor=$!
# Until every source's poster is in the cache, at most a minute, then a little longer for the strips.
for _ in $(seq 120); do
  [ "$(find "$work/cache" -name '*.poster' 2>/dev/null | wc -l)" -ge 6 ] && break
  kill -0 "$editor" 2>/dev/null || break
  sleep 0.5
done
sleep 3
kill -TERM "$editor" 2>/dev/null || true
status=0
wait "$editor" || status=$?
# A termination request ends it with 128 + 15; heap damage aborts it (128 + 6).
if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
  cat "$work/editor.log" >&2
  echo "memcheck: the editor ended with status $status" >&2
  exit 1
fi
echo "memcheck: the heap stayed whole"
