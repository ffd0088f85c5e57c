#!/usr/bin/env python3
"""Prints the string table of a Windows exe's version resource, one "Key=Value" a line.

Reads the PE file as Windows does: the resource section's tree down to RT_VERSION, then the
VS_VERSIONINFO block's StringFileInfo children. Exits 1 when the exe has no version resource.
"""
import struct
import sys

RT_VERSION = 16


def sections(pe):
    header = struct.unpack_from("<I", pe, 0x3C)[0]
    count = struct.unpack_from("<H", pe, header + 6)[0]
    optional_size = struct.unpack_from("<H", pe, header + 20)[0]
    table = header + 24 + optional_size
    for i in range(count):
        name, _, vaddr, raw_size, raw = struct.unpack_from("<8sIIII", pe, table + 40 * i)
        yield name.rstrip(b"\0"), vaddr, raw_size, raw


def first_leaf(pe, base, offset, wanted_type):
    """The data entry under the given type (level 1), the first name and language below."""
    level = offset
    for depth in range(3):
        named, ids = struct.unpack_from("<HH", pe, base + level + 12)
        entries = base + level + 16
        chosen = None
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", pe, entries + 8 * i)
            if depth > 0 or ident == wanted_type:
                chosen = target
                break
        if chosen is None:
            return None
        if depth < 2:
            level = chosen & 0x7FFFFFFF
        else:
            return chosen
    return None


def utf16_at(block, offset):
    end = offset
    while block[end:end + 2] != b"\0\0":
        end += 2
    return block[offset:end].decode("utf-16-le"), end + 2


def children(block, start, end):
    """Each child node of a version block: (key, where its value starts, the value's length,
    where the node's children start, where the node ends)."""
    at = start
    while at + 6 <= end:
        length, value_length = struct.unpack_from("<HH", block, at)
        if length == 0:
            break
        key, after_key = utf16_at(block, at + 6)
        value_at = (after_key + 3) & ~3
        yield key, value_at, value_length, (after_key + 3) & ~3, at + length
        at = (at + length + 3) & ~3


def strings(version):
    length, value_length = struct.unpack_from("<HH", version, 0)
    _, after_key = utf16_at(version, 6)
    # The root's value is the fixed-size VS_FIXEDFILEINFO; its children follow it.
    first_child = (((after_key + 3) & ~3) + value_length + 3) & ~3
    found = {}
    for key, _, _, below, end in children(version, first_child, length):
        if key != "StringFileInfo":
            continue
        for _, _, _, table_below, table_end in children(version, below, end):
            for name, value_at, chars, _, _ in children(version, table_below, table_end):
                found[name] = version[value_at:value_at + 2 * chars].decode("utf-16-le")
    return {k: v.rstrip("\0") for k, v in found.items()}


def main(path):
    with open(path, "rb") as f:
        pe = f.read()
    for name, vaddr, raw_size, raw in sections(pe):
        if name != b".rsrc":
            continue
        leaf = first_leaf(pe, raw, 0, RT_VERSION)
        if leaf is None:
            break
        data_rva, size = struct.unpack_from("<II", pe, raw + leaf)
        start = raw + data_rva - vaddr
        for key, value in strings(pe[start:start + size]).items():
            print(f"{key}={value}")
        return 0
    print(f"{path}: no version resource", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
