#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: exactly the launcher and its window module, its desktop entry, its icon in every
# hicolor size and as SVG, its AppStream metadata, its manual page, its changelog and its copyright
# file, each accepted by the desktop's and Debian's tools and each naming the project's version.
# Usage: install_test.sh BUILD_DIR ARTIFACTS VERSION
set -euo pipefail
build=$1 artifacts=$2 version=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || fail "cmake --install failed: $(cat "$work/install.log")"

id=io.quarn.launcher
sizes="16 24 32 48 64 128 256 512"
expected=(bin/quarn-launcher lib/quarn-launcher/quarn-window-gtk.so share/applications/$id.desktop share/metainfo/$id.metainfo.xml
          share/icons/hicolor/scalable/apps/$id.svg share/man/man1/quarn-launcher.1.gz
          share/doc/quarn-launcher/changelog.gz share/doc/quarn-launcher/copyright)
for size in $sizes; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
printf '%s\n' "${expected[@]}" | sort > "$work/expected"
(cd "$prefix" && find . -type f -o -type l | sed 's#^\./##' | sort) > "$work/installed"
diff -u "$work/expected" "$work/installed" || fail "the install holds other files than expected (the disc tool, fixtures or the stand-in builder must stay out)"

[ -x "$prefix/bin/quarn-launcher" ] || fail "the launcher is not executable"
[ "$("$prefix/bin/quarn-launcher" --version)" = "$version" ] || fail "the installed launcher does not run as version $version"
# The window libraries are in the module alone, and the installed launcher finds it: with a display
# whose toolkit cannot start, the failure is the toolkit's, not a missing module.
# ldd's output is captured first: grep -q leaving early would end ldd with SIGPIPE, a failure under
# pipefail.
launcher_libs=$(ldd "$prefix/bin/quarn-launcher")
if grep -Eq 'libgtk|libwebkit' <<<"$launcher_libs"; then fail "the launcher itself links the window libraries"; fi
module_libs=$(ldd "$prefix/lib/quarn-launcher/quarn-window-gtk.so")
grep -q libwebkit2gtk <<<"$module_libs" || fail "the window module does not link WebKitGTK"
no_window() { DISPLAY=:quarn-none XDG_DATA_HOME="$work/data" "$prefix/bin/quarn-launcher" 2>&1 || true; }
said=$(no_window)
[[ $said == *"No display is available to open the launcher window."* ]] || fail "the installed launcher said: $said"
mv "$prefix/lib/quarn-launcher/quarn-window-gtk.so" "$work/module.so"
said=$(no_window)
[[ $said == *"window module (quarn-window-gtk.so) is missing"*"Reinstall the launcher"* ]] \
  || fail "without its module the launcher said: $said"
mv "$work/module.so" "$prefix/lib/quarn-launcher/quarn-window-gtk.so"

# Each PNG is the size its folder says, with an alpha channel.
for size in $sizes; do
  got=$(identify -format '%wx%h %[channels]' "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png")
  [ "$got" = "${size}x${size} srgba" ] || fail "the ${size}px icon is $got"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is no SVG"

desktop="$prefix/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli rejects the metadata"
# The tree as a whole: the metadata's launchable names the installed entry, whose icon is installed.
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli rejects the installed tree"

# The entry starts the installed executable under the icon installed beside it.
grep -qx 'Exec=quarn-launcher' "$desktop" || fail "the entry does not start quarn-launcher"
grep -qx "Icon=$id" "$desktop" || fail "the entry's icon is not $id"
grep -qx 'Name=Velmora Launcher' "$desktop" || fail "the entry is not named Velmora Launcher"
# Each of the launcher's languages names and describes the entry and the metadata in its own words.
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
for lang in $(grep -v '^#' "$root/po/LINGUAS"); do
  for key in Name GenericName Comment Keywords; do
    grep -q "^$key\[$lang\]=." "$desktop" || fail "the entry has no $key in $lang"
  done
  for tag in name summary; do
    grep -q "<$tag xml:lang=\"$lang\">" "$metainfo" || fail "the metadata has no $tag in $lang"
  done
done
[ "$(grep -c '^Comment\[' "$desktop")" -eq "$(grep -vc '^#' "$root/po/LINGUAS")" ] || fail "the entry's comments are not one per language"

# One version everywhere: the changelog's newest entry is the project's version, and the metadata's
# newest release and the manual page carry it with that entry's date.
doc="$prefix/share/doc/quarn-launcher"
gzip -dc "$doc/changelog.gz" > "$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is $changelog_version, the project is $version"
released=$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F)
newest_release=$(grep -m1 -o '<release [^>]*>' "$prefix/share/metainfo/$id.metainfo.xml")
[ "$newest_release" = "<release version=\"$version\" date=\"$released\">" ] \
  || fail "the metadata's newest release is $newest_release, not $version of $released"
man_header=$(gzip -dc "$prefix/share/man/man1/quarn-launcher.1.gz" | head -1)
[ "$man_header" = ".TH QUARN-LAUNCHER 1 \"$(LC_ALL=C date -u -d "$released" '+%B %Y')\" \"quarn-launcher $version\" \"Games\"" ] \
  || fail "the manual page's header is $man_header"

# The copyright file is machine-readable: the project's own paragraph first, and each licence a
# Files paragraph names has its text.
python3 - "$doc/copyright" <<'EOF' || fail "the copyright file is not machine-readable"
import re, sys
paragraphs = re.split(r"\n\s*\n", open(sys.argv[1], encoding="utf-8").read().strip())
assert paragraphs[0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), "no Format line"
files = [p for p in paragraphs if p.startswith("Files:")]
texts = {p.split("\n", 1)[0][len("License: "):] for p in paragraphs if p.startswith("License:") and "\n " in p}
assert files and files[0].startswith("Files: *\n"), "the project's own files do not come first"
for p in files:
    assert re.search(r"^Copyright: \S", p, re.M), f"no holder in {p.splitlines()[0]}"
    m = re.search(r"^License: (.*)((?:\n .*)*)", p, re.M)
    assert m, f"no licence in {p.splitlines()[0]}"
    if not m.group(2):
        for name in re.split(r" and | or ", m.group(1)):
            assert name in texts, f"{name} has no licence text"
EOF
grep -q '<launchable type="desktop-id">io.quarn.launcher.desktop</launchable>' "$prefix/share/metainfo/$id.metainfo.xml" \
  || fail "the metadata does not launch the desktop entry"

# What a menu shows: the entry's name under its icon at 48 and 256 px, from the installed files.
for size in 48 256; do
  convert -size $((size + 160))x$((size + 48)) xc:'#2b2d31' \
    "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" -gravity north -geometry +0+8 -composite \
    -fill '#e9eaec' -font DejaVu-Sans -pointsize 13 -gravity south -annotate +0+8 "Velmora Launcher" \
    "$artifacts/menu-entry-$size.png"
done
# The testing build's launcher carries test seams: cpack refuses to package it.
if grep -q '^QUARN_TESTING:BOOL=ON$' "$build/CMakeCache.txt"; then
  status=0
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB > "$work/cpack.log" 2>&1) || status=$?
  [ "$status" != 0 ] || fail "cpack packaged a testing build"
  grep -q 'testing build' "$work/cpack.log" || fail "cpack did not say why: $(cat "$work/cpack.log")"
  ! ls "$work"/*.deb > /dev/null 2>&1 || fail "cpack left a package of a testing build"
fi
echo "install layout test passed"
