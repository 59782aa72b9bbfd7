#!/usr/bin/env bash
# Builds the disc image reader's fixtures: synthetic discs from quarn-discgen in every container it
# writes, GCZ/WIA/RVZ from dolphin-tool, and the SHA-1 dolphin-tool reports for each image.
# usage: make_fixtures.sh QUARN_DISCGEN DOLPHIN_TOOL OUT_DIR SOURCE_DIR
set -euo pipefail

gen=$1 dolphin=$2 out=$3 src=$4
rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export dolphin scratch

# SHA-1 of an image as dolphin-tool computes it; refuses images with hash problems, since the
# generator must write only clean discs.
verify() {
    local image=$1 report
    report=$("$dolphin" verify -u "$scratch/user-$$" -i "$image")
    if grep -q -e "Errors were found" -e "hash table" -e "does not seem to contain valid data" <<<"$report"; then
        echo "dolphin-tool found problems in $image:" >&2
        echo "$report" >&2
        return 1
    fi
    sed -n 's/^SHA1: //p' <<<"$report" > "$image.sha1"
    [ -s "$image.sha1" ]
}

# convert ISO OUT FORMAT METHOD LEVEL BLOCK, then record the converted image's SHA-1.
convert() {
    local iso=$1 image=$2 format=$3 method=$4 level=$5 block=$6
    local args=(convert -u "$scratch/user-$$" -i "$iso" -o "$image" -f "$format" -b "$block")
    [ "$format" = gcz ] || args+=(-c "$method" -l "$level")
    "$dolphin" "${args[@]}" > "$scratch/convert-$$.log" 2>&1 || { cat "$scratch/convert-$$.log" >&2; return 1; }
    verify "$image"
}
export -f verify convert

# One NUL-separated job of 7 fields: a command and its arguments, padded.
job() {
    local fields=("$@")
    while [ ${#fields[@]} -lt 7 ]; do fields+=(""); done
    printf '%s\0' "${fields[@]}"
}
# Runs a job with its padding dropped.
run_job() {
    local args=()
    for a in "$@"; do [ -n "$a" ] && args+=("$a"); done
    "${args[@]}"
}
export -f run_job

wii=$out/wii gc=$out/gc exc=$out/wii-exceptions
odd=$out/Spiele/"Velmora – Ü日本"

"$gen" --seed 7 --manifest "$src/tree.txt" --iso "$wii/disc.iso" --expect "$wii/disc.tsv" \
    --split-iso "$wii/split-part/disc.part0.iso" --split-iso "$wii/split-num/disc.iso" --split-size 3000001 \
    --wbfs "$wii/disc.wbfs" --ciso "$wii/disc.ciso" --nfs "$wii/nfs"
"$gen" --seed 7 --manifest "$src/tree.txt" --iso "$scratch/wii-again.iso" \
    --wbfs "$wii/split-wbfs/disc.wbfs" --wbfs-split-size 5000000 --wbfs-hd-shift 11 --wbfs-block-shift 22 \
    --ciso "$wii/disc-1m.ciso" --ciso-block 1048576
cmp "$wii/disc.iso" "$scratch/wii-again.iso"

"$gen" --kind gc --id GXVE4A --seed 8 --manifest "$src/tree.txt" --iso "$gc/disc.iso" --expect "$gc/disc.tsv" \
    --split-iso "$gc/split-part/disc.part0.iso" --split-iso "$gc/split-num/disc.iso" --split-size 2500007 \
    --wbfs "$gc/disc.wbfs" --ciso "$gc/disc.ciso" --nfs "$gc/nfs"

"$gen" --seed 9 --manifest "$src/tree.txt" --garbage-padding 7 --iso "$exc/disc.iso" --expect "$exc/disc.tsv"

"$gen" --id KXVE4A --seed 10 --manifest "$src/tree.txt" --iso "$odd/Velmora – Ü日本.iso" \
    --expect "$odd/disc.tsv" --split-iso "$odd/Velmora – Ü日本.part0.iso" \
    --wbfs "$odd/Velmora – Ü日本.wbfs" --wbfs-split-size 3000000 --nfs "$odd/NFS Ü日本"

{
    for d in "$wii" "$gc" "$exc"; do job verify "$d/disc.iso"; done
    job verify "$odd/Velmora – Ü日本.iso"
    w=$wii/disc.iso
    job convert "$w" "$wii/zstd-32k.rvz" rvz zstd 5 32768
    job convert "$w" "$wii/zstd-128k.rvz" rvz zstd -5 131072
    job convert "$w" "$wii/zstd-4m.rvz" rvz zstd 3 4194304
    job convert "$w" "$wii/lzma-64k.rvz" rvz lzma 5 65536
    job convert "$w" "$wii/lzma2-2m.rvz" rvz lzma2 5 2097152
    job convert "$w" "$wii/none-2m.rvz" rvz none 0 2097152
    job convert "$w" "$wii/lzma-2m.wia" wia lzma 1 2097152
    job convert "$w" "$wii/lzma2-2m.wia" wia lzma2 5 2097152
    job convert "$w" "$wii/none-2m.wia" wia none 0 2097152
    job convert "$w" "$wii/16k.gcz" gcz - 0 16384
    job convert "$w" "$wii/1m.gcz" gcz - 0 1048576
    g=$gc/disc.iso
    job convert "$g" "$gc/zstd-128k.rvz" rvz zstd 5 131072
    job convert "$g" "$gc/lzma-32k.rvz" rvz lzma 5 32768
    job convert "$g" "$gc/lzma2-2m.rvz" rvz lzma2 5 2097152
    job convert "$g" "$gc/none-64k.rvz" rvz none 0 65536
    job convert "$g" "$gc/lzma-2m.wia" wia lzma 1 2097152
    job convert "$g" "$gc/lzma2-2m.wia" wia lzma2 5 2097152
    job convert "$g" "$gc/none-2m.wia" wia none 0 2097152
    job convert "$g" "$gc/32k.gcz" gcz - 0 32768
    job convert "$g" "$gc/64k.gcz" gcz - 0 65536
    e=$exc/disc.iso
    job convert "$e" "$exc/zstd-32k.rvz" rvz zstd 5 32768
    job convert "$e" "$exc/zstd-4m.rvz" rvz zstd 5 4194304
    job convert "$e" "$exc/none-2m.rvz" rvz none 0 2097152
    job convert "$e" "$exc/lzma2-2m.wia" wia lzma2 5 2097152
    job convert "$e" "$exc/none-2m.wia" wia none 0 2097152
} > "$scratch/jobs"

# Two at a time: the machine has two cores.
xargs -0 -n 7 -P 2 bash -c 'run_job "$@"' _ < "$scratch/jobs"

"$dolphin" convert -u "$scratch/user" -i "$odd/Velmora – Ü日本.iso" -o "$odd/Velmora – Ü日本.rvz" \
    -f rvz -c zstd -l 5 -b 131072 > /dev/null
verify "$odd/Velmora – Ü日本.rvz"
touch "$out/stamp"
