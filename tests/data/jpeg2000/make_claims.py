#!/usr/bin/python3
# Makes the codestreams of Jpeg2000Claims_test: small files whose headers claim vast images, and
# the same claims made good. Written byte by byte (a gray image of empty packets, which OpenJPEG
# decodes as a flat image of value 128); the ones made good are checked with opj_decompress. The
# refused claims are also seeds of jpeg2000_fuzz (tests/fuzz/corpus/jpeg2000/claim-*.j2k).
#  claim_precincts.j2k       65536 x 65536 in precincts of 256: 87360 packets in 103 bytes
#  claim_layers.j2k          4096 x 4096 in 65535 layers: 393210 packets in 97 bytes
#  claim_tile_precincts.j2k  4096 x 4096, whose tile-part header's COD asks for precincts of
#                            2: 5.6 million packets in 117 bytes
#  claim_small_blocks.j2k    a 16384 x 16384 tile of 4 x 4 code-blocks: 16.8 million of them
#  claim_tile_cod.j2k        64 x 64 code-blocks, made 4 x 4 by the tile-part header's COD
#  claim_later_tile_cod.j2k  the same COD in the tile's second tile-part
#  claim_tile_coc.j2k        the same by a COC in the tile-part header
#  claim_hidden_cod.j2k      the same by a COD inside an unknown main-header segment, where
#                            OpenJPEG finds it looking for a marker two bytes at a time
#  claim_tile_components.j2k 300 tiles of 1000 components in 7579 bytes
#  flat_65536.j2k            65536 x 65536, 16 levels, its 20 empty packets: a flat image
#  flat_16384.j2k            16384 x 16384, 5 levels, its 6 empty packets: a flat image
# Needs python3 and opj_decompress.
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
seeds = os.path.join(here, "..", "..", "fuzz", "corpus", "jpeg2000")


def segment(marker, body):
    return struct.pack(">HH", marker, len(body) + 2) + body


def siz(width, height, tile, components):
    body = struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, tile, tile, 0, 0, components)
    return segment(0xFF51, body + b"\x07\x01\x01" * components)


def spcod(levels, block, precincts):
    body = struct.pack(">BBBBB", levels, block - 2, block - 2, 0, 1)
    if precincts is not None:
        body += bytes((p << 4) | p for p in precincts)
    return body


def cod(levels, block=6, layers=1, precincts=None):
    return segment(0xFF52, struct.pack(">BBHB", 1 if precincts else 0, 0, layers, 0) + spcod(levels, block, precincts))


def coc(component, levels, block):
    return segment(0xFF53, struct.pack(">BB", component, 0) + spcod(levels, block, None))


def qcd(levels):
    # No quantisation, guard bits 2; exponents 9 for LL and 10 for the others.
    return segment(0xFF5C, bytes([0x40, 9 << 3]) + bytes([10 << 3] * (3 * levels)))


def tile_part(tile, part, parts, header=b"", packets=1):
    body = header + b"\xff\x93" + b"\x00" * packets
    return struct.pack(">HHHIBB", 0xFF90, 10, tile, 12 + len(body), part, parts) + body


def codestream(width, height, tile=None, components=1, main=None, levels=5, parts=None):
    tile = tile or max(width, height)
    main = main if main is not None else cod(levels)
    tiles = -(-width // tile) * -(-height // tile)
    parts = parts or [tile_part(t, 0, 1) for t in range(tiles)]
    return b"\xff\x4f" + siz(width, height, tile, components) + main + qcd(levels) + b"".join(parts) + b"\xff\xd9"


small = cod(5, block=2)
claims = {
    "claim_precincts.j2k": codestream(65536, 65536, main=cod(5, precincts=[8] * 6)),
    "claim_layers.j2k": codestream(4096, 4096, main=cod(5, layers=65535)),
    "claim_small_blocks.j2k": codestream(16384, 16384, main=small),
    "claim_tile_cod.j2k": codestream(16384, 16384, parts=[tile_part(0, 0, 1, small)]),
    "claim_later_tile_cod.j2k": codestream(16384, 16384, parts=[tile_part(0, 0, 2), tile_part(0, 1, 2, small)]),
    "claim_tile_coc.j2k": codestream(16384, 16384, parts=[tile_part(0, 0, 1, coc(0, 5, 2))]),
    "claim_hidden_cod.j2k": codestream(16384, 16384, main=cod(5) + segment(0xFF6F, b"\x00\x00" + small)),
    "claim_tile_precincts.j2k": codestream(4096, 4096, parts=[tile_part(0, 0, 1, cod(5, precincts=[1] * 6))]),
    "claim_tile_components.j2k": codestream(300 * 16, 16, tile=16, components=1000),
}
flats = {
    "flat_65536.j2k": (codestream(65536, 65536, main=cod(16), levels=16, parts=[tile_part(0, 0, 1, packets=20)]), 16),
    "flat_16384.j2k": (codestream(16384, 16384, parts=[tile_part(0, 0, 1, packets=6)]), 5),
}

for name, data in claims.items():
    open(os.path.join(here, name), "wb").write(data)
    open(os.path.join(seeds, name.replace("_", "-")), "wb").write(data)
with tempfile.TemporaryDirectory() as tmp:
    for name, (data, levels) in flats.items():
        path = os.path.join(here, name)
        open(path, "wb").write(data)
        out = os.path.join(tmp, "flat.pgm")
        subprocess.run(["opj_decompress", "-i", path, "-o", out, "-r", str(levels)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = [line for line in open(out, "rb").read().split(b"\n", 4) if not line.startswith(b"#")]
        width, height = map(int, lines[1].split())
        if set(b"\n".join(lines[3:])[-width * height:]) != {128}:
            sys.exit(name + " does not decode flat")
