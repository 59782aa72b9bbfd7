#!/usr/bin/env bash
# Renders the prompt pictures (32x32 RGBA PNGs) from the SVG drawings in svg/ into png/.
# Needs librsvg2-bin (rsvg-convert), ImageMagick 6 (convert) and fonts-dejavu-core. The output is
# byte-stable: no dates, no text chunks. Run make_svgs.py first after changing a drawing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$here/png"
count=0
for svg in "$here"/svg/*/*.svg; do
  family="$(basename "$(dirname "$svg")")"
  key="$(basename "$svg" .svg)"
  mkdir -p "$here/png/$family"
  # Drawn at 4x and reduced, which gives smoother edges than rasterising straight at 32 px.
  rsvg-convert -w 128 -h 128 "$svg" |
    convert png:- -filter Box -resize 32x32 \
      -define png:color-type=6 -define png:bit-depth=8 -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt \
      +set date:create +set date:modify -strip "PNG32:$here/png/$family/$key.png"
  count=$((count + 1))
done
echo "rendered $count pictures into $here/png"
