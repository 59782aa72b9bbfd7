#!/usr/bin/env bash
# Preparation benchmark (not part of CI): prepare_game on a >2 GiB synthetic Wii disc as ISO, WBFS and RVZ,
# timed against cp of the same image (ISO, WBFS) and dolphin-tool's RVZ->ISO convert, plus the cached get_state view.
# usage: scripts/bench-prepare.sh [WORK_DIR]   (default /tmp/quarn-bench-prepare; the images are kept and reused)
# RUNS=N sets the alternating runs per pair (default 3). KEEP=1 keeps the timed copies' scratch folder.
# FORMATS="iso wbfs rvz" (the default) picks the images timed against their copies; CHECK=0 skips the
# pair of ISO preparations with and without the disc's hash check.
# FORMATS="iso wbfs rvz wia" adds a WIA image (LZMA2, made once). Each run also times the floor: as many bytes as the
# prepared game holds, read from the image through the cache and written uncached, overlapped (quarn-bench-prepare-floor).
# Targets: ISO and WBFS preparation <= cp + sync and <= 1.25x the floor; RVZ and WIA <= 1.4x the floor and <= 0.5x
# dolphin-tool convert; peak memory < 100 MB; get_state < 2 ms;
# the hash check costs at most 1.3x the preparation without it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
runs=${RUNS:-3}
bench_work "${1:-/tmp/quarn-bench-prepare}"
bench_build testing "$work/build.log" quarn-launcher quarn-discgen quarn-bench-get-state quarn-bench-prepare-floor
launcher=$build/src/main/quarn-launcher
gen=$(bench_program quarn-discgen)
getstate=$(bench_program quarn-bench-get-state)
floor=$(bench_program quarn-bench-prepare-floor)

# The disc: PAL ID, data partition at its retail position, a front-end archive of the release's size so the
# title art step runs for real, and 2.2 GB of incompressible files.
args=(--seed 2024 --id KXVP4A --title Velmora --data-offset 0xF800000 --large-data 2200000000)
if [ ! -f "$work/disc.stamp" ] || [ "$(cat "$work/disc.stamp")" != "${args[*]}" ]; then
    echo "generating the disc (once)…"
    rm -rf "$work"/disc.* "$work/tree" "$work/small"
    mkdir -p "$work/tree"
    python3 "$root/tests/fixtures/rcfgen/rcfgen.py" default-rcf --release PAL --out "$work/tree/default.rcf"
    printf '%s\n' \
        "dir	zz/empty" \
        "file	audio/bgm/title.brstm	2621447	random" \
        "file	notes.txt	100	compressible" \
        "file	empty.bin	0	zero" \
        "file	sound.rcf	70001	random" \
        "copy	default.rcf	default.rcf" > "$work/tree/tree.txt"
    # main.dol is taken from a small disc of the same seed so its digest is known before the big one is made.
    "$gen" --seed 2024 --id KXVP4A --manifest "$work/tree/tree.txt" --iso "$work/small.iso" --dump "$work/small"
    cp "$work/small/sys/main.dol" "$work/main.dol"
    rm -rf "$work/small" "$work/small.iso"
    "$gen" "${args[@]}" --manifest "$work/tree/tree.txt" --dol "$work/main.dol" \
        --iso "$work/disc.iso" --wbfs "$work/disc.wbfs"
    echo "converting to RVZ (zstd 5, 128 KiB) with dolphin-tool (once; several minutes)…"
    "$dolphin" convert -u "$work/dolphin-user" -i "$work/disc.iso" -o "$work/disc.rvz" -f rvz -c zstd -l 5 -b 131072 \
        > /dev/null
    dol=$(sha256sum "$work/main.dol" | cut -d' ' -f1)
    cat > "$work/releases.json" <<JSON
[{"disc_id": "KXVP4A", "region": "PAL", "dol_sha256": "$dol", "function_index": "data/function-index.tsv",
  "ext_interrupt_dispatch": 2151388532, "sched_lock_offset": 10576, "frontend_package_size": 1632026}]
