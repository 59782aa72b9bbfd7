#!/usr/bin/env bash
# Makes the per-user Windows installer from a program folder laid out by scripts/stage-windows.sh,
# with Debian's NSIS (packaging/windows/installer.nsi says what it does).
#   scripts/make-installer.sh STAGE OUT.exe [VERSION]   VERSION: only to make an older-looking one
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$1 out=$2
mkdir -p "$(dirname "$out")"

# The uninstaller removes exactly these files, and then their folders if nothing else is in them.
list=$(mktemp --suffix=.nsh)
trap 'rm -f "$list"' EXIT
names=$(cd "$stage" && find . -mindepth 1 | sed 's#^\./##')
if grep -q '[^A-Za-z0-9._/ -]' <<<"$names"; then
  echo "make-installer: a staged name would need quoting in the installer script:" >&2
  grep '[^A-Za-z0-9._/ -]' <<<"$names" >&2
  exit 1
fi
{
  echo '!macro REMOVE_STAGED_FILES dir'
  (cd "$stage" && find . -type f | sed 's#^\./##' | sort) | tr / '\\' | sed 's#.*#  Delete "${dir}\\&"#'
  (cd "$stage" && find . -mindepth 1 -type d | sed 's#^\./##' | sort -r) | tr / '\\' | sed 's#.*#  RMDir "${dir}\\&"#'
  echo '!macroend'
} >"$list"

defines=(-DSTAGE="$stage" -DOUTFILE="$out" -DFILE_LIST="$list")
[ $# -ge 3 ] && defines+=(-DVERSION="$3")
# Warnings are errors: a misspelt define or an unused text shows up here, not on a player's PC.
makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "$root/packaging/windows/installer.nsi" >&2
