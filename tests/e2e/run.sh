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
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ]; then
  npm install --no-audit --no-fund --loglevel=error
fi
rm -rf artifacts
mkdir -p artifacts
# One file at a time: each test starts its own launcher and the machine has two cores.
run_files() {
  local file
  failed=()
  for file in "$@"; do
    QUARN_LAUNCHER="$bin" node --test --test-concurrency=1 "$file" || failed+=("$file")
  done
}
run_files tests/*.test.js
[ ${#failed[@]} -eq 0 ] && exit 0
# A page test waits on a real browser, launcher and game stand-in; on a loaded two-core machine a
# wait can run out once. A file that failed runs once more, and the log names it either way.
echo "Page test files that failed: ${failed[*]}; running them once more" >&2
run_files "${failed[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "Page test files that failed twice: ${failed[*]}" >&2
  exit 1
fi
echo "Page test files passed on the second run" >&2
