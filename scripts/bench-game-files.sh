#!/usr/bin/env bash
# The game files' benchmarks (not part of CI): verify_game on a prepared synthetic disc of about
# 1 GB against cat of the same files, alternating, from a warm cache; then the search for disc
# images in a home folder of 10,000 files against a walk of the same folders.
# usage: scripts/bench-game-files.sh [WORK_DIR]   (default /tmp/quarn-bench-game-files)
# RUNS=N alternating runs (default 5); SIZE=BYTES of large files on the disc (default 1000000000).
# Targets: verify_game within 1.2x cat; the search within its own 2 s limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
runs=${RUNS:-5}
size=${SIZE:-1000000000}
bench_work "${1:-/tmp/quarn-bench-game-files}"
bench_build testing "$work/build.log" quarn-launcher quarn-discgen quarn-bench-disc-search
launcher=$build/src/main/quarn-launcher
gen=$(bench_program quarn-discgen)
search=$(bench_program quarn-bench-disc-search)

home=$work/data
rm -rf "$home" "$work/disc.iso" "$work/small" "$work/tree"
mkdir -p "$home" "$work/tree"
# A front-end archive of the PAL release's size, so the title art step runs for real.
python3 "$root/tests/fixtures/rcfgen/rcfgen.py" default-rcf --release PAL --out "$work/tree/default.rcf"
printf '%s\n' "file	sound.rcf	70001	random" "copy	default.rcf	default.rcf" > "$work/tree/tree.txt"
# main.dol from a small disc of the same seed, so the release table can name its digest.
"$gen" --seed 2029 --id KXVP4A --manifest "$work/tree/tree.txt" --iso "$work/small.iso" --dump "$work/small" > /dev/null
dol=$(sha256sum "$work/small/sys/main.dol" | cut -d' ' -f1)
cp "$work/small/sys/main.dol" "$work/main.dol"
rm -rf "$work/small" "$work/small.iso"
cat > "$work/releases.json" <<JSON
[{"disc_id": "KXVP4A", "region": "PAL", "dol_sha256": "$dol", "function_index": "data/function-index.tsv",
  "ext_interrupt_dispatch": 2151388532, "sched_lock_offset": 10576, "frontend_package_size": 1632026}]
JSON
export QUARN_TEST_RELEASES=$work/releases.json
"$gen" --seed 2029 --id KXVP4A --manifest "$work/tree/tree.txt" --dol "$work/main.dol" --large-data "$size" \
    --iso "$work/disc.iso" > /dev/null
XDG_DATA_HOME=$home "$launcher" call prepare_game "{\"iso\": \"$work/disc.iso\"}" > /dev/null 2> "$work/prepare.err" \
    || { echo "the preparation failed: $(tail -n1 "$work/prepare.err")" >&2; exit 1; }
game=$home/io.quarn.launcher/game/KXVP4A
[ -f "$game/.quarn-game-files" ] || { echo "the preparation failed" >&2; exit 1; }
rm -f "$work/disc.iso"  # only the prepared files are needed from here on

now() { date +%s.%N; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
cat_files() { find "$game/sys" "$game/files" -type f -print0 | xargs -0 cat > /dev/null; }
verify() {
    XDG_DATA_HOME=$home "$launcher" call verify_game > "$work/verify.out" 2> /dev/null
    grep -q '"intact":true' "$work/verify.out" || { echo "verify_game did not find the game intact" >&2; exit 1; }
}
cat_files  # both sides read from a warm cache
bytes=$(du -sb "$game/sys" "$game/files" | awk '{s += $1} END {print s}')
checked=() catted=()
for ((r = 1; r <= runs; r++)); do
    t0=$(now); verify; t1=$(now); cat_files; t2=$(now)
    checked+=("$(echo "$t1 - $t0" | bc -l)")
    catted+=("$(echo "$t2 - $t1" | bc -l)")
    printf 'run %d: verify_game %6.3f s   cat %6.3f s\n' "$r" "${checked[-1]}" "${catted[-1]}"
done
vm=$(echo "${checked[*]}" | median)
cm=$(echo "${catted[*]}" | median)
ratio=$(echo "$vm / $cm" | bc -l)
verdict=$(echo "$ratio <= 1.2" | bc -l)
printf 'verify_game of %s bytes: median %.3f s, cat %.3f s, ratio %.2f (target <= 1.20): %s\n' "$bytes" "$vm" "$cm" \
    "$ratio" "$([ "$verdict" = 1 ] && echo met || echo MISSED)"
rm -rf "$home"

# The search needs an image the release table supports: the small disc made again.
"$gen" --seed 2029 --id KXVP4A --manifest "$work/tree/tree.txt" --dol "$work/main.dol" --iso "$work/image.iso" > /dev/null
"$search" "$work" "$work/image.iso" "$runs"
rm -f "$work/image.iso"
