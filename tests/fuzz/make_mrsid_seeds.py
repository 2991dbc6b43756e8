#!/usr/bin/env python3
"""Writes the seed corpus of mrsid_fuzz: small MrSID files of both generations and MG3 mosaics,
made by the tests' encoders from a tiny georeferenced picture cut by gdal_translate: mosaics of
MG3 tiles, of MG3 and embedded generation-2 tiles, of overlapping tiles, of locked MG3 tiles and
of one embedded generation-2 image, of two tiles a canvas of over 256 MiB apart, with single
images of both generations (locked ones too, for the password "pw") beside them; and single images
from tiny PGM and PPM pictures: gray, 16-bit gray and colour images, every MG3 planeset style, raw
and arithmetic-coded planes, short length codes, truncated planes, locked images of both
generations, and a flat generation-2 image presented at 16896 x 16384 by its virtual support.

Usage: python3 tests/fuzz/make_mrsid_seeds.py <build dir with tests/mksid3 and tests/mksid2>
(needs gdal_translate).

Beside them, claims of 65500 x 65500 pixels from tests/support/MGClaimFiles.h, which this script
does not write: mg3_flat_one_65500.sid (mg3Flat(65500, 65500, {1}): the coarsest subband codes 1),
mg3_claims_subblocks_32768.sid and mg3_claims_subblocks_16.sid (mg3WithoutPlanes(65500, 65500, 1,
1, 32768) and (..., 5, 16)), mg2_black_blocks_32768.sid (mg2Black(65500, 65500, 3) in blocks of
32768), and mg3_black_mksid3_8200.sid (tests/data/mrsid/mksid3_black_8200.sid).
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "mrsid")


def picture(path, width, height):
    """A PPM of gradients with a sharp square; samples kept away from black."""
    data = bytearray()
    for y in range(height):
        for x in range(width):
            for b in range(3):
                v = 40 + (x * 13 + y * 7 + b * 50) % 180
                if width // 4 <= x < width // 2 and height // 4 <= y < height // 2:
                    v = 255 - v
                data.append(v)
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(data))


def pnm(path, width, height, bands, maxval):
    """A PNM of smooth gradients with a sharp square, big-endian samples when maxval > 255."""
    wide = maxval > 255
    data = bytearray()
    for y in range(height):
        for x in range(width):
            for b in range(bands):
                v = (x * 11 + y * 7 + b * 50) % 256
                if width // 4 <= x < width // 2 and height // 4 <= y < height // 2:
                    v = 255 - v
                v = v * maxval // 255
                data += v.to_bytes(2, "big") if wide else bytes([v])
    magic = b"P6" if bands == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(magic + b"\n%d %d\n%d\n" % (width, height, maxval) + bytes(data))


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def main():
    build = sys.argv[1]
    mksid3 = os.path.join(build, "tests", "mksid3")
    mksid2 = os.path.join(build, "tests", "mksid2")
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "p.ppm")
        whole = os.path.join(tmp, "p.tif")
        picture(ppm, 24, 20)
        # 2 m pixels, upper left corner at (1000, 2040).
        run(["gdal_translate", "-q", "-a_ullr", "1000", "2040", "1048", "2000", ppm, whole])

        def cut(name, x, y, w, h):
            path = os.path.join(tmp, name + ".tif")
            run(["gdal_translate", "-q", "-srcwin", str(x), str(y), str(w), str(h), whole, path])
            return path

        quad = [cut("q1", 0, 0, 13, 11), cut("q2", 13, 0, 11, 11), cut("q3", 0, 11, 13, 9), cut("q4", 13, 11, 11, 9)]
        far = os.path.join(tmp, "far.tif")
        run(["gdal_translate", "-q", "-a_ullr", "33800", "-30760", "33822", "-30782", quad[1], far])
        overlap = [cut("o1", 0, 0, 16, 20), cut("o2", 8, 4, 16, 12)]
        seeds = [
            ("mosaic_mg3", mksid3, ["--mosaic", "--levels", "1", "--subblock", "8"], quad[:2]),
            ("mosaic_mixed", mksid3, ["--mosaic", "--levels", "1", "--subblock", "8", "--color", "yiq",
                                      "--mg2-tiles", "2,3"], quad),
            ("mosaic_overlap", mksid3, ["--mosaic", "--levels", "1", "--subblock", "8"], overlap),
            ("mosaic_locked", mksid3, ["--mosaic", "--levels", "1", "--subblock", "8", "--lock", "image",
                                       "--password", "pw"], quad[2:]),
            ("mosaic_lone_mg2", mksid3, ["--mosaic", "--levels", "1", "--mg2-tiles", "1"], quad[:1]),
            ("mosaic_far_apart", mksid3, ["--mosaic", "--levels", "1", "--subblock", "8"], [quad[0], far]),
            ("mg3_rgb", mksid3, ["--levels", "2", "--subblock", "8"], [whole]),
            ("mg3_locked", mksid3, ["--levels", "1", "--subblock", "8", "--lock", "scale", "--last-key", "1",
                                    "--password", "pw"], [whole]),
            ("mg2_rgb", mksid2, ["--levels", "2", "--block", "16x16", "--record", "8x8"], [whole]),
            ("mg2_locked", mksid2, ["--levels", "1", "--password", "pw"], [whole]),
        ]
        gray = os.path.join(tmp, "gray.pgm")
        gray16 = os.path.join(tmp, "gray16.pgm")
        rgb = os.path.join(tmp, "rgb.ppm")
        pnm(gray, 24, 17, 1, 255)
        pnm(gray16, 20, 13, 1, 65535)
        pnm(rgb, 19, 16, 3, 255)
        flat = os.path.join(tmp, "flat.pgm")
        with open(flat, "wb") as f:
            f.write(b"P5\n33 32\n255\n" + bytes([77]) * (33 * 32))
        seeds += [
            ("mg3_gray", mksid3, ["--levels", "2"], [gray]),
            ("mg3_gray16", mksid3, ["--levels", "1"], [gray16]),
            ("mg3_rgb_yiq", mksid3, ["--levels", "2", "--color", "yiq"], [rgb]),
            ("mg3_rgb_raw_interleaved", mksid3, ["--levels", "1", "--planes", "raw", "--style", "0"], [rgb]),
            ("mg3_gray_blocks_short", mksid3, ["--levels", "2", "--style", "3", "--codes", "short",
                                               "--subblock", "16", "--order", "subband"], [gray]),
            ("mg3_gray_mixed_cut", mksid3, ["--levels", "2", "--planes", "mixed", "--last-plane", "20"], [gray]),
            ("mg3_gray_locked", mksid3, ["--levels", "1", "--key-id-width", "1"], [gray]),
            ("mg2_gray", mksid2, ["--levels", "2", "--no-metadata"], [gray]),
            ("mg2_rgb_small", mksid2, ["--levels", "2"], [rgb]),
            ("mg2_gray16", mksid2, ["--levels", "1", "--16", "--bin-width", "64"], [gray16]),
            ("mg2_gray_locked", mksid2, ["--levels", "1", "--password", "pw"], [gray]),
            ("mg2_flat_magnified", mksid2, ["--levels", "2", "--no-dither", "--virtual", "0,0,16895,16383,-9"],
             [flat]),
        ]
        for name, tool, options, sources in seeds:
            run([tool] + options + sources + [os.path.join(OUT, name + ".sid")])


if __name__ == "__main__":
    main()
