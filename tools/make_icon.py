#!/usr/bin/env python3
"""Draws the application icon and writes it as a Windows .ico holding several sizes.

    tools/make_icon.py resources/firmware-updater.ico

The picture: a blue rounded square with a white upward arrow over a white bar (an upgrade).
Sizes 16, 24, 32, 48 and 64 are stored as 32-bit bitmaps, 256 as PNG, as Windows expects.
"""

import argparse
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
BLUE = (0x1E, 0x6F, 0xD9)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # supersampling per axis, for smooth edges


def inside_rounded_square(x, y, margin=0.04, radius=0.18):
    lo, hi = margin, 1.0 - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_arrow(x, y):
    # head: a triangle from (0.5, 0.18) to the base y = 0.48; shaft below it
    if 0.18 <= y <= 0.48:
        half = (y - 0.18) / 0.30 * 0.26
        return abs(x - 0.5) <= half
    return 0.48 <= y <= 0.66 and abs(x - 0.5) <= 0.09


def inside_bar(x, y):
    return 0.74 <= y <= 0.82 and 0.24 <= x <= 0.76


def pixel(size, px, py):
    """RGBA of one pixel, averaged over SAMPLES x SAMPLES points."""
    coverage = white = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if inside_rounded_square(x, y):
                coverage += 1
                if inside_arrow(x, y) or inside_bar(x, y):
                    white += 1
    if coverage == 0:
        return (0, 0, 0, 0)
    t = white / coverage
    rgb = tuple(round(b + (w - b) * t) for b, w in zip(BLUE, WHITE))
    return rgb + (round(255 * coverage / SAMPLES ** 2),)


def draw(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(rows):
    size = len(rows)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4 + mask_row * size, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    return header + pixels + b"\x00" * (mask_row * size)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="the .ico file to write")
    args = parser.parse_args()

    images = [(size, png(draw(size)) if size == 256 else bitmap(draw(size))) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(args.output, "wb") as f:
        f.write(directory + data)


if __name__ == "__main__":
    main()
