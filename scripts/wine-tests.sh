#!/usr/bin/env bash
# Runs the tests of a built Windows testing variant under Wine (ctest, with Wine as CMake's
# cross-compiling emulator), each on a Wine server that nothing of an earlier run holds, and runs
# the failed ones once more on a fresh server.
#   scripts/wine-tests.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
prefix="$build/wine-prefix"
jobs=${QUARN_JOBS:-$(nproc)}
cd "$build"
# The prefix's one Wine server holds a descriptor for every handle of every test program running at
# once. With a test per core, a login's usual soft limit of 1024 runs out, and tests then fail for
# want of files, threads or DLLs ("Too many open files", c000011f); the hard limit is there to take.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# A Wine server left from an earlier run may still be tied to a virtual display that is gone.
stop_wine() { WINEPREFIX="$prefix" /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; }
# The first Windows program of a run starts the prefix's Wine server and Wine's own services, and
# they keep the output pipe they were started with: a test that happened to start them kept ctest
# waiting for its output to end until the time-out, long after it passed. So the server (kept
# alive for the whole run) and the services start here, attached to nothing.
start_wine() {
  mkdir -p "$prefix"
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 || true
  "$root/tests/windows/wine-run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# Wine's desktop likewise, held for the whole run (tests/windows/desktop_holder.cpp). It has no
# display, so the tests that open windows on a virtual display of their own run apart, each on a
# fresh server whose desktop then belongs to that display.
hold_desktop() {
  local up="$prefix/drive_c/windows/temp/desktop-up"
  rm -f "$up"
  "$root/tests/windows/wine-run.sh" "$prefix" "$build/tests/windows/windows_desktop_holder.exe" \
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
    echo "wine-tests: running the failed tests once more on a fresh Wine server" >&2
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
