#!/usr/bin/env bash
# Disc read benchmark (not part of CI): reads every file of a synthetic Wii disc with >= 2 GiB of
# incompressible file data from ISO, WBFS, RVZ (zstd) and WIA (lzma2), next to `cat IMAGE` on a
# warm cache and `dolphin-tool convert` of the compressed images to ISO.
# usage: scripts/bench-disc.sh [WORK_DIR]   (default /tmp/quarn-bench-disc; images are kept and reused)
# Targets: ISO and WBFS >= 0.4x cat throughput; RVZ and WIA >= 2x faster than dolphin-tool convert.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
bench_work "${1:-/tmp/quarn-bench-disc}"
bench_build installed "$work/build.log" quarn-discgen quarn-bench-disc
gen=$(bench_program quarn-discgen)
bench=$(bench_program quarn-bench-disc)

# The disc: data partition at its retail position, 2 GiB + of random file data.
args=(--seed 2024 --data-offset 0xF800000 --large-data 2147483648)
if [ ! -f "$work/disc.stamp" ] || [ "$(cat "$work/disc.stamp")" != "${args[*]}" ]; then
    echo "generating the disc (once)…"
    rm -f "$work"/disc.*
    "$gen" "${args[@]}" --iso "$work/disc.iso" --wbfs "$work/disc.wbfs"
    echo "converting to RVZ (zstd) and WIA (lzma2) with dolphin-tool (once; several minutes)…"
    "$dolphin" convert -u "$work/dolphin-user" -i "$work/disc.iso" -o "$work/disc.rvz" -f rvz -c zstd -l 5 -b 131072 > /dev/null
    "$dolphin" convert -u "$work/dolphin-user" -i "$work/disc.iso" -o "$work/disc.wia" -f wia -c lzma2 -l 1 -b 2097152 > /dev/null
    echo "${args[*]}" > "$work/disc.stamp"
fi

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# Warm the page cache for every image, then time a second cat.
for f in iso wbfs rvz wia; do cat "$work/disc.$f" > /dev/null; done

printf '%-6s %14s %10s %10s %10s %10s %12s %10s\n' image image_bytes cat_s cat_MB/s read_s read_MB/s dolphin_s ratio
for f in iso wbfs rvz wia; do
    image=$work/disc.$f
    size=$(stat -c %s "$image")
    t0=$(now); cat "$image" > /dev/null; t1=$(now)
    cat_s=$(elapsed "$t0" "$t1")
    line=$("$bench" "$image")
    read_bytes=$(cut -f3 <<<"$line")
    read_s=$(cut -f4 <<<"$line")
    cat_mbps=$(echo "$size / $cat_s / 1000000" | bc -l)
    read_mbps=$(echo "$read_bytes / $read_s / 1000000" | bc -l)
    if [ "$f" = iso ] || [ "$f" = wbfs ]; then
        dolphin_s=-
        ratio=$(printf '%.2fx cat (target >= 0.40)' "$(echo "$read_mbps / $cat_mbps" | bc -l)")
    else
        rm -f "$work/back.iso"
        t0=$(now); "$dolphin" convert -u "$work/dolphin-user" -i "$image" -o "$work/back.iso" -f iso > /dev/null; t1=$(now)
        rm -f "$work/back.iso"
        dolphin_s=$(printf '%.2f' "$(elapsed "$t0" "$t1")")
        ratio=$(printf '%.2fx faster than dolphin-tool (target >= 2)' "$(echo "$dolphin_s / $read_s" | bc -l)")
    fi
    printf '%-6s %14s %10.2f %10.1f %10.2f %10.1f %12s %s\n' "$f" "$size" "$cat_s" "$cat_mbps" "$read_s" "$read_mbps" \
        "$dolphin_s" "$ratio"
done
