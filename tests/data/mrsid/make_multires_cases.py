#!/usr/bin/python3
"""Writes multires_cases.txt: what the multi-resolution filter must deliver, nearest neighbour, for
the mode examples over the synthetic reader (200 x 120 gray, value (3 x + 7 y) mod 251 of the
full-resolution position), modelled with numpy: the child magnification is the power of two
nearest the request (threshold 0.75 of an octave) clamped to the child's range, output pixel
(c, r) shows the child pixel at (floor(childX + c s), floor(childY + r s)) at that magnification.

    /usr/bin/python3 tests/data/mrsid/make_multires_cases.py > tests/data/mrsid/multires_cases.txt

Lines: "case NAME ROWS COLS DIGEST", the digest 64-bit FNV-1a of the rows' bytes.
"""
import math

import numpy as np

WIDTH, HEIGHT = 200, 120
MASK = (1 << 64) - 1

# name, child magnification range, request scene (x, y, width, height, magnification)
CASES = [
    ("upsampled-by-4", (1 / 16, 1), (40, 20, 300, 150, 4)),
    ("direct-at-half", (1 / 16, 1), (10, 5, 80, 50, 0.5)),
    ("below-the-minimum", (1 / 16, 1), (0, 0, 3, 1, 1 / 64)),
    ("row-by-row", (1, 1), (2, 3, 20, 12, 0.125)),
    ("single-child-strip", (1, 1), (0, 0, 100, 60, 0.5)),
    ("decimated-at-a-quarter", (1, 1), (0, 0, 50, 30, 0.25)),
    ("upsampled-short-strips", (1, 1), (7, 9, 64, 64, 2)),
]


def child_mag(request, lo, hi):
    m, e = math.frexp(request)
    if m < 0.75:
        e -= 1
    return min(max(math.ldexp(1.0, e), lo), hi)


def digest(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ int(b)) * 0x100000001B3) & MASK
    return h


def main():
    for name, (lo, hi), (x, y, w, h, mag) in CASES:
        cm = child_mag(mag, lo, hi)
        s = cm / mag
        cw, ch = math.ceil(WIDTH * cm), math.ceil(HEIGHT * cm)
        cols = np.arange(w)
        rows = np.arange(h)
        ix = np.clip(np.floor(x * s + cols * s), 0, cw - 1)
        iy = np.clip(np.floor(y * s + rows * s), 0, ch - 1)
        fx = np.floor(ix / cm)
        fy = np.floor(iy / cm)
        out = np.mod(3 * fx[np.newaxis, :] + 7 * fy[:, np.newaxis], 251).astype(np.uint8)
        print("case", name, h, w, "%016x" % digest(out.tobytes()))


if __name__ == "__main__":
    main()
