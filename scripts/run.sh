#!/usr/bin/env bash
# Builds the launcher as players get it and starts it; extra arguments go to the launcher
# (for example --serve when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build-release.sh"
exec "$root/build-release/src/main/quarn-launcher" "$@"
