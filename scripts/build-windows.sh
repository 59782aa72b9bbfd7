#!/usr/bin/env bash
# Cross-builds the launcher for 64-bit Windows with Debian's MinGW-w64: installs the Debian packages
# that are missing, builds the libraries from Debian's sources once (scripts/windows-deps.sh, cached
# outside the checkout), then builds quarn-launcher.exe and quarn-disc.exe.
#
#   scripts/build-windows.sh           release build in build-windows/
#   scripts/build-windows.sh --tests   testing variant in build-windows-test/, then its tests under
#                                      Wine (CMake's cross-compiling emulator); fixtures come from
#                                      the Linux test build (build-test/), made first if missing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

testing=OFF
build="${QUARN_WINDOWS_BUILD_DIR:-$root/build-windows}"
if [ "${1:-}" = "--tests" ]; then
  testing=ON
  build="${QUARN_WINDOWS_BUILD_DIR:-$root/build-windows-test}"
fi

# The Debian packages are listed once, in install-deps.sh.
if [ "$testing" = ON ]; then
  bash "$root/scripts/install-deps.sh" windows-test
else
  bash "$root/scripts/install-deps.sh" windows
fi

deps=$(bash "$root/scripts/windows-deps.sh" | tail -1)
# A build folder set up with an earlier prefix keeps that prefix's library paths in its cache.
cached_deps() { sed -n 's/^QUARN_WINDOWS_DEPS:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null; }

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
jobs=${QUARN_JOBS:-$(nproc)}
configure=(-S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
           -DQUARN_WINDOWS_DEPS="$deps" "${launcher[@]}")
[ -f "$build/CMakeCache.txt" ] && [ "$(cached_deps "$build")" != "$deps" ] && rm "$build/CMakeCache.txt"
if [ "$testing" = OFF ]; then
  cmake "${configure[@]}" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=OFF
  cmake --build "$build" -j"$jobs" --target quarn-launcher quarn-disc
  echo "$build/src/main/quarn-launcher.exe"
  exit 0
fi

# The fixture generators run on this machine: take them from the Linux test build.
host="${QUARN_TEST_BUILD_DIR:-$root/build-test}"
if [ ! -f "$host/tests/prepare/fixtures/stamp" ]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$host" -G Ninja -DQUARN_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
  cmake --build "$host" -j"$jobs" --target quarn-discgen prepare_fixtures
fi
cmake "${configure[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_TESTING=ON -DQUARN_HOST_BUILD="$host" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/tests/windows/wine-run.sh;$build/wine-prefix"
cmake --build "$build" -j"$jobs"
cd "$build"
# A Wine server left from an earlier run may still be tied to a virtual display that is gone.
stop_wine() { WINEPREFIX="$build/wine-prefix" /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; }
# The first Windows program of a run starts the prefix's Wine server and Wine's own services, and
# they keep the output pipe they were started with: a test that happened to start them kept ctest
# waiting for its output to end until the time-out, long after it passed. So the server (kept
# alive for the whole run) and the services start here, attached to nothing.
start_wine() {
  mkdir -p "$build/wine-prefix"
  WINEPREFIX="$build/wine-prefix" /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 || true
  "$root/tests/windows/wine-run.sh" "$build/wine-prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# Wine's desktop likewise, held for the whole run (tests/windows/desktop_holder.cpp). It has no
# display, so the tests that open windows on a virtual display of their own run apart, each on a
# fresh server whose desktop then belongs to that display.
hold_desktop() {
  local up="$build/wine-prefix/drive_c/windows/temp/desktop-up"
  rm -f "$up"
  "$root/tests/windows/wine-run.sh" "$build/wine-prefix" "$build/tests/windows/windows_desktop_holder.exe" \
    'C:\windows\temp\desktop-up' </dev/null >/dev/null 2>&1 &
  for _ in $(seq 600); do
    [ -f "$up" ] && break
    sleep 0.1
  done
  rm -f "$up"
}
trap stop_wine EXIT
# No test needs more than about a minute; a program that hangs inside Wine is stopped well before
# CI's limit. Such a hang can leave the prefix's Wine server unusable for every later test, so the
# failed tests run once more on a fresh server, and the log says which ones needed it.
run_tests() {  # ctest arguments that pick the tests; the second argument says whether to hold the desktop
  local hold=$1
  shift
  stop_wine
  start_wine
  [ "$hold" = hold ] && hold_desktop
  if ! ctest --output-on-failure -j"$jobs" --timeout 300 "$@"; then
    stop_wine
    start_wine
    [ "$hold" = hold ] && hold_desktop
    echo "build-windows: running the failed tests once more on a fresh Wine server" >&2
    ctest --output-on-failure --rerun-failed --timeout 300 || return 1
  fi
  stop_wine
}
status=0
run_tests hold -LE display || status=1
for name in $(ctest -N -L display | sed -n 's/^ *Test *#[0-9]*: //p'); do
  run_tests display -R "^$name\$" || status=1
done
exit $status
