#!/usr/bin/env python3
"""Writes the demo's data pack, templates/Talvora.pck.

Run once; the committed pack is what the game and its test read, so rerunning this is only
needed when the pack's content is meant to change (the output is the same on every run).

Layout (little-endian): b"TPCK", u16 version 1, u16 record count, then per record a
four-byte ASCII tag, a u32 size and the data. Nothing follows the last record.
"""

import pathlib
import struct

PACK_PATH = pathlib.Path(__file__).resolve().parent.parent / "templates" / "Talvora.pck"

# Night sky to snow line; index 0 is the darkest so an unset tile reads as sky.
PALETTE = [
    (0x10, 0x16, 0x2b), (0x1d, 0x35, 0x57), (0x26, 0x4f, 0x78), (0x45, 0x7b, 0x9d),
    (0xa8, 0xda, 0xdc), (0xf1, 0xfa, 0xee), (0xf4, 0xa2, 0x61), (0xe7, 0x6f, 0x51),
    (0x2a, 0x9d, 0x8f), (0x26, 0x46, 0x53), (0x1b, 0x43, 0x32), (0x2d, 0x6a, 0x4f),
    (0x40, 0x91, 0x6c), (0x95, 0xd5, 0xb2), (0x6c, 0x58, 0x7b), (0xe9, 0xc4, 0x6a),
]

COLUMNS, ROWS = 16, 9

# A minor pentatonic phrase for the tone worklet: (frequency in Hz, length in ms).
TUNE = [(440, 300), (523, 300), (587, 300), (659, 450), (784, 300), (659, 300), (587, 600),
        (523, 300), (440, 900)]

FILLER_SIZE = 96 * 1024


def tile_map():
    """A skyline: sky bands, a sun, two mountain ridges, a forest floor."""
    tiles = []
    for row in range(ROWS):
        for column in range(COLUMNS):
            far_ridge = 4 + abs(column - 5) // 2
            near_ridge = 5 + abs(column - 11) // 3
            if row >= 8:
                colour = 10 + (column % 2)
            elif row >= near_ridge:
                colour = 12 if row == near_ridge else 11
            elif row >= far_ridge:
                colour = 5 if row == far_ridge else 9
            elif (column, row) in ((12, 1), (13, 1), (12, 2), (13, 2)):
                colour = 15 if row == 1 else 6
            else:
                colour = min(row, 3)
            tiles.append(colour)
    return bytes([COLUMNS, ROWS]) + bytes(tiles)


def filler():
    """Deterministic noise (xorshift32) standing in for level data, so the download is long
    enough to show progress and any damage to it changes the digest."""
    state = 0x2545F491
    out = bytearray()
    while len(out) < FILLER_SIZE:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out += struct.pack("<I", state)
    return bytes(out[:FILLER_SIZE])


def records():
    yield b"NAME", "Talvora demo pack".encode("utf-8")
    yield b"PAL ", bytes(channel for colour in PALETTE for channel in colour)
    yield b"TILE", tile_map()
    yield b"TUNE", b"".join(struct.pack("<HH", hz, ms) for hz, ms in TUNE)
    yield b"FILL", filler()


def pack():
    items = list(records())
    out = bytearray(b"TPCK" + struct.pack("<HH", 1, len(items)))
    for tag, data in items:
        assert len(tag) == 4
        out += tag + struct.pack("<I", len(data)) + data
    return bytes(out)


if __name__ == "__main__":
    PACK_PATH.write_bytes(pack())
    print(f"wrote {PACK_PATH} ({PACK_PATH.stat().st_size} bytes)")