JSON
    echo "${args[*]}" > "$work/disc.stamp"
fi
export QUARN_TEST_RELEASES=$work/releases.json
export QUARN_NATIVE_BUILDER_ROOT=$root/native-builder

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Every timed step starts from a synced file system and ends with its own sync, so writeback is paid inside it.
time_cmd() {
    sync
    local t0 t1
    t0=$(now)
    "$@"
    sync
    t1=$(now)
    elapsed "$t0" "$t1"
}

prepare_once() {  # image data_home events (the peak memory goes to events.peak, in KiB)
    XDG_DATA_HOME=$2 /usr/bin/time -f %M -o "$3.peak" "$launcher" call prepare_game "{\"iso\": \"$1\"}" \
        > "$3.out" 2> "$3"
}
prepare_unchecked() {  # the same without the hash check (a seam of the testing build)
    QUARN_TEST_NO_DISC_CHECK=1 prepare_once "$@"
}
check_prepared() {  # data_home events
    local game=$1/io.quarn.launcher/game/KXVP4A
    [ "$(cat "$2.out")" = null ] || { echo "prepare_game failed: $(tail -n2 "$2")" >&2; exit 1; }
    [ "$(cat "$game/.quarn-launcher-ready")" = "$(sha256sum "$work/main.dol" | cut -d' ' -f1)" ] \
        || { echo "no readiness marker in $game" >&2; exit 1; }
    tail -n1 "$2" | grep -q '"phase":"finish"' || { echo "last event is not the finish event" >&2; exit 1; }
}

scratch=$work/scratch
rm -rf "$scratch"
mkdir -p "$scratch"
formats=${FORMATS-iso wbfs rvz}
if [[ " $formats " == *" wia "* ]] && [ ! -f "$work/disc.wia" ]; then
    echo "converting to WIA (LZMA2 1, 2 MiB) with dolphin-tool (once; several minutes)…"
    "$dolphin" convert -u "$work/dolphin-user" -i "$work/disc.iso" -o "$work/disc.wia" -f wia -c lzma2 -l 1 -b 2097152 \
        > /dev/null
fi
for f in iso $formats; do cat "$work/disc.$f" > /dev/null; done  # both sides read a warm image

