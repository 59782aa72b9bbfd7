#!/usr/bin/env bash
# Game output path benchmark (not part of CI): a child floods stdout and stderr with short numbered lines,
# read through the launcher's output readers and batchers; run at 100k and 1M lines to compare peak memory.
# usage: scripts/bench-output.sh [LINES...]   (default 100000 1000000; the lines are split evenly over both streams)
# Checks (exit 1 if any fails): every line delivered in order per stream, the 4000-line log holds the newest lines
# of each stream, batches of 1..500 lines, no partial batch sooner than 80 ms after the previous one of its stream.
# Reported for comparison: lines per second, peak RSS (VmHWM) flat between the two sizes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
bench_build testing /dev/null quarn-bench-output quarn-bench-output-writer
bench=$(bench_program quarn-bench-output)
writer=$(bench_program quarn-bench-output-writer)

[ $# -gt 0 ] || set -- 100000 1000000
status=0
for lines in "$@"; do
    echo "== $lines lines"
    "$bench" "$writer" "$lines" || status=1
done
exit $status
