#!/usr/bin/env bash
# Configures a Windows cross build folder: Debian's MinGW-w64 toolchain, the libraries of
# scripts/windows-deps.sh, the compiler cache where the machine has one. A folder set up with
# another library prefix keeps that prefix's library paths in its CMake cache, so that cache is
# dropped and made anew.
#   scripts/configure-windows.sh BUILD_DIR DEPS_PREFIX [CMAKE ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 deps=$2
shift 2

cached_deps() { sed -n 's/^QUARN_WINDOWS_DEPS:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null; }
if [ -f "$build/CMakeCache.txt" ] && [ "$(cached_deps)" != "$deps" ]; then
  rm "$build/CMakeCache.txt"
fi

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQUARN_WINDOWS_DEPS="$deps" "${launcher[@]}" "$@"
