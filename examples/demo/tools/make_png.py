#!/usr/bin/env python3
"""Draws the demo's three images into templates/: the 192x192 icon, the 180x180
apple-touch icon and the 640x360 splash, all the same night-mountain motif.

Only the standard library: PNG is a signature, an IHDR, zlib-compressed scanlines in
IDAT and an IEND, each chunk with its CRC. The output is the same on every run, and the
committed images are the source of truth.
"""

import math
import pathlib
import struct
import zlib

TEMPLATES = pathlib.Path(__file__).resolve().parent.parent / "templates"

SKY_TOP = (0x10, 0x16, 0x2B)
SKY_LOW = (0x45, 0x7B, 0x9D)
SUN = (0xF4, 0xA2, 0x61)
FAR_RIDGE = (0x26, 0x46, 0x53)
SNOW = (0xF1, 0xFA, 0xEE)
NEAR_RIDGE = (0x2D, 0x6A, 0x4F)
FOREST = (0x1B, 0x43, 0x32)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def scene(u, v, wide):
    """Colour at (u, v) in [0, 1]^2, v downwards; wide scenes (16:9) get rolling ridges."""
    aspect = 16 / 9 if wide else 1.0
    sun_x, sun_y, sun_r = (0.74, 0.26, 0.1) if wide else (0.7, 0.3, 0.13)
    if wide:
        far = 0.52 + 0.10 * math.sin(u * 7.0 + 0.6) + 0.04 * math.sin(u * 23.0)
        near = 0.70 + 0.07 * math.sin(u * 5.0 + 2.1) + 0.03 * math.sin(u * 17.0 + 1.0)
    else:
        far = 0.86 - 0.62 * max(0.0, 1.0 - abs(u - 0.4) / 0.42)
        near = 0.92 - 0.34 * max(0.0, 1.0 - abs(u - 0.78) / 0.36)
    if v > 0.9 and wide:
        return FOREST
    if v > near:
        return NEAR_RIDGE
    if v > far:
        # Snow caps only the high ground, thinning out towards the snow line.
        snow_depth = min(0.035, max(0.0, (0.5 - far) * 0.4))
        return SNOW if v < far + snow_depth else FAR_RIDGE
    if ((u - sun_x) * aspect) ** 2 + (v - sun_y) ** 2 < sun_r**2:
        return SUN
    return mix(SKY_TOP, SKY_LOW, min(1.0, v / 0.75))


def inside_rounded_square(u, v, radius=0.2):
    dx = max(radius - u, 0.0, u - (1 - radius))
    dy = max(radius - v, 0.0, v - (1 - radius))
    return dx * dx + dy * dy <= radius * radius


def render(width, height, wide, rounded, samples=3):
    """Rows of RGBA pixels, supersampled so that edges are smooth."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / width
                    v = (y + (sy + 0.5) / samples) / height
                    if rounded and not inside_rounded_square(u, v):
                        continue
                    r, g, b = scene(u, v, wide)
                    total[0] += r
                    total[1] += g
                    total[2] += b
                    total[3] += 255
            covered = total[3] // 255
            if covered == 0:
                row += bytes(4)
            else:
                row += bytes([total[0] // covered, total[1] // covered, total[2] // covered,
                              total[3] // (samples * samples)])
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def encode_png(width, height, rows):
    # Colour type 6 (RGBA), 8 bits; filter type 0 on every row keeps the encoder trivial.
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


IMAGES = [
    # name, width, height, wide scene, rounded corners (apple-touch icons must be opaque)
    ("Talvora.icon.png", 192, 192, False, True),
    ("Talvora.apple-touch-icon.png", 180, 180, False, False),
    ("Talvora.png", 640, 360, True, False),
]

if __name__ == "__main__":
    for name, width, height, wide, rounded in IMAGES:
        path = TEMPLATES / name
        path.write_bytes(encode_png(width, height, render(width, height, wide, rounded)))
        print(f"wrote {path} ({width}x{height}, {path.stat().st_size} bytes)")
