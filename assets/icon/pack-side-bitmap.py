#!/usr/bin/env python3
"""Draws the side picture of the Windows installer's finish page: the icon on the launcher's own
dark background, as the 164 x 314 bitmap the installer's pages expect.

Usage: pack-side-bitmap.py OUT.bmp ICON.png   (an 8-bit RGBA PNG of at most 164 pixels)
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 164, 314
TOP, BOTTOM = (0x23, 0x26, 0x2B), (0x14, 0x15, 0x17)  # the page's raised fill down to its background


def read_rgba(name):
    """The pixels of a non-interlaced 8-bit RGBA PNG, row by row."""
    data = open(name, "rb").read()
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    if data[:8] != b"\x89PNG\r\n\x1a\n" or (depth, colour, interlace) != (8, 6, 0):
        raise SystemExit(f"{name}: not an 8-bit RGBA PNG")
    packed, pos = b"", 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            packed += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(packed), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up, corner = previous[x], previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows


def main(out, icon):
    size, _, icon_rows = read_rgba(icon)
    left, top = (WIDTH - size) // 2, 72
    rows = []
    for y in range(HEIGHT):
        t = y / (HEIGHT - 1)
        base = [round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)]
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = base
            if left <= x < left + size and top <= y < top + size:
                pr, pg, pb, pa = icon_rows[y - top][(x - left) * 4:(x - left) * 4 + 4]
                r, g, b = ((p * pa + q * (255 - pa)) // 255 for p, q in ((pr, r), (pg, g), (pb, b)))
            row += bytes((b, g, r))
        rows.append(bytes(row) + b"\0" * (-len(row) % 4))
    pixels = b"".join(reversed(rows))  # bitmaps run bottom-up
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(out, "wb") as f:
        f.write(header + info + pixels)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
