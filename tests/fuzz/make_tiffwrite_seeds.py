#!/usr/bin/python3
"""Writes the seed corpus of tiffwrite_fuzz into tests/fuzz/corpus/tiffwrite.

Usage: /usr/bin/python3 tests/fuzz/make_tiffwrite_seeds.py

Each seed is a frame layout, a few property steps and some pixel bytes (see tiffwrite_fuzz.cpp):
every layout in one strip, strips and tiles, with each compression, alpha, the other photometric
interpretation, fill order, a reset and GeoTIFF keys, and a few layouts the writer refuses.
The corpus also keeps inputs libFuzzer found and minimized (one-pixel-lzw-tiles: LZW tiles of a
one-pixel image), which this script leaves as they are.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "tiffwrite")

COMPRESSION, ORGANISATION, TRANSPARENCY, PHOTOMETRIC, FILLORDER, RESET, FORMAT, GEO = range(8)


def seed(layout, width, height, steps, pixels, raw=(0, 0, 0)):
    head = struct.pack("<BHHB", layout, width - 1, height - 1, len(steps)) + bytes(raw)
    body = b"".join(bytes(s) for s in steps)
    return head + body + pixels


def main():
    os.makedirs(OUT, exist_ok=True)
    noise = bytes((i * 2654435761 >> 13) & 0xFF for i in range(997))
    ramp = bytes(range(256))
    seeds = {}
    for layout in range(9):
        for compression in range(9):
            seeds["layout%d-compression%d-strip" % (layout, compression)] = seed(
                layout, 37, 29, [(COMPRESSION, compression, 0)], noise if layout == 0 else ramp)
        seeds["layout%d-tiles" % layout] = seed(layout, 70, 40, [(ORGANISATION, 1, 9), (COMPRESSION, 8, 0)], ramp)
        seeds["layout%d-strips" % layout] = seed(layout, 70, 40, [(ORGANISATION, 2, 6), (COMPRESSION, 5, 0)], ramp)
    seeds["rgb24-alpha-jpeg-tiles"] = seed(4, 50, 50, [(TRANSPARENCY, 0, 0), (COMPRESSION, 7, 0), (ORGANISATION, 1, 0)],
                                           ramp)
    seeds["bilevel-black-is-zero-g4-lsb"] = seed(0, 99, 20, [(PHOTOMETRIC, 1, 0), (FILLORDER, 1, 0), (COMPRESSION, 4, 0)],
                                                 noise)
    seeds["bilevel-g3-tiles"] = seed(0, 100, 90, [(COMPRESSION, 3, 0), (ORGANISATION, 1, 27)], noise)
    seeds["gray-white-is-zero-reset"] = seed(1, 20, 20, [(PHOTOMETRIC, 0, 0), (RESET, 0, 0), (COMPRESSION, 6, 0)], ramp)
    seeds["float-geotiff"] = seed(7, 30, 30, [(FORMAT, 2, 0), (GEO, 3, 4)], noise)
    seeds["signed-geotiff-feet"] = seed(6, 30, 30, [(FORMAT, 1, 0), (GEO, 3, 7)], noise)
    seeds["refused-gray-2-of-8"] = seed(9, 10, 10, [], ramp, raw=(3, 8, 2))
    seeds["refused-rgb16i"] = seed(9, 10, 10, [], ramp, raw=(7, 64, 64))
    seeds["plain-1-bit"] = seed(9, 33, 3, [(COMPRESSION, 2, 0)], noise, raw=(0, 1, 1))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