summary=()
for f in $formats; do
    image=$work/disc.$f
    prep=() ref=() low=() peaks=() events=0 bytes=
    for ((r = 1; r <= runs; r++)); do
        home=$scratch/home-$f-$r
        rm -rf "$scratch"/home-* "$scratch/copy.img" "$scratch/back.iso"
        mkdir -p "$home"
        t=$(time_cmd prepare_once "$image" "$home" "$scratch/events-$f")
        check_prepared "$home" "$scratch/events-$f"
        events=$(grep -c prepare-progress "$scratch/events-$f")
        prep+=("$t")
        peaks+=("$(tail -n1 "$scratch/events-$f.peak")")
        # The floor moves as many bytes as the prepared game holds (no more than the image has).
        if [ -z "$bytes" ]; then
            bytes=$(du -sb --apparent-size "$home/io.quarn.launcher/game" | cut -f1)
            bytes=$((bytes < $(stat -c %s "$image") ? bytes : $(stat -c %s "$image")))
        fi
        rm -rf "$home"
        t=$(time_cmd "$floor" "$image" "$bytes" "$scratch/floor.bin")
        low+=("$t")
        rm -f "$scratch/floor.bin"
        if [ "$f" = rvz ] || [ "$f" = wia ]; then
            t=$(time_cmd "$dolphin" convert -u "$work/dolphin-user" -i "$image" -o "$scratch/back.iso" -f iso)
        else
            t=$(time_cmd cp --reflink=never "$image" "$scratch/copy.img")
        fi
        ref+=("$t")
        rm -f "$scratch/copy.img" "$scratch/back.iso"
        printf '%-5s run %d: prepare %6.2f s (peak %d MiB)   %s %6.2f s   floor %6.2f s   (%d progress events)\n' \
            "$f" "$r" "${prep[-1]}" $((peaks[-1] / 1024)) "$([ "$f" = rvz ] || [ "$f" = wia ] && echo dolphin || echo 'cp     ')" "$t" \
            "${low[-1]}" "$events"
    done
    pm=$(echo "${prep[*]}" | median)
    rm_=$(echo "${ref[*]}" | median)
    fm=$(echo "${low[*]}" | median)
    peak=$(( $(echo "${peaks[*]}" | median | cut -d. -f1) / 1024 ))
    to_floor=$(echo "$pm / $fm" | bc -l)
    floor_target=$([ "$f" = iso ] || [ "$f" = wbfs ] && echo 1.25 || echo 1.4)
    summary+=("$(printf '%-5s median prepare %6.2f s  floor (%d bytes read cached, written uncached) %6.2f s  ratio %.2f (target <= %s): %s; peak %d MiB (target < 100): %s' \
        "$f" "$pm" "$bytes" "$fm" "$to_floor" "$floor_target" \
        "$([ "$(echo "$to_floor <= $floor_target" | bc -l)" = 1 ] && echo met || echo MISSED)" "$peak" \
        "$([ "$peak" -lt 100 ] && echo met || echo MISSED)")")
    ratio=$(echo "$pm / $rm_" | bc -l)
    if [ "$f" = rvz ] || [ "$f" = wia ]; then
        verdict=$(echo "$ratio <= 0.5" | bc -l)
        line=$(printf '%-5s median prepare %6.2f s  dolphin-tool convert %6.2f s  ratio %.2f (target <= 0.50): %s' \
            "$f" "$pm" "$rm_" "$ratio" "$([ "$verdict" = 1 ] && echo met || echo MISSED)")
    else
        # cp's time includes its sync, as the preparation's does.
        verdict=$(echo "$ratio <= 1.0" | bc -l)
        line=$(printf '%-5s median prepare %6.2f s  cp + sync %6.2f s         ratio %.2f (target <= 1.00): %s' \
            "$f" "$pm" "$rm_" "$ratio" "$([ "$verdict" = 1 ] && echo met || echo MISSED)")
    fi
    summary+=("$line")
done

if [ "${CHECK:-1}" = 1 ]; then
    checked=() unchecked=()
    for ((r = 1; r <= runs; r++)); do
        for side in checked unchecked; do
            home=$scratch/home-$side-$r
            rm -rf "$scratch"/home-*
            mkdir -p "$home"
            if [ $side = checked ]; then
                t=$(time_cmd prepare_once "$work/disc.iso" "$home" "$scratch/events-$side")
                checked+=("$t")
            else
                t=$(time_cmd prepare_unchecked "$work/disc.iso" "$home" "$scratch/events-$side")
                unchecked+=("$t")
            fi
            check_prepared "$home" "$scratch/events-$side"
            rm -rf "$home"
        done
        printf 'iso   run %d: prepare with the hash check %6.2f s   without %6.2f s\n' "$r" "${checked[-1]}" \
            "${unchecked[-1]}"
    done
    cm=$(echo "${checked[*]}" | median)
    um=$(echo "${unchecked[*]}" | median)
    ratio=$(echo "$cm / $um" | bc -l)
    verdict=$(echo "$ratio <= 1.3" | bc -l)
    summary+=("$(printf 'iso   median prepare checked %6.2f s  unchecked %6.2f s    ratio %.2f (target <= 1.30): %s' \
        "$cm" "$um" "$ratio" "$([ "$verdict" = 1 ] && echo met || echo MISSED)")")
fi

# get_state on a prepared data folder with the builder present; the first view fills the builder cache.
home=$scratch/home-state
mkdir -p "$home"
prepare_once "$work/disc.iso" "$home" "$scratch/events-state"
check_prepared "$home" "$scratch/events-state"
XDG_DATA_HOME=$home "$getstate" --benchmark_min_time=0.2 | tee "$scratch/get_state.txt"
rm -rf "$home"

echo
printf '%s\n' "${summary[@]}"
grep -E 'first get_state|_median' "$scratch/get_state.txt"
[ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"
