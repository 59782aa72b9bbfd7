#!/usr/bin/env bash
# Builds the launcher as players get it and starts it; extra arguments go to the launcher
# (for example --serve when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"

bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=OFF
cmake --build "$build" -j"$(nproc)" --target quarn-launcher
exec "$build/src/main/quarn-launcher" "$@"
