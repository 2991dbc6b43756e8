#!/usr/bin/env python3
"""Writes the seed corpus of clip_fuzz into tests/fuzz/corpus/clip.

Usage: python3 tests/fuzz/make_clip_seeds.py

Each seed is an input as clip_fuzz.cpp describes it: every shape alone, inside and outside, at
offsets; polygons of float and of 16-bit vertices, huge and NaN ones among them; stencils of
every layout; several shapes together; and seed fills with cells, eight-way, insets and seeds
outside the bounds.
"""

import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "clip")


def f(*values):
    return struct.pack("<%df" % len(values), *values)


def shape(kind, flags, ox, oy, body):
    return struct.pack("<BBhh", kind, flags, ox, oy) + body


def circle(cx, cy, r, flags=1, ox=0, oy=0):
    return shape(0, flags, ox, oy, f(cx, cy, r))


def arc(cx, cy, sx, sy, sweep, width, flags=1, ox=0, oy=0):
    return shape(1, flags, ox, oy, f(cx, cy, sx, sy, sweep, width))


def polygon(points, flags=1, ox=0, oy=0):
    body = bytes([len(points)])
    for x, y in points:
        body += struct.pack("<hh", int(x * 4), int(y * 4)) if flags & 4 else f(x, y)
    return shape(2, flags, ox, oy, body)


def stencil(layout, width, height, key, values, flags=1, ox=0, oy=0):
    return shape(3, flags, ox, oy, bytes([layout, width, height]) + bytes(key) + bytes(values))


def rows(width, height, *shapes):
    return bytes([0, width - 1, height - 1]) + b"".join(shapes)


def fill(width, height, levels, sx, sy, cw, ch, kind, h, v, pixels):
    return bytes([1, width - 1, height - 1, levels - 2, sx + 1, sy + 1, cw, ch, kind, h, v]) + bytes(pixels)


rnd = random.Random(57)
noise = [rnd.randrange(256) for _ in range(3000)]
inf = float("inf")
nan = float("nan")

SEEDS = {
    "circle-inside": rows(60, 40, circle(30, 20, 12)),
    "circle-outside-offset": rows(60, 40, circle(10, 10, 25, flags=0, ox=-5, oy=7)),
    "circle-nan": rows(20, 20, circle(nan, 3, 4)),
    "circle-huge": rows(20, 20, circle(1e9, -1e9, 3e9)),
    "arc-quarter": rows(80, 60, arc(40, 30, 20, 0, 1.5708, 6)),
    "arc-full-ring": rows(80, 60, arc(40, 30, 0, 15, 7.0, 4, flags=0)),
    "arc-negative-sweep": rows(80, 60, arc(40, 30, -10, 5, -2.5, 10, ox=3)),
    "arc-inf": rows(30, 30, arc(inf, 0, 1, 1, nan, -3)),
    "polygon-square": rows(40, 30, polygon([(5, 5), (30, 5), (30, 25), (5, 25)])),
    "polygon-star-int16": rows(100, 100, polygon([(50 + (40 if i % 2 else 15) * c, 50 + (40 if i % 2 else 15) * s)
                                                  for i, (c, s) in enumerate([(1, 0), (0.7, 0.7), (0, 1), (-0.7, 0.7),
                                                                              (-1, 0), (-0.7, -0.7), (0, -1), (0.7, -0.7)])],
                                                 flags=5)),
    "polygon-union-outside": rows(50, 50, polygon([(0, 0), (40, 10), (10, 40)], flags=8)),
    "polygon-huge": rows(16, 3, polygon([(-3e9, -3e9), (3e9, -3e9), (3e9, 3e9), (-3e9, 3e9)])),
    "polygon-nan": rows(16, 8, polygon([(nan, 0), (4, nan), (8, 8)])),
    "polygon-empty": rows(16, 8, polygon([])),
    "stencil-1": rows(50, 30, stencil(1, 37, 20, [0, 0, 0, 0], noise[:200])),
    "stencil-8": rows(50, 30, stencil(8, 30, 25, [3, 0, 0, 0], [v % 4 for v in noise[:800]], ox=4, oy=-3)),
    "stencil-16": rows(50, 30, stencil(16, 20, 20, [0, 0, 0, 0], [v % 2 * v for v in noise[:900]], flags=0)),
    "stencil-32": rows(50, 30, stencil(32, 15, 10, [1, 2, 3, 4], noise[:700])),
    "stencil-64": rows(20, 10, stencil(64, 10, 5, [0, 0, 0, 0], noise[:400])),
    "all-shapes": rows(120, 90, circle(40, 40, 30), arc(60, 45, 25, 0, 3.0, 8, flags=0, ox=5),
                       polygon([(10, 80), (110, 70), (60, 5)], flags=4 | 8),
                       stencil(8, 30, 30, [0, 0, 0, 0], [v % 3 for v in noise[:1000]], ox=50, oy=50),
                       circle(0, 0, 10, flags=2), circle(100, 80, 15, flags=0)),
    "fill-plain": fill(40, 30, 2, 10, 10, 0, 0, 0, 0, 0, [v % 2 for v in noise[:1200]]),
    "fill-eightway-cells": fill(64, 48, 2, 63, 47, 7, 5, 1, 0, 0, [v & 1 for v in noise[:3072]]),
    "fill-cells-one": fill(30, 20, 3, 0, 0, 1, 1, 0, 0, 0, [v % 3 for v in noise[:600]]),
    "fill-insets": fill(50, 40, 2, 20, 20, 64, 3, 1, 0x35, 0x62, [v % 2 for v in noise[:2000]]),
    "fill-one-column": fill(1, 30, 2, 0, 15, 0, 0, 0, 0, 0, [0] * 30),
    "fill-one-row": fill(40, 1, 2, 5, 0, 0, 0, 1, 0, 0, [0] * 17 + [1] + [0] * 22),
    "fill-seed-outside": fill(20, 20, 2, -1, 5, 0, 0, 0, 0, 0, [0] * 400),
    "fill-seed-beyond-inset": fill(20, 20, 2, 1, 1, 0, 0, 0, 0x03, 0x00, [0] * 400),
    "fill-uniform": fill(64, 48, 2, 31, 23, 70, 70, 1, 0, 0, [1] * 3072),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
