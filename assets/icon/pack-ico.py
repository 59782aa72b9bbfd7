#!/usr/bin/env python3
"""Packs the rendered PNGs into the Windows icon file: one PNG-compressed image per size, which
every Windows since Vista reads, the largest first as the shell prefers for its big views.

Usage: pack-ico.py OUT.ico SIZE.png...
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main(out, pngs):
    images = []
    for name in pngs:
        data = open(name, "rb").read()
        width, height = png_size(data)
        # The directory's size fields are one byte, with 0 meaning 256: larger images do not fit.
        if width != height or width > 256:
            raise SystemExit(f"{name}: {width}x{height} cannot go into an icon file")
        images.append((width, data))
    images.sort(key=lambda image: -image[0])
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for width, data in images:
        side = width % 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + blobs)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
