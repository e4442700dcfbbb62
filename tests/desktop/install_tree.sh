#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The install into a staging DESTDIR puts exactly the programs and the
# desktop's files under the prefix, each as the desktop wants it, lists them
# in the install manifest, and the uninstall removes every one and the folders
# the install made; it leaves a file changed since, a destination never
# installed to, and what another install to another prefix wrote.
#   install_tree.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
src=$1
build=$2
version=$3
id=io.github.zarnel.Kelvra
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" bash "$src/scripts/install.sh" "$build" /usr >"$stage.log" 2>&1 || {
  cat "$stage.log" >&2
  rm -f "$stage.log"
  exit 1
}
rm -f "$stage.log"

expected="usr/bin/kelvra
usr/bin/kelvra-render
usr/share/applications/$id.desktop
usr/share/doc/kelvra/changelog.gz
usr/share/doc/kelvra/copyright"
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=$'\n'"usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
expected+="
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/kelvra-render.1.gz
usr/share/man/man1/kelvra.1.gz
usr/share/metainfo/$id.metainfo.xml
usr/share/mime/packages/$id.xml"
expected=$(sort <<<"$expected")
found=$(cd "$stage" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort)
[ "$found" = "$expected" ] || fail "the installed tree differs:"$'\n'"$(diff <(echo "$expected") <(echo "$found"))"

listed=$(sed "s|^/||" "$build/install_manifest.txt" | sort)
[ "$listed" = "$expected" ] || fail "the manifest differs:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"

for program in kelvra kelvra-render; do
  [ -x "$stage/usr/bin/$program" ] || fail "$program is not executable"
done
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$stage/usr/bin/kelvra" --version 2>&1)
[ "$said" = "kelvra $version" ] || fail "the installed kelvra --version says '$said'"

# Each PNG is a square of its folder's size (width and height from its header).
for size in 16 22 24 32 48 64 128 256 512; do
  png="$stage/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  header=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$header" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done
for page in kelvra kelvra-render; do
  gz="$stage/usr/share/man/man1/$page.1.gz"
  gzip -t "$gz" || fail "$gz is not whole"
  said=$(man --warnings -l "$gz" 2>&1 >/dev/null)
  [ -z "$said" ] || fail "man --warnings on the installed $page.1.gz: $said"
done
for file in $(find "$stage" -type f); do
  mode=$(stat -c %a "$file")
  case "$file" in
    */bin/*) [ "$mode" = 755 ] || fail "$file has mode $mode" ;;
    *) [ "$mode" = 644 ] || fail "$file has mode $mode" ;;
  esac
done

uninstall() { DESTDIR="$1" bash "$src/scripts/uninstall.sh" "$build" "$2"; }

# A destination never installed to keeps what is there, a decoy included.
decoy=$(mktemp -d)
mkdir -p "$decoy/usr/bin"
echo "not ours" >"$decoy/usr/bin/kelvra"
said=$(uninstall "$decoy" /usr) || fail "the uninstall of a destination never installed to failed"
[ -f "$decoy/usr/bin/kelvra" ] || fail "the uninstall removed a file it never installed"
grep -q "never installed" <<<"$said" || fail "the uninstall did not say there was nothing: $said"
rm -rf "$decoy"

# A second install to another prefix of the same DESTDIR is remembered beside
# the first; a folder that was there before the install stays.
mkdir -p "$stage/opt/kept"
DESTDIR="$stage" bash "$src/scripts/install.sh" "$build" /opt/kept/kelvra >/dev/null 2>&1 || fail "the second install failed"
echo "edited" >>"$stage/usr/share/doc/kelvra/copyright"
said=$(uninstall "$stage" /usr) || fail "the uninstall failed"
grep -q "Left $stage/usr/share/doc/kelvra/copyright: it changed" <<<"$said" || fail "the changed file was not told: $said"
left=$(cd "$stage" && find ./usr -mindepth 1 | sort)
[ "$left" = "./usr/share
./usr/share/doc
./usr/share/doc/kelvra
./usr/share/doc/kelvra/copyright" ] || fail "the uninstall left other than the changed file: $left"
[ -x "$stage/opt/kept/kelvra/bin/kelvra" ] || fail "the uninstall of /usr removed the install to /opt/kept/kelvra"
rm -f "$stage/usr/share/doc/kelvra/copyright"
rm -rf "$stage/usr"
uninstall "$stage" /opt/kept/kelvra >/dev/null || fail "the second uninstall failed"
left=$(cd "$stage" && find . -mindepth 1 | sort)
[ "$left" = "./opt
./opt/kept" ] || fail "the second uninstall left other than the folders that were there: $left"

exit $failed
