#!/usr/bin/env bash
# Renders io.quarn.launcher.svg to the hicolor PNG sizes in png/, packs the sizes up to 256 into
# the Windows icon io.quarn.launcher.ico and draws the Windows installer's side picture
# installer-side.bmp (all committed; run again after changing the drawing).
# Needs rsvg-convert (librsvg2-bin) and Python 3. Output is byte-stable: no dates, no text chunks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$here/png"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png "$here/io.quarn.launcher.svg" \
    > "$here/png/$size.png"
done
python3 "$here/pack-ico.py" "$here/io.quarn.launcher.ico" "$here"/png/{16,24,32,48,64,128,256}.png
python3 "$here/pack-side-bitmap.py" "$here/installer-side.bmp" "$here/png/128.png"
