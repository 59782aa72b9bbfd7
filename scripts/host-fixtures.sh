#!/usr/bin/env bash
# The Windows suite's fixtures are made by programs of this machine: makes sure the Linux test
# build has its fixture generators and the fixtures they make, building them there if missing.
#   scripts/host-fixtures.sh HOST_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=$1
[ -f "$host/tests/prepare/fixtures/stamp" ] && exit 0

bash "$root/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$host" -G Ninja -DQUARN_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
cmake --build "$host" -j"${QUARN_JOBS:-$(nproc)}" --target quarn-discgen prepare_fixtures
