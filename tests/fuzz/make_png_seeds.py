#!/usr/bin/python3
"""Writes the seed corpus of png_fuzz into tests/fuzz/corpus/png.

Usage: /usr/bin/python3 tests/fuzz/make_png_seeds.py

Small PNGs built chunk by chunk: every colour type and bit depth, plain and Adam7, with the
ancillary chunks the codec reads (tRNS, bKGD, gAMA, sRGB, pHYs, sBIT, oFFs, sCAL, hIST and tEXt,
zTXt and iTXt texts), and a few damaged ones (a bad CRC, data cut short, a header larger than the
data, chunks longer than the file, an ICC profile longer than its chunk could inflate to).
oversized_itxt.png, an iTXt whose length runs past the end of the file, came from the fuzzer and
is kept as it was found.
"""

import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "png")

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

# Adam7: the first column and row of each pass, and their steps.
PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out = bytearray((len(samples) * depth + 7) // 8)
    for i, s in enumerate(samples):
        bit = i * depth
        out[bit // 8] |= s << (8 - depth - bit % 8)
    return bytes(out)


def image_data(width, height, color, depth, interlaced, rng):
    top = (1 << depth) - 1 if color != 3 else min(top_index(depth), (1 << depth) - 1)
    channels = CHANNELS[color]
    pixels = [[[rng.randint(0, top) for _ in range(channels)] for _ in range(width)] for _ in range(height)]
    raw = bytearray()
    passes = PASSES if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        columns = range(x0, width, dx)
        if not columns:
            continue
        for y in range(y0, height, dy):
            samples = [s for x in columns for s in pixels[y][x]]
            raw += bytes([rng.randint(0, 4)]) if depth == 8 and color == 2 else b"\x00"
            raw += pack_row(samples, depth)
    return zlib.compress(bytes(raw), 9)


def top_index(depth):
    return min(1 << depth, 6) - 1


def png(width, height, color, depth, interlaced=False, before=b"", after_plte=b"", seed=1, idat_split=0):
    rng = random.Random(seed)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, 1 if interlaced else 0))
    out += before
    if color == 3:
        entries = top_index(depth) + 1
        out += chunk(b"PLTE", bytes(rng.randint(0, 255) for _ in range(3 * entries)))
    out += after_plte
    data = image_data(width, height, color, depth, interlaced, rng)
    if idat_split:
        for i in range(0, len(data), idat_split):
            out += chunk(b"IDAT", data[i:i + idat_split])
    else:
        out += chunk(b"IDAT", data)
    out += chunk(b"IEND", b"")
    return out


def text(key, value):
    return chunk(b"tEXt", key + b"\0" + value)


def ztext(key, value):
    return chunk(b"zTXt", key + b"\0\0" + zlib.compress(value))


def itext(key, value):
    return chunk(b"iTXt", key + b"\0\0\0en\0" + key + b"\0" + value)


def icc_header(length):
    """The header of a gray monitor profile of `length` bytes and no tags."""
    header = bytearray(132)
    header[0:4] = struct.pack(">I", length)
    header[12:24] = b"mntrGRAYXYZ "
    header[36:40] = b"acsp"
    return bytes(header)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    for color, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            for interlaced in (False, True):
                name = "c%d_d%d%s.png" % (color, depth, "_adam7" if interlaced else "")
                write(name, png(11, 7, color, depth, interlaced, seed=color * 100 + depth))

    gray_chunks = (chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"sBIT", b"\x05") +
                   chunk(b"pHYs", struct.pack(">IIB", 3780, 3780, 1)) + chunk(b"oFFs", struct.pack(">iiB", 12, -4, 1)) +
                   chunk(b"sCAL", b"\x021.5\x002.5") + text(b"Title", b"seed") + ztext(b"Warning", b"careful") +
                   text(b"Ambient", b"unknown keyword") + itext(b"Comment", b"international"))
    write("gray_chunks.png", png(9, 5, 0, 8, before=gray_chunks,
                                 after_plte=chunk(b"tRNS", b"\x00\x07") + chunk(b"bKGD", b"\x00\x80")))
    write("gray16_trns.png", png(9, 5, 0, 16, after_plte=chunk(b"tRNS", b"\x12\x34") + chunk(b"bKGD", b"\x12\x34")))
    write("gray2_trns.png", png(9, 5, 0, 2, True, after_plte=chunk(b"tRNS", b"\x00\x01") + chunk(b"bKGD", b"\x00\x02")))
    write("rgb_srgb.png", png(9, 5, 2, 8, before=chunk(b"sRGB", b"\x01"),
                              after_plte=chunk(b"tRNS", b"\x00\x01\x00\x02\x00\x03") + chunk(b"bKGD", b"\x00\x0a\x00\x14\x00\x1e")))
    write("rgb16_trns.png", png(9, 5, 2, 16, after_plte=chunk(b"tRNS", b"\x12\x34\x56\x78\x9a\xbc")))
    write("palette_trns_hist.png", png(9, 5, 3, 4, after_plte=chunk(b"tRNS", b"\x00\x80\xff") + chunk(b"bKGD", b"\x02") +
                                       chunk(b"hIST", b"\x00\x01" * 6)))
    write("pixel_ratio.png", png(9, 5, 6, 8, before=chunk(b"pHYs", struct.pack(">IIB", 3, 2, 0))))
    write("split_idat.png", png(30, 20, 2, 8, idat_split=17))

    # Damage: a header CRC, data cut in the middle, a header much larger than its data.
    good = png(16, 8, 2, 8)
    write("bad_crc.png", good[:29] + bytes([good[29] ^ 1]) + good[30:])
    write("cut_in_data.png", good[:len(good) - 30])
    # A zTXt chunk whose length says 1.6 GB in a file of a hundred bytes: libpng would allocate it all.
    write("huge_text_length.png", good[:33] + struct.pack(">I", 1610612760) + b"zTXtWarning\0\0x\x9c" + good[33:])
    # Chunks whose length says 80 MB, in files that end a few bytes into them: libpng would take
    # a block of that length, and clear it, before it found the end.
    gray = png(9, 5, 0, 8)
    idat = gray.index(b"IDAT") - 4
    claim = struct.pack(">I", 83886114)
    write("claims_past_end_ztxt.png", gray[:idat] + claim + b"zTXtComment\0\0x\x9c")
    # libpng reads no iCCP of fewer than 92 bytes: the profile's header has some of its body after it.
    profile = zlib.compress(icc_header(8000000) + bytes((i * 97 + 13) % 251 for i in range(100)), 9)
    write("claims_past_end_iccp.png", gray[:idat] + claim + b"iCCPicc\0\0" + profile[:40])
    # A whole iCCP of a few hundred bytes whose profile says 8 MB, libpng's own limit.
    write("iccp_claims_8mb.png", gray[:idat] + chunk(b"iCCP", b"icc\0\0" + profile) + gray[idat:])
    write("large_header.png", b"\x89PNG\r\n\x1a\n" +
          chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 1)) +
          chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
