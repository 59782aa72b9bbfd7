#!/usr/bin/env bash
# Builds the launcher as players get it and makes its Debian package; prints the package's path.
# Install it with `sudo apt install ./build-release/quarn-launcher_<version>_<arch>.deb`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
bash "$root/scripts/build-release.sh"
(cd "$build" && cpack -G DEB > cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/quarn-launcher_*.deb
