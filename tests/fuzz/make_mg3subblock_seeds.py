#!/usr/bin/env python3
"""Writes the seed corpus of mg3_subblock_fuzz: subblocks of a few shapes with runs of
arithmetic, raw and mixed planes of random bytes, a gap, slot 0 and empty planes."""
import os
import random
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "mg3subblock")
os.makedirs(out, exist_ok=True)
rng = random.Random(48)


def seed(name, width, height, bands, subband, band_planes):
    """band_planes: per band a list of (slot, raw, bytes)."""
    body = bytes([(width - 1) % 64, (height - 1) % 64, ((bands - 1) % 3) | (subband << 2)])
    data = b""
    for planes in band_planes:
        present = sum(1 << s for s, _, _ in planes)
        raw = sum(1 << s for s, r, _ in planes if r)
        body += struct.pack("<II", present, raw)
    for planes in band_planes:
        for _, _, b in sorted(planes):
            data += bytes([len(b)]) + b
    with open(os.path.join(out, name), "wb") as f:
        f.write(body + data)


def noise(n):
    return bytes(rng.randrange(256) for _ in range(n))


seed("mq_16x16", 16, 16, 1, 4, [[(p, False, noise(20)) for p in range(20, 32)]])
seed("raw_7x33", 7, 33, 1, 2, [[(p, True, noise(30)) for p in range(24, 32)]])
seed("mixed_3bands", 12, 9, 3, 1, [[(p, p % 2 == 0, noise(12)) for p in range(b + 22, 32)] for b in range(3)])
seed("gap_and_slot0", 8, 8, 1, 3, [[(0, False, noise(5)), (10, False, noise(9)), (11, True, noise(8)), (13, False, noise(9))]])
seed("empty_planes", 64, 64, 2, 12, [[(p, False, b"") for p in range(1, 32)], [(p, True, b"") for p in range(5, 9)]])
seed("ff_runs", 5, 1, 1, 0, [[(p, False, b"\xff" * 8 + b"\x90\xff\x7f") for p in range(25, 32)]])
