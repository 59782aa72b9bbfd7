#!/usr/bin/env bash
# Runs the page's end-to-end tests against the given launcher binary (a QUARN_TESTING build).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 path/to/quarn-launcher" >&2
  exit 2
fi
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$bin" ] || { echo "not an executable: $1" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
if [ ! -d node_modules/playwright-core ]; then
  npm install --no-audit --no-fund --loglevel=error
fi
rm -rf artifacts
mkdir -p artifacts
# One file at a time: each test starts its own launcher and the machine has two cores.
QUARN_LAUNCHER="$bin" exec node --test --test-concurrency=1 tests/
