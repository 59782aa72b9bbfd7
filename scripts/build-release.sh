#!/usr/bin/env bash
# Builds the launcher as players get it (release, no test seams) into build-release, installing
# first what building and running it needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"

bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=OFF
cmake --build "$build" -j"$(nproc)" --target quarn-launcher
