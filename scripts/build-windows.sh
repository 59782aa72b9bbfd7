#!/usr/bin/env bash
# Cross-builds the launcher for 64-bit Windows with Debian's MinGW-w64, each job by its own script:
# the Debian packages (install-deps.sh), the libraries built once from Debian's sources and cached
# outside the checkout (windows-deps.sh), the build folder (configure-windows.sh), then
# quarn-launcher.exe and quarn-disc.exe.
#
#   scripts/build-windows.sh           release build in build-windows/
#   scripts/build-windows.sh --tests   testing variant in build-windows-test/, then its tests under
#                                      Wine (wine-tests.sh); fixtures come from the Linux test
#                                      build (build-test/), made first if missing (host-fixtures.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scripts="$root/scripts"
jobs=${QUARN_JOBS:-$(nproc)}

if [ "${1:-}" != "--tests" ]; then
  build="${QUARN_WINDOWS_BUILD_DIR:-$root/build-windows}"
  bash "$scripts/install-deps.sh" windows
  deps=$(bash "$scripts/windows-deps.sh" | tail -1)
  bash "$scripts/configure-windows.sh" "$build" "$deps" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=OFF
  cmake --build "$build" -j"$jobs" --target quarn-launcher quarn-disc
  echo "$build/src/main/quarn-launcher.exe"
  exit 0
fi

build="${QUARN_WINDOWS_BUILD_DIR:-$root/build-windows-test}"
host="${QUARN_TEST_BUILD_DIR:-$root/build-test}"
bash "$scripts/install-deps.sh" windows-test
deps=$(bash "$scripts/windows-deps.sh" | tail -1)
bash "$scripts/host-fixtures.sh" "$host"
bash "$scripts/configure-windows.sh" "$build" "$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_TESTING=ON \
  -DQUARN_HOST_BUILD="$host" "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/tests/windows/wine-run.sh;$build/wine-prefix"
cmake --build "$build" -j"$jobs"
bash "$scripts/wine-tests.sh" "$build"
