#!/usr/bin/env bash
# Makes the two Windows packages in dist/ from the launcher built by scripts/build-windows.sh:
#   quarn-launcher-<version>-windows-x64.zip        the portable program folder, unpacked anywhere
#   quarn-launcher-<version>-windows-x64-setup.exe  the per-user installer (Start menu, Apps entry,
#                                                   upgrades in place, an uninstaller)
# Both hold the same folder (scripts/stage-windows.sh): the launcher, the licences of everything
# linked into it, and a short README.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

exe=$(bash "$root/scripts/build-windows.sh" | tail -1)
deps=$(bash "$root/scripts/windows-deps.sh" 2>/dev/null | tail -1)
version=$(sed -n 's/^project(quarn_launcher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="quarn-launcher-$version-windows-x64"
dist="$root/dist"
rm -rf "$dist/$name.zip" "$dist/$name-setup.exe"
bash "$root/scripts/stage-windows.sh" "$exe" "$deps" "$dist/$name"

(cd "$dist" && zip -q -9 -r "$name.zip" "$name")
bash "$root/scripts/make-installer.sh" "$dist/$name" "$dist/$name-setup.exe"
echo "$dist/$name.zip ($(du -k "$dist/$name.zip" | cut -f1) KiB)"
echo "$dist/$name-setup.exe ($(du -k "$dist/$name-setup.exe" | cut -f1) KiB)"
