#!/usr/bin/python3
"""Writes the seed corpus of resample_factory_fuzz into tests/fuzz/corpus/resample_factory.

Usage: /usr/bin/python3 tests/fuzz/make_resample_factory_seeds.py

Each seed is a request (see resample_factory_fuzz.cpp): every model, reductions and enlargements
on the fast path and off it, the small-input and very large enlargement shortcuts, refused
kernels, sizes of 0, no-data values (NaN and infinity among them) and turned results; then
shears and rotations of each builder, with factors and angles that are not finite or far too
large among them; then image views over images and over rows: scaled, turned, mirrored, sheared,
thin, magnified far beyond the output, with regions of interest, fills and no-data values, and
placements that are not finite.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "resample_factory")

FAST, TRANSPARENCY, RAW, NODATA, ORIENT, REORIENT = 1, 2, 4, 8, 16, 32
XSHEAR, YSHEAR, ROTATE_FACTORY, TILED_YSHEAR, NEAREST, ORIENTED, ROTATE = range(1, 8)
ROUNDED = 8


def transform(mode, model, w, h, value, flags=0, rounded=False, orientation=0, scale=99):
    """A shear or rotation by `value` (the float of bytes 9-12)."""
    return seed(model, w, h, scale, 0, mode << 4 | (ROUNDED if rounded else 0), flags, orientation, value)


def seed(model, w, h, ow, oh, kernel, flags=0, orientation=0, nodata=0.0):
    flags |= (orientation & 3) << 6
    nd = bytearray(struct.pack("<f", nodata))
    nd[0] = (nd[0] & 0xFE) | (orientation >> 2)
    head = struct.pack("<BBBHHBB", model, w, h, ow, oh, kernel, flags) + bytes(nd)
    pixels = bytes((i * 2654435761 >> 11) & 0xFF for i in range(311))
    return head + pixels


VIEW = 0x80
ROWS, QUERIES, ROI = 16, 32, 64
V_FAST, V_TRANSPARENCY, V_RAW, V_NODATA, V_FILL, V_SCALED = 1, 2, 4, 8, 16, 32


def view(model, w, h, ow, oh, origin, x, y, kernel=1, mode=0, flags=0, fill=0x80402010, roi=(0, 0, 0, 0), turns=0):
    """An image view of the input placed by origin and axes (pairs), at the output size."""
    head = struct.pack("<BBBHHBB", model, w, h, ow, oh, VIEW | mode | (kernel & 7), flags | turns << 6)
    head += struct.pack("<I", fill)
    values = list(origin) + list(x) + list(y)
    if flags & V_SCALED:
        body = struct.pack("<6i", *(int(round(v * 64)) for v in values))
    else:
        body = struct.pack("<6f", *values)
    pixels = bytes((i * 2654435761 >> 11) & 0xFF for i in range(311))
    return head + body + bytes(roi) + pixels


def polar(length, degrees):
    import math
    return (length * math.cos(math.radians(degrees)), length * math.sin(math.radians(degrees)))


SEEDS = {
    "bitonal-up": seed(0, 37, 23, 120, 90, 1),
    "gray-down-fast": seed(1, 64, 64, 5, 7, 2, FAST),
    "gray-clear-level-transparent": seed(2, 40, 30, 100, 17, 3, TRANSPARENCY),
    "rgb-small-to-large": seed(3, 4, 4, 200, 100, 1, FAST),
    "rgba-twentyfold": seed(4, 10, 64, 210, 64, 5, FAST | TRANSPARENCY),
    "palette-mitchell": seed(5, 33, 17, 66, 9, 6),
    "data1-refused": seed(6, 20, 20, 40, 40, 1),
    "data8-bspline": seed(7, 50, 40, 13, 80, 4, RAW),
    "data16-cubic": seed(8, 64, 3, 300, 1, 2, FAST),
    "data16-signed-refused": seed(9, 8, 8, 9, 9, 1),
    "float-nodata": seed(10, 30, 30, 70, 11, 5, NODATA, nodata=-9999.0),
    "float-nan-nodata": seed(10, 16, 16, 33, 33, 1, NODATA | FAST, nodata=float("nan")),
    "float-infinite-nodata": seed(10, 16, 16, 7, 40, 2, NODATA, nodata=float("inf")),
    "data64-prescale-refused": seed(11, 64, 64, 3, 3, 1, FAST),
    "data128-nearest": seed(12, 9, 9, 18, 9, 0),
    "kernel-out-of-range": seed(3, 10, 10, 20, 20, 9),
    "empty-input": seed(1, 0, 12, 30, 12, 1),
    "zero-size": seed(4, 10, 10, 0, 10, 1),
    "unchanged-turned": seed(4, 21, 13, 21, 13, 2, ORIENT, orientation=5),
    "reduced-turned-back": seed(1, 64, 50, 31, 77, 1, FAST | ORIENT | REORIENT, orientation=6),
    "bitonal-turned": seed(0, 45, 19, 90, 19, 3, ORIENT, orientation=3),
    "xshear-gray": transform(XSHEAR, 1, 40, 30, 0.35),
    "xshear-rgba-rounded": transform(XSHEAR, 4, 33, 20, -1.5, TRANSPARENCY, rounded=True),
    "xshear-data16-raw": transform(XSHEAR, 9, 20, 64, 0.7, RAW),
    "xshear-nan": transform(XSHEAR, 1, 10, 10, float("nan")),
    "xshear-huge": transform(XSHEAR, 3, 10, 10, 1e12),
    "yshear-gray-clear-level": transform(YSHEAR, 2, 30, 17, -0.4, TRANSPARENCY),
    "yshear-float-raw": transform(YSHEAR, 10, 25, 25, 0.9, RAW, rounded=True),
    "yshear-infinite": transform(YSHEAR, 5, 12, 12, float("inf")),
    "rotate-factory-palette": transform(ROTATE_FACTORY, 5, 40, 28, 2.0),
    "rotate-factory-data16-raw": transform(ROTATE_FACTORY, 8, 31, 19, -0.3, RAW),
    "rotate-factory-minus-infinity": transform(ROTATE_FACTORY, 4, 8, 8, float("-inf")),
    "rotate-factory-quarter": transform(ROTATE_FACTORY, 0, 45, 21, 1.5707963267948966, rounded=True),
    "tiled-yshear-rgba": transform(TILED_YSHEAR, 4, 29, 15, 0.45),
    "tiled-yshear-float-raw": transform(TILED_YSHEAR, 10, 16, 40, -2.5, RAW),
    "tiled-yshear-huge": transform(TILED_YSHEAR, 1, 20, 20, 1e12),
    "nearest-gray-30": transform(NEAREST, 1, 50, 40, 0.5236, scale=99),
    "nearest-bitonal-shrunk": transform(NEAREST, 0, 64, 33, -2.0, scale=30),
    "nearest-data64": transform(NEAREST, 11, 17, 23, 1.0, scale=150),
    "nearest-data128-refused": transform(NEAREST, 12, 9, 9, 0.2),
    "oriented-rgba": transform(ORIENTED, 4, 27, 35, 0.3, TRANSPARENCY, orientation=5),
    "oriented-gray-nan": transform(ORIENTED, 1, 9, 9, float("nan"), orientation=2),
    "rotate-bitonal": transform(ROTATE, 0, 40, 24, -0.6),
    "rotate-data32f-raw": transform(ROTATE, 10, 22, 18, 0.8, RAW, rounded=True),
    "rotate-half-turn": transform(ROTATE, 3, 10, 10, 3.1415927),
    "view-default-gray": view(1, 40, 30, 40, 30, (0, 0), (40, 0), (0, 30), mode=QUERIES),
    "view-half-rgba": view(4, 60, 40, 35, 25, (3, 4), (30, 0), (0, 20), kernel=2, flags=V_FILL | V_TRANSPARENCY),
    "view-20-degrees-palette": view(5, 50, 40, 80, 70, (14, 0), polar(50, 20), polar(40, 110), flags=V_FILL),
    "view-60-apart-rows": view(3, 30, 20, 70, 60, (10, 5), polar(40, 10), polar(30, 70), mode=ROWS),
    "view-mirrored-turn-bitonal-rows": view(0, 45, 19, 30, 50, (0, 45), (0, -45), (19, 0), mode=ROWS, turns=1),
    "view-zoom-region": view(7, 64, 64, 100, 80, (-90, -60), (192, 0), (0, 192), kernel=5, mode=ROI | QUERIES,
                             roi=(10, 12, 40, 30)),
    "view-extreme-magnification": view(4, 20, 20, 120, 60, (-40000, -30000), (8000, 0), (0, 8000), mode=ROWS),
    "view-one-axis-far-magnified": view(1, 30, 30, 60, 60, (-1e7, 0), (3e8, 0), (0, 30)),
    "view-nan-axis": view(1, 10, 10, 20, 20, (0, 0), (float("nan"), 0), (0, 10)),
    "view-infinite-origin-rows": view(3, 10, 10, 20, 20, (float("inf"), 0), (10, 0), (0, 10), mode=ROWS),
    "view-raw-data64-turned": view(11, 17, 23, 40, 40, (20, 0), polar(17, 30), polar(23, 120), flags=V_RAW),
    "view-data128-turned": view(12, 9, 9, 30, 30, (5, 0), polar(9, 15), polar(9, 105), flags=V_RAW, mode=ROWS),
    "view-thin-output": view(1, 20, 20, 2, 100, (0, 0), (20, 0), (0, 20), mode=QUERIES),
    "view-float-nodata-rows": view(10, 30, 30, 20, 20, (0, 0), (15, 0), (0, 15), flags=V_NODATA | V_RAW,
                                   mode=ROWS, fill=0xC61C3C00),
    "view-nodata-refused": view(3, 30, 30, 20, 20, (-5, -5), (15, 0), (0, 15), flags=V_NODATA, mode=ROWS),
    "view-one-pixel-magnified": view(4, 1, 1, 50, 50, (-3.25, -7.5), (100, 0), (0, 40), flags=V_SCALED),
    "view-tiny-region": view(3, 40, 30, 60, 50, (-4920, -2880), (16000, 0), (0, 12000), flags=V_SCALED),
    "view-empty-input": view(1, 0, 10, 20, 20, (0, 0), (0, 0), (0, 10), mode=ROWS),
    "view-sheared-thin-rounded": view(8, 33, 21, 1, 300, (0, 0), polar(33, 40), polar(21, 80), mode=8),
    "view-column-turn-raw16": view(8, 31, 19, 25, 40, (25, 40), polar(31, -80), polar(19, 10), flags=V_RAW,
                                   kernel=6),
    # Found slow by the fuzzer: legal shears whose rows or windows ran to gigabytes.
    "slow-xshear-large-factor": bytes.fromhex(
        "014040050007021e00003c00ccdecd8171000201000000bcacffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff5343"
    ),
    "slow-tiled-yshear-large-factor": bytes.fromhex(
        "004a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a4a251778005a0001000000000000efdecdbcac9b8a796858473625312142145310ffeeddcdbcab"
    ),
    # Found slow by the fuzzer: views magnified along one axis far beyond the output, whose
    # resampled region ran to millions of pixels (or, turned, to a box of billions).
    "slow-view-vertical-far-magnified": bytes.fromhex(
        "043c28230019f981121020408000004040000080400000000000efdecd240000000000000031251404f3e2d1c1b09f8e"
        "7d6d400000000000efdecdbcac9b8a5c4b3a291908f7e6d53a00000000000000c5b4a3928271604f3e2e1d0cfbeada42"
        "312110bcab9a8a79ab"
    ),
    "slow-view-capped-wide": bytes.fromhex(
        "043c28230019759d1200306000000040400000804000004e3456656c6c3131526f77434e3456656c6c3134436f6c756d"
        "6e53706c6974746572456f4100004b3a291808f7e6f5c4b4a3928171604f787878787878787878787878787878787878"
        "78787878787878783e2d1d0cfbead9c9b8291808f7e6d5c4b4a3928171604f3e2d1d0cfbead9c9b8a796043c2823a796"
        "043c282300190082121020408000004040000080400000f04100000000000001000001bfbfbfbfbf0000efdecdbcac9b"
        "8a7968584736251404f3e2857501000022176453d1c1b0423421"
    ),
    "slow-view-long-thin-turned": bytes.fromhex(
        "0028186300006da4b4a141fe000000000000000000efd6cdbcf0100f0f0f000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000decdbcac9b5555555509424242424042"
        "4242482f4242424200111736e2140475f364"
    ),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
