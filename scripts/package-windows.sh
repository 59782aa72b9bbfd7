#!/usr/bin/env bash
# Makes the portable Windows package quarn-launcher-<version>-windows-x64.zip in dist/: the
# launcher built by scripts/build-windows.sh, the licences of everything linked into it, and a
# short README. Fails if the executable would need a DLL that is neither part of Windows nor in
# the package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
triplet=x86_64-w64-mingw32

exe=$(bash "$root/scripts/build-windows.sh" | tail -1)
deps=$(bash "$root/scripts/windows-deps.sh" 2>/dev/null | tail -1)
version=$(sed -n 's/^project(quarn_launcher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="quarn-launcher-$version-windows-x64"
dist="$root/dist"
stage="$dist/$name"
rm -rf "$stage" "$dist/$name.zip"
mkdir -p "$stage/licenses"

$triplet-strip -o "$stage/quarn-launcher.exe" "$exe"

# Every Windows 10 and 11 has these; anything else would have to travel in the package.
system_dlls="ADVAPI32.dll BCRYPT.dll COMDLG32.dll CRYPT32.dll GDI32.dll KERNEL32.dll msvcrt.dll ole32.dll
OLEAUT32.dll SHELL32.dll SHLWAPI.dll USER32.dll WS2_32.dll MSWSOCK.dll IMM32.dll SETUPAPI.dll VERSION.dll
WINMM.dll"
unexpected=()
while read -r dll; do
  grep -qiw -- "$dll" <<<"$system_dlls" || [ -f "$stage/$dll" ] || unexpected+=("$dll")
done < <($triplet-objdump -p "$stage/quarn-launcher.exe" | sed -n 's/^\s*DLL Name: //p')
if ((${#unexpected[@]})); then
  echo "quarn-launcher.exe needs DLLs that are not part of Windows: ${unexpected[*]}" >&2
  exit 1
fi

# Linked in statically: the libraries built from Debian's sources, zlib, and the compiler's runtime.
for used in zstd xz bzip2 libpng zlib nlohmann-json boost sdl2 curl libzip; do
  [ -d "$deps/licenses/$used" ] && cp -r "$deps/licenses/$used" "$stage/licenses/"
done
mkdir -p "$stage/licenses/gcc-runtime" "$stage/licenses/mingw-w64"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime/"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64/"

cat >"$stage/README.txt" <<EOF
Quarn Launcher $version for 64-bit Windows 10 and 11

Start quarn-launcher.exe. The launcher opens its page in a window of Microsoft Edge (part of
Windows) and stays as long as that window is open. Choose your own disc image of Velmora (PAL
KXVP4A or USA KXVE4A; ISO, WBFS, RVZ, WIA, CISO, GCZ or NFS), prepare it, build the game once,
then play. Nothing is uploaded and the disc image is never changed.

Everything the launcher keeps is in %APPDATA%\\io.quarn.launcher: settings.json, the prepared
game (game\\), native builds (builds\\) and the game's profile with its save states (profile\\).
Delete that folder to start afresh. The package needs no installation and writes nothing
beside itself.

From a command prompt:
  quarn-launcher.exe --serve            serve the page on 127.0.0.1 for a browser of your own
  quarn-launcher.exe call COMMAND JSON  run one command without a window
  quarn-launcher.exe --version

The licences of the libraries inside the executable are in the folder licenses.
EOF
sed -i 's/$/\r/' "$stage/README.txt"

(cd "$dist" && zip -q -9 -r "$name.zip" "$name")
echo "$dist/$name.zip ($(du -k "$dist/$name.zip" | cut -f1) KiB)"
