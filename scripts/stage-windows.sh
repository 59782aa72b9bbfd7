#!/usr/bin/env bash
# Lays out the Windows program folder as players get it, in the portable zip and through the
# installer alike: the stripped launcher and its console twin (quarn-launcher.com, built beside it),
# the licences of everything linked into them, and a short README. Fails if either would need a DLL
# that is neither part of Windows nor in the folder.
#   scripts/stage-windows.sh LAUNCHER.exe DEPS_PREFIX DEST    (DEPS_PREFIX: scripts/windows-deps.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
triplet=x86_64-w64-mingw32
exe=$1 deps=$2 stage=$3
version=$(sed -n 's/^project(quarn_launcher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
rm -rf "$stage"
mkdir -p "$stage/licenses"

$triplet-strip -o "$stage/quarn-launcher.exe" "$exe"
$triplet-strip -o "$stage/quarn-launcher.com" "${exe%.exe}.com"

# Every Windows 10 and 11 has these; anything else would have to travel in the package.
system_dlls="ADVAPI32.dll BCRYPT.dll COMDLG32.dll CRYPT32.dll GDI32.dll KERNEL32.dll msvcrt.dll ole32.dll
OLEAUT32.dll SHELL32.dll SHLWAPI.dll USER32.dll WS2_32.dll MSWSOCK.dll IMM32.dll SETUPAPI.dll VERSION.dll
WINMM.dll"
for program in quarn-launcher.exe quarn-launcher.com; do
  unexpected=()
  while read -r dll; do
    grep -qiw -- "$dll" <<<"$system_dlls" || [ -f "$stage/$dll" ] || unexpected+=("$dll")
  done < <($triplet-objdump -p "$stage/$program" | sed -n 's/^\s*DLL Name: //p')
  if ((${#unexpected[@]})); then
    echo "$program needs DLLs that are not part of Windows: ${unexpected[*]}" >&2
    exit 1
  fi
done

# Linked in statically: the libraries built from Debian's sources, zlib, and the compiler's runtime.
for used in zstd xz bzip2 libpng zlib nlohmann-json sdl2 curl libzip; do
  [ -d "$deps/licenses/$used" ] && cp -r "$deps/licenses/$used" "$stage/licenses/"
done
# Of Boost only the headers the bridge compiles in: their holders and licences, as the Debian
# package's copyright file records them, instead of the copyright file of all of Boost.
mkdir -p "$stage/licenses/boost"
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: Boost\nSource: Debian'"'"'s libboost1.81-dev\n\n'
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       { split($0, line, "\n") }
       line[1] ~ /^Files: usr\/include\/boost\// || line[1] ~ /^License: (BSL-1\.0|OldBoost1)$/' \
    "$root/packaging/copyright"
} >"$stage/licenses/boost/copyright"
grep -q '^License: BSL-1.0$' "$stage/licenses/boost/copyright" || { echo "no Boost licence in packaging/copyright" >&2; exit 1; }
mkdir -p "$stage/licenses/gcc-runtime" "$stage/licenses/mingw-w64"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime/"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64/"

cat >"$stage/README.txt" <<TEXT
Quarn Launcher $version for 64-bit Windows 10 and 11

Start quarn-launcher.exe (or Velmora Launcher in the Start menu, when installed). The launcher
opens its page in a window of Microsoft Edge (part of Windows) and stays as long as that window is
open. Choose your own disc image of Velmora (PAL KXVP4A or USA KXVE4A; ISO, WBFS, RVZ, WIA, CISO,
GCZ or NFS), prepare it, build the game once, then play. Nothing is uploaded and the disc image is
never changed.

Everything the launcher keeps is in %APPDATA%\\io.quarn.launcher: settings.json, the prepared
game (game\\), native builds (builds\\) and the game's profile with its save states (profile\\).
Delete that folder to start afresh. The program itself writes nothing beside itself: the portable
zip runs from wherever it is unpacked, and the installer's uninstaller keeps that folder unless
asked to remove it.

From a command prompt or a script, in this folder (or with it on PATH), type quarn-launcher
without an extension: that runs quarn-launcher.com, the console twin, which waits for the
launcher and returns its exit status. quarn-launcher.exe is a windowed program; it prints into
the prompt too, but the prompt does not wait for it.
  quarn-launcher --serve            serve the page on 127.0.0.1 for a browser of your own
  quarn-launcher call COMMAND JSON  run one command without a window
  quarn-launcher --version

The licences of the libraries inside the executable are in the folder licenses.
TEXT
sed -i 's/$/\r/' "$stage/README.txt"
