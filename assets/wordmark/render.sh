#!/usr/bin/env bash
# Renders the ZENTRIK wordmark (189x43 RGBA) from the drawing below, for the title art and the page.
# Needs ImageMagick 6 (convert) and fonts-dejavu-core. Output is byte-stable: no dates, no text chunks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
out="$here/zentrik.png"

outline='#2a1404'      # dark brown-black outline
top='#ffc04a'          # orange, lighter at the top of the letters
bottom='#f06a00'       # and deeper at the bottom
word=ZENTRIK
size=33                # point size; the word then spans about 175 px of the 189

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The letters as a white mask, to cut the orange gradient to their shape.
convert -size 189x43 xc:black -font "$font" -pointsize "$size" -kerning 1 -gravity center \
  -fill white -annotate +0+1 "$word" "$tmp/mask.png"
convert -size 189x43 "gradient:$top-$bottom" "$tmp/fill.png"
convert "$tmp/fill.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/letters.png"

# The outline: the same letters stroked wide in the dark colour, beneath the orange.
convert -size 189x43 xc:none -font "$font" -pointsize "$size" -kerning 1 -gravity center \
  -fill "$outline" -stroke "$outline" -strokewidth 5 -annotate +0+1 "$word" "$tmp/outline.png"

convert "$tmp/outline.png" "$tmp/letters.png" -compose Over -composite \
  -define png:color-type=6 -define png:bit-depth=8 -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt \
  +set date:create +set date:modify -strip "PNG32:$out"

# The page shows the same picture.
cp "$out" "$root/ui/images/zentrik.png"
echo "wrote $out and ui/images/zentrik.png"
