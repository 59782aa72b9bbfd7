#!/usr/bin/env bash
# Game output path benchmark (not part of CI): a child floods stdout and stderr with short numbered lines,
# read through the launcher's output readers and batchers; run at 100k and 1M lines to compare peak memory.
# usage: scripts/bench-output.sh [LINES...]   (default 100000 1000000; the lines are split evenly over both streams)
# Checks (exit 1 if any fails): every line delivered in order per stream, the 4000-line log holds the newest lines
# of each stream, batches of 1..500 lines, no partial batch sooner than 80 ms after the previous one of its stream.
# Reported for comparison: lines per second, peak RSS (VmHWM) flat between the two sizes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench2
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DQUARN_BENCH=ON -DQUARN_TESTING=ON -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
ninja -C "$build" -j2 quarn-bench-output quarn-bench-output-writer > /dev/null
bench=$(find "$build" -name quarn-bench-output -type f -perm -u+x | head -n1)
writer=$(find "$build" -name quarn-bench-output-writer -type f -perm -u+x | head -n1)

[ $# -gt 0 ] || set -- 100000 1000000
status=0
for lines in "$@"; do
    echo "== $lines lines"
    "$bench" "$writer" "$lines" || status=1
done
exit $status
