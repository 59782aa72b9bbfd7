#!/usr/bin/env bash
# Makes the per-user Windows installer from a program folder laid out by scripts/stage-windows.sh,
# with Debian's NSIS (packaging/windows/installer.nsi says what it does).
#   scripts/make-installer.sh STAGE OUT.exe [VERSION]   VERSION: only to make an older-looking one
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$1 out=$2
defines=(-DSTAGE="$stage" -DOUTFILE="$out")
[ $# -ge 3 ] && defines+=(-DVERSION="$3")
mkdir -p "$(dirname "$out")"
# Warnings are errors: a misspelt define or an unused text shows up here, not on a player's PC.
makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "$root/packaging/windows/installer.nsi" >&2
