#!/usr/bin/python3
"""Writes the seed corpus of tifftags_fuzz into tests/fuzz/corpus/tifftags.

Usage: /usr/bin/python3 tests/fuzz/make_tifftags_seeds.py

Small little-endian TIFFs built byte by byte: directories with the tags the property set reads
(texts, resolution, pages, palettes, extra samples, the no-data text, private tags of every type),
and damaged ones (texts without their zero, counts past the end of the file, types libtiff does
not know for private tags, tags of the wrong type or count).
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "tifftags")

BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE = range(1, 13)
PACK = {BYTE: "B", ASCII: "B", SHORT: "H", LONG: "I", RATIONAL: "II", SBYTE: "b", UNDEFINED: "B", SSHORT: "h",
        SLONG: "i", SRATIONAL: "ii", FLOAT: "f", DOUBLE: "d"}


def values(kind, items):
    """The bytes of `items` of a type; rationals are (numerator, denominator) pairs."""
    if kind == ASCII:
        return items if isinstance(items, bytes) else items.encode() + b"\0"
    out = b""
    for item in items:
        if kind in (RATIONAL, SRATIONAL):
            out += struct.pack("<" + PACK[kind], *item)
        else:
            out += struct.pack("<" + PACK[kind], item)
    return out


def entry(tag, kind, items, count=None, offset=None):
    """A directory entry; `count` and `offset` override what the values say (damaged entries)."""
    raw = values(kind, items) if kind in PACK else bytes(items)
    size = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SBYTE: 1, UNDEFINED: 1, SSHORT: 2, SLONG: 4,
            SRATIONAL: 8, FLOAT: 4, DOUBLE: 8}.get(kind, 8)
    return (tag, kind, len(raw) // size if count is None else count, raw, offset)


def directory(width, height, bits=8, samples=1, photometric=1, extra=()):
    """The layout entries of a one-strip uncompressed image (pixels filled in by tiff())."""
    entries = [entry(256, LONG, [width]), entry(257, LONG, [height]), entry(258, SHORT, [bits] * samples),
               entry(259, SHORT, [1]), entry(262, SHORT, [photometric]), entry(277, SHORT, [samples]),
               entry(278, LONG, [height])]
    return entries + list(extra)


def tiff(directories):
    """A file of several directories; each gets its pixels (zero) and strip tags."""
    out = bytearray(b"II*\0\0\0\0\0")
    first_link = 4
    for entries in directories:
        width = next(e for e in entries if e[0] == 256)[3]
        height = next(e for e in entries if e[0] == 257)[3]
        bits = next(e for e in entries if e[0] == 258)
        width = struct.unpack("<I", width)[0]
        height = struct.unpack("<I", height)[0]
        row_bits = width * sum(struct.unpack("<%dH" % bits[2], bits[3]))
        pixels = ((row_bits + 7) // 8) * height
        strip = len(out)
        out += bytes(pixels)
        tags = sorted(entries + [entry(273, LONG, [strip]), entry(279, LONG, [pixels])], key=lambda e: e[0])
        blobs = []
        ifd = len(out) + (len(out) & 1)
        out += bytes(ifd - len(out))
        data = ifd + 2 + 12 * len(tags) + 4
        body = struct.pack("<H", len(tags))
        for tag, kind, count, raw, offset in tags:
            if offset is not None:
                field = struct.pack("<I", offset)
            elif len(raw) <= 4:
                field = raw + bytes(4 - len(raw))
            else:
                field = struct.pack("<I", data)
                blobs.append(raw + bytes(len(raw) & 1))
                data += len(blobs[-1])
            body += struct.pack("<HHI", tag, kind, count) + field
        struct.pack_into("<I", out, first_link, ifd)
        first_link = ifd + len(body)
        out += body + b"\0\0\0\0"
        for blob in blobs:
            out += blob
    return bytes(out)


def seed(name, directories):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(tiff(directories))


def main():
    os.makedirs(OUT, exist_ok=True)
    seed("nodata_int16.tif", [directory(4, 2, 16, extra=[entry(339, SHORT, [2]), entry(42113, ASCII, "-9999")])])
    seed("nodata_float.tif", [directory(4, 2, 32, extra=[entry(339, SHORT, [3]), entry(42113, ASCII, "1e30")])])
    seed("palette_pages.tif", [directory(16, 2, 1, photometric=3, extra=[
        entry(254, LONG, [2]), entry(266, SHORT, [2]), entry(269, ASCII, "atlas"), entry(285, ASCII, "plate"),
        entry(286, RATIONAL, [(3, 2)]), entry(287, RATIONAL, [(5, 2)]), entry(297, SHORT, [3, 10]),
        entry(320, SHORT, [0x1000, 0x8000, 0x2000, 0xFF00, 0x3000, 0x0080])])])
    seed("rgba_texts.tif", [directory(2, 2, 8, 4, photometric=2, extra=[
        entry(282, RATIONAL, [(300, 1)]), entry(283, RATIONAL, [(150, 1)]), entry(296, SHORT, [3]),
        entry(305, ASCII, "ours"), entry(306, ASCII, "2024:01:02 03:04:05"), entry(315, ASCII, "a"),
        entry(338, SHORT, [2]), entry(33432, ASCII, "c")])])
    seed("private_types.tif", [directory(4, 2, extra=[
        entry(65001, BYTE, [0, 127, 255]), entry(65002, ASCII, "private text"), entry(65003, SHORT, [0, 40000]),
        entry(65004, LONG, [70000]), entry(65005, RATIONAL, [(1, 2), (3, 1)]), entry(65006, SBYTE, [-128, 127]),
        entry(65007, UNDEFINED, [1, 2, 3, 4, 5]), entry(65008, SSHORT, [-32768]), entry(65009, SLONG, [-5, 5]),
        entry(65010, SRATIONAL, [(-1, 2)]), entry(65011, FLOAT, [-1.5, 1e30]), entry(65012, DOUBLE, [0.1])])])
    seed("text_without_zero.tif", [directory(4, 2, 16, extra=[
        entry(339, SHORT, [2]), entry(42113, ASCII, b"-99"), entry(65020, ASCII, b"open")])])
    seed("counts_past_end.tif", [directory(4, 2, extra=[
        entry(42113, ASCII, "0", count=100000, offset=60000), entry(65021, DOUBLE, [1.0], count=5000, offset=8),
        entry(33922, DOUBLE, [0.0] * 7)])])
    seed("unknown_types.tif", [directory(4, 2, extra=[
        entry(65030, 13, [0] * 4, count=1), entry(65031, 16, [0] * 8, count=1), entry(65032, 0, [0] * 4, count=1),
        entry(65033, 99, [0] * 4, count=1)])])
    seed("wrong_shapes.tif", [directory(4, 2, extra=[
        entry(318, RATIONAL, [(1, 3)]), entry(332, SHORT, [1, 2]), entry(33550, SHORT, [1, 2, 3]),
        entry(280, SHORT, [10]), entry(281, SHORT, [4000]), entry(290, SHORT, [2]),
        entry(291, SHORT, list(range(256)))])])
    seed("two_directories.tif", [directory(8, 8, extra=[entry(297, SHORT, [0, 2])]),
                                 directory(4, 4, extra=[entry(254, LONG, [1]), entry(297, SHORT, [1, 2])])])


if __name__ == "__main__":
    main()
