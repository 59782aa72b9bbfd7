#!/usr/bin/env bash
# Builds the preparation tests' discs: a PAL disc (ISO, WBFS, RVZ), the same disc with one changed
# byte in main.dol, a USA disc and a disc of another game, plus the release table that matches them.
# usage: make_fixtures.sh QUARN_DISCGEN DOLPHIN_TOOL OUT_DIR SOURCE_DIR
set -euo pipefail
gen=$1 dolphin=$2 out=$3 src=$4
rcfgen="$src/tests/fixtures/rcfgen/rcfgen.py"
rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for release in PAL USA; do
    mkdir -p "$out/$release"
    python3 "$rcfgen" default-rcf --release "$release" --out "$out/$release/default.rcf"
    printf '%s\n' \
        "dir	zz/empty" \
        "file	audio/bgm/title.brstm	2621447	random" \
        "file	notes.txt	100	compressible" \
        "file	empty.bin	0	zero" \
        "file	sound.rcf	70001	random" \
        "file	Ü-folder/naïve name.txt	10	compressible" \
        "copy	default.rcf	default.rcf" > "$out/$release/tree.txt"
done

"$gen" --seed 11 --id KXVP4A --title "Velmora" --manifest "$out/PAL/tree.txt" \
    --iso "$out/pal.iso" --wbfs "$out/pal.wbfs" --dump "$out/pal-dump"
"$dolphin" convert -u "$scratch/user" -i "$out/pal.iso" -o "$out/pal.rvz" -f rvz -b 131072 -c zstd -l 5 \
    > "$scratch/convert.log" 2>&1 || { cat "$scratch/convert.log" >&2; exit 1; }

# The same disc with one flipped byte, in every container that keeps the hash tree (and RVZ, which
# keeps what differs from the rebuilt tree): in a file's data, in a cluster's H0 table, in the H3 table.
for damage in data:sound.rcf hash:audio/bgm/title.brstm h3; do
    d="$out/damaged-${damage%%:*}"
    mkdir -p "$d"
    "$gen" --seed 11 --id KXVP4A --title "Velmora" --manifest "$out/PAL/tree.txt" --damage "$damage" \
        --iso "$d/pal.iso" --wbfs "$d/pal.wbfs" --ciso "$d/pal.ciso" --nfs "$d/nfs" \
        --split-iso "$d/split/pal.part0.iso"
    for format in gcz rvz; do
        args=(convert -u "$scratch/user" -i "$d/pal.iso" -o "$d/pal.$format" -f "$format" -b 131072)
        [ "$format" = gcz ] || args+=(-c zstd -l 5)
        "$dolphin" "${args[@]}" > "$scratch/convert.log" 2>&1 || { cat "$scratch/convert.log" >&2; exit 1; }
    done
done
# The clean disc in the containers the damaged ones come in.
"$gen" --seed 11 --id KXVP4A --title "Velmora" --manifest "$out/PAL/tree.txt" \
    --ciso "$out/clean/pal.ciso" --nfs "$out/clean/nfs" --split-iso "$out/clean/split/pal.part0.iso" \
    --iso "$out/clean/pal.iso"
"$dolphin" convert -u "$scratch/user" -i "$out/clean/pal.iso" -o "$out/clean/pal.gcz" -f gcz -b 131072 \
    > "$scratch/convert.log" 2>&1 || { cat "$scratch/convert.log" >&2; exit 1; }

# The same disc with a main.dol that differs in its last byte.
cp "$out/pal-dump/sys/main.dol" "$scratch/bad.dol"
python3 - "$scratch/bad.dol" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[-1] ^= 0xFF
open(p, "wb").write(b)
PY
"$gen" --seed 11 --id KXVP4A --title "Velmora" --manifest "$out/PAL/tree.txt" --dol "$scratch/bad.dol" \
    --iso "$out/pal-bad-dol.iso"

"$gen" --seed 12 --id KXVE4A --title "Velmora" --manifest "$out/USA/tree.txt" --iso "$out/usa.iso" \
    --dump "$out/usa-dump"
"$gen" --seed 13 --id RZZE01 --title "Another game" --iso "$out/other.iso"

pal=$(sha256sum "$out/pal-dump/sys/main.dol" | cut -d' ' -f1)
usa=$(sha256sum "$out/usa-dump/sys/main.dol" | cut -d' ' -f1)
cat > "$out/releases.json" <<JSON
[{"disc_id": "KXVP4A", "region": "PAL", "dol_sha256": "$pal", "function_index": "data/function-index.tsv",
  "ext_interrupt_dispatch": 2151388532, "sched_lock_offset": 10576, "frontend_package_size": 1632026},
 {"disc_id": "KXVE4A", "region": "USA", "dol_sha256": "$usa",
  "function_index": "data/regions/KXVE4A/function-index.tsv",
  "ext_interrupt_dispatch": 2151382756, "sched_lock_offset": 10792, "frontend_package_size": 1603285}]
JSON
touch "$out/stamp"
