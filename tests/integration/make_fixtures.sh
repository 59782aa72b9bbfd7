#!/usr/bin/env bash
# Builds the headless tests' own discs: small discs for inspection and one large PAL disc whose
# preparation lasts long enough to be interrupted; the PAL program and front-end archive come from
# the preparation fixtures so their release table fits.
# usage: make_fixtures.sh QUARN_DISCGEN PREPARE_FIXTURES OUT_DIR LARGE_BYTES
set -euo pipefail
gen=$1 prep=$2 out=$3 large=$4
rm -rf "$out"
mkdir -p "$out/inspect"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One small file keeps each inspection disc at the minimum size.
printf 'file\treadme.txt\t100\tcompressible\n' > "$scratch/tiny.txt"
small() { "$gen" --manifest "$scratch/tiny.txt" "$@" > /dev/null; }
i="$out/inspect"
small --kind gc --id GALE01 --title "Another Game" --iso "$i/gamecube.iso"
small --id KXVJ4A --title "Velmora" --iso "$i/japan.iso"
small --id-hex 6b7876703461 --title "Velmora" --iso "$i/lower.iso"
small --id KXVP4A --title "Velmora" --iso "$scratch/mixed.iso" --wbfs "$i/mixed.Wbfs"
small --id KXVE4A --title "Velmora" --iso "$i/noextension"
small --id KXVP4A --title-hex "$(printf '56%.0s' $(seq 64))" --iso "$i/full-title.iso"
small --id KXVP4A --title "      " --iso "$i/space-title.iso"
small --id-hex ff4b58565034 --title "Velmora" --iso "$i/bad-id.iso"

# Same release and program as the preparation fixtures' PAL disc, plus bulk data.
"$gen" --seed 21 --id KXVP4A --title "Velmora" --manifest "$prep/PAL/tree.txt" \
    --dol "$prep/pal-dump/sys/main.dol" --large-data "$large" --iso "$out/large.iso" > /dev/null
touch "$out/stamp"
