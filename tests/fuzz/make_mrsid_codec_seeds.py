#!/usr/bin/env python3
"""Writes the seed corpus of mrsid_codec_fuzz: small MrSID files of both generations made by the
tests' encoders from tiny PGM and PPM pictures: gray, 16-bit gray and colour images, every MG3
planeset style, raw and arithmetic-coded planes, short length codes, truncated planes, and locked
images of both generations.

Usage: python3 tests/fuzz/make_mrsid_codec_seeds.py <build dir with tests/mksid3 and tests/mksid2>
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "mrsid_codec")


def picture(path, width, height, bands, maxval):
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


def main():
    build = sys.argv[1]
    mksid3 = os.path.join(build, "tests", "mksid3")
    mksid2 = os.path.join(build, "tests", "mksid2")
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        gray = os.path.join(tmp, "gray.pgm")
        gray16 = os.path.join(tmp, "gray16.pgm")
        rgb = os.path.join(tmp, "rgb.ppm")
        picture(gray, 24, 17, 1, 255)
        picture(gray16, 20, 13, 1, 65535)
        picture(rgb, 19, 16, 3, 255)
        seeds = [
            ("mg3_gray", mksid3, ["--levels", "2"], gray),
            ("mg3_gray16", mksid3, ["--levels", "1"], gray16),
            ("mg3_rgb_yiq", mksid3, ["--levels", "2", "--color", "yiq"], rgb),
            ("mg3_rgb_raw_interleaved", mksid3, ["--levels", "1", "--planes", "raw", "--style", "0"], rgb),
            ("mg3_gray_blocks_short", mksid3, ["--levels", "2", "--style", "3", "--codes", "short",
                                               "--subblock", "16", "--order", "subband"], gray),
            ("mg3_gray_mixed_cut", mksid3, ["--levels", "2", "--planes", "mixed", "--last-plane", "20"], gray),
            ("mg3_locked", mksid3, ["--levels", "1", "--key-id-width", "1"], gray),
            ("mg2_gray", mksid2, ["--levels", "2", "--no-metadata"], gray),
            ("mg2_rgb", mksid2, ["--levels", "2"], rgb),
            ("mg2_gray16", mksid2, ["--levels", "1", "--16", "--bin-width", "64"], gray16),
            ("mg2_locked", mksid2, ["--levels", "1", "--password", "pw"], gray),
        ]
        for name, tool, options, source in seeds:
            subprocess.run([tool] + options + [source, os.path.join(OUT, name + ".sid")], check=True,
                           stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
