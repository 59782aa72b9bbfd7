#!/usr/bin/env bash
# Disc check benchmark (not part of CI): `quarn-disc verify` of a >2 GiB synthetic Wii disc as ISO and RVZ,
# alternating with `dolphin-tool verify` of the same image and `sha1sum` of the ISO (the one-core hashing
# rate of this machine).
# usage: scripts/bench-verify.sh [WORK_DIR]   (default /tmp/quarn-bench-verify; the images are kept and reused;
#        a folder that already holds disc.iso and disc.rvz, such as bench-prepare.sh's, is used as it is)
# RUNS=N sets the alternating runs (default 5). CORES=LIST (a taskset list such as 0-3 or 2,5,7) runs
# every side on those processors only, and the all-core reference counts them: on a machine loaded
# by other work, both sides then get the same few cores and the ratio stays fair.
# Targets: verify <= 0.5x dolphin-tool verify (ISO and RVZ); <= 1.3x the time sha1sum's rate on every core
# would take for the bytes the check hashes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
runs=${RUNS:-5}
bench_work "${1:-/tmp/quarn-bench-verify}"
bench_build installed "$work/build.log" quarn-disc quarn-discgen
disc=$build/tools/quarn-disc
gen=$(bench_program quarn-discgen)

if [ ! -f "$work/disc.iso" ] || [ ! -f "$work/disc.rvz" ]; then
    echo "generating the disc (once)…"
    "$gen" --seed 2024 --data-offset 0xF800000 --large-data 2200000000 --iso "$work/disc.iso"
    echo "converting to RVZ (zstd 5, 128 KiB) with dolphin-tool (once)…"
    "$dolphin" convert -u "$work/dolphin-user" -i "$work/disc.iso" -o "$work/disc.rvz" -f rvz -c zstd -l 5 -b 131072 \
        > /dev/null
fi

pin=()
if [ -n "${CORES:-}" ]; then pin=(taskset -c "$CORES"); fi

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

ours() {  # image -> "seconds clusters"; the check must pass
    local t0 t1 out
    t0=$(now)
    out=$("${pin[@]}" "$disc" verify "$1" 2> /dev/null)
    t1=$(now)
    [[ $out =~ ^ok:\ ([0-9]+)\ clusters ]] || { echo "quarn-disc verify $1: $out" >&2; exit 1; }
    echo "$(elapsed "$t0" "$t1") ${BASH_REMATCH[1]}"
}
theirs() {
    local t0 t1
    t0=$(now)
    "${pin[@]}" "$dolphin" verify -u "$work/dolphin-user" -i "$1" > /dev/null 2>&1
    t1=$(now)
    elapsed "$t0" "$t1"
}
one_core() {
    local t0 t1
    t0=$(now)
    "${pin[@]}" sha1sum "$work/disc.iso" > /dev/null
    t1=$(now)
    elapsed "$t0" "$t1"
}

cat "$work/disc.iso" "$work/disc.rvz" > /dev/null  # every side reads a warm image
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
q_iso=() d_iso=() q_rvz=() d_rvz=() s=()
for ((r = 1; r <= runs; r++)); do
    read -r t clusters <<<"$(ours "$work/disc.iso")"
    [ -n "$clusters" ] || exit 1
    q_iso+=("$t")
    d_iso+=("$(theirs "$work/disc.iso")")
    read -r t clusters <<<"$(ours "$work/disc.rvz")"
    [ -n "$clusters" ] || exit 1
    q_rvz+=("$t")
    d_rvz+=("$(theirs "$work/disc.rvz")")
    s+=("$(one_core)")
    printf 'run %d: ISO ours %.2f s, dolphin-tool %.2f s; RVZ ours %.2f s, dolphin-tool %.2f s; sha1sum %.2f s\n' "$r" \
        "${q_iso[-1]}" "${d_iso[-1]}" "${q_rvz[-1]}" "${d_rvz[-1]}" "${s[-1]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

cores=$("${pin[@]}" nproc)
iso_bytes=$(stat -c %s "$work/disc.iso")
sha_s=$(echo "${s[*]}" | median)
# Each cluster's check hashes its 31 data blocks, its H0 table and its H1 and H2 tables.
hashed=$((clusters * (31 * 1024 + 0x26C + 0xA0 + 0xA0)))
ideal=$(echo "$hashed / ($iso_bytes / $sha_s) / $cores" | bc -l)
printf '\nsha1sum: %.0f MB/s on one core; %d cores; the check hashes %.0f MB: %.3f s at that rate on every core\n' \
    "$(echo "$iso_bytes / $sha_s / 1000000" | bc -l)" "$cores" "$(echo "$hashed / 1000000" | bc -l)" "$ideal"
for f in iso rvz; do
    declare -n q=q_$f d=d_$f
    qm=$(echo "${q[*]}" | median)
    dm=$(echo "${d[*]}" | median)
    ratio=$(echo "$qm / $dm" | bc -l)
    to_ideal=$(echo "$qm / $ideal" | bc -l)
    printf '%s: median ours %.2f s, dolphin-tool %.2f s: %.2f x (target <= 0.50: %s); %.2f x the all-core hashing time (target <= 1.3: %s)\n' \
        "${f^^}" "$qm" "$dm" "$ratio" "$([ "$(echo "$ratio <= 0.5" | bc -l)" = 1 ] && echo met || echo MISSED)" \
        "$to_ideal" "$([ "$(echo "$to_ideal <= 1.3" | bc -l)" = 1 ] && echo met || echo MISSED)"
    unset -n q d
done
