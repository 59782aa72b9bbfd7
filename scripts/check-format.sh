#!/usr/bin/env bash
# Fails when a C++ source of ours differs from what clang-format makes of it (.clang-format at the root).
# With --fix, formats those files in place instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!:native-builder/**' ':!:tests/fixtures/corpus/**')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/quarn-format.$$; then
  grep -E '^[^ ].*: error:' /tmp/quarn-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  rm -f /tmp/quarn-format.$$
  echo "Run: bash scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/quarn-format.$$
echo "format: all ${#files[@]} C++ files formatted"
