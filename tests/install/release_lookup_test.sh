#!/usr/bin/env bash
# An installed Release build looks for the game builder only where an installed launcher's files
# are and in the data folder, never in the checkout it was built from: a copy of the checkout gets
# a complete builder pack and builder tree planted in it (as another user could in a shared folder),
# is built as Release, installed into a scratch prefix, and the installed launcher must not find
# the planted pack, which it does find when pointed at it. The compiler cache (with the copy as its
# base folder) keeps later runs short; nothing of the run is kept.
# Usage: release_lookup_test.sh SOURCE_DIR ARTIFACTS
set -euo pipefail
source=$1 artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d "$artifacts/run-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

checkout="$work/checkout"
mkdir -p "$checkout"
# The checkout's own files, not its build folders.
tar -C "$source" --exclude='./build*' --exclude='./.git' --exclude='__pycache__' --exclude='./tests/e2e/node_modules' \
  -cf - . | tar -C "$checkout" -xf -

# The planted pack: a builder tree the launcher accepts and a "Python" beside it.
pack="$checkout/builder-pack"
rm -rf "$pack"
mkdir -p "$pack/toolchain/python"
cp -r "$checkout/native-builder" "$pack/native-builder"
printf '#!/bin/sh\nexit 0\n' > "$pack/toolchain/python/python.exe"
chmod +x "$pack/toolchain/python/python.exe"

launcher=()
command -v ccache > /dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="$checkout"
build="$work/build"
cmake -S "$checkout" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" > "$work/configure.log" 2>&1 ||
  fail "configure: $(tail -20 "$work/configure.log")"
cmake --build "$build" -j"${QUARN_JOBS:-4}" > "$work/build.log" 2>&1 || fail "build: $(tail -30 "$work/build.log")"
prefix="$work/prefix"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || fail "install: $(cat "$work/install.log")"

home="$work/home"
state() {  # [NAME=VALUE...]: the installed launcher's state view with a fresh data folder
  rm -rf "$home"
  env -u QUARN_NATIVE_BUILDER_ROOT -u QUARN_BUILDER_PACK -u QUARN_TEST_BUILDER_MANIFEST_URL XDG_DATA_HOME="$home" \
    "$@" "$prefix/bin/quarn-launcher" call get_state
}
builder_available() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])["builder_available"])' "$1"; }

view=$(state) || fail "get_state failed: $view"
[ "$(builder_available "$view")" = False ] || fail "the installed launcher found a builder in its source checkout: $view"
# The control: the planted pack is one the launcher takes when it is told where it is.
view=$(state QUARN_BUILDER_PACK="$pack") || fail "get_state failed: $view"
[ "$(builder_available "$view")" = True ] ||
  fail "the planted pack is not one the launcher would take, so the check above shows nothing: $view"
echo "ok: the installed Release build leaves its source checkout alone"
