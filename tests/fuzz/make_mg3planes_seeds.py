#!/usr/bin/env python3
"""Writes the seed corpus of mg3_planes_fuzz: small images with random planes, stored in every
planeset layout (interleaved, data first, raster blocks), code form and order; and a few whole
files with a Header and a Planeset packet into mg3_fuzz's corpus (planes_*.sid).

An input is 9 bytes, then the Planeset packet's data:
  byte 0: bits 0-1 unused, bit 2 long codes (packet minor version 1), bit 3 optimizable,
          bits 4-5 key id width (0, 1, 2, 4), bit 7 the partial position table
  byte 1: levels (mod 4); byte 2: subblock size 4 << (b mod 4); byte 3: bands 1 + (b mod 4)
  byte 4: planes 1 + (b mod 32); bytes 5-6 and 7-8: width and height, 1 + (big-endian mod 300)
The packet's header, which the data's short-form X counts in, has image number 1 and 8 length
bytes: 16 bytes with versions (long codes), 14 without.
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mrsid"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_mg3_seeds  # noqa: E402
import mg3_ordering_model  # noqa: E402

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "mg3planes")
os.makedirs(out, exist_ok=True)
rng = random.Random(47)


def subblock_grid(width, height, levels, size):
    sizes = mg3_ordering_model.subband_sizes(width, height, levels)
    return [(-(-h // size), -(-w // size)) for w, h in sizes]


def file_order(width, height, levels, size, pipe):
    grid = subblock_grid(width, height, levels, size)
    blocks = [(u, r, c) for u, (rows, cols) in enumerate(grid) for r in range(rows) for c in range(cols)]
    if pipe:
        order = mg3_ordering_model.Pipe(size, levels, height, width)
        blocks.sort(key=lambda b: order.position(*b))
    return [(u, r * grid[u][1] + c) for u, r, c in blocks]


def code(long_form, present, raw, value):
    out = [(0x80 if present else 0) | (0x40 if raw else 0) | (value & 0x1F)]
    rest = value >> 5
    while rest:
        out[-1] |= 0x20 if len(out) == 1 else 0x80
        if not long_form and len(out) == 3:
            out.append(rest & 0xFF)  # the short form's fourth byte keeps 8 bits
            break
        out.append(rest & 0x7F)
        rest >>= 7
    return bytes(out)


def plane_bytes(plane, optimizable, key_width):
    head = struct.pack(">H", plane["opt"]) if optimizable else b""
    head += plane["key"].to_bytes(key_width, "big") if key_width else b""
    return head + plane["data"]


def walk(blocks, bands, planes, planes_of, long_form, take):
    """Codes of every plane in order; take(plane) says present planes out of the section."""
    codes, run = [], 0
    for blk in blocks:
        for band in range(bands):
            for p in range(planes):
                plane = planes_of.get((blk, band, p))
                if plane is None or not take(blk):
                    run += 1
                    continue
                if run:
                    codes.append((False, False, run, None))
                run = 0
                codes.append((True, plane["raw"], len(plane["data"]), plane))
    if run:
        codes.append((False, False, run, None))
    return codes


def data_first(codes, long_form, optimizable, key_width, header_length):
    data = b"".join(plane_bytes(c[3], optimizable, key_width) for c in codes if c[0])
    coded = b"".join(code(long_form, c[0], c[1], c[2]) for c in codes)
    field = 8 if long_form else 4
    l = field + len(data) + 10
    head = struct.pack(">Q", l) if long_form else struct.pack(">I", l + header_length)
    return head + data + coded


def planeset(style, long_form, pipe, optimizable, key_width, levels, size, bands, planes, width, height, sections,
             header_length):
    """The Planeset packet's data for an image with random planes."""
    blocks = file_order(width, height, levels, size, pipe)
    planes_of = {}
    for blk in blocks:
        if rng.random() < 0.2:
            continue
        for band in range(bands):
            if rng.random() < 0.2:
                continue
            first = rng.randrange(planes)
            for p in range(first, rng.randrange(first, planes) + 1):
                n = 0 if rng.random() < 0.15 else rng.randrange(12)
                planes_of[(blk, band, p)] = {"raw": rng.random() < 0.3, "data": bytes(rng.randrange(256) for _ in range(n)),
                                             "opt": rng.randrange(65536), "key": rng.randrange(1 << (8 * key_width))}
    body = bytes([1 if pipe else 5, style]) + struct.pack(">Q", len(planes_of))
    if style == 0:
        for present, raw, value, plane in walk(blocks, bands, planes, planes_of, long_form, lambda b: True):
            body += code(long_form, present, raw, value)
            if present:
                body += plane_bytes(plane, optimizable, key_width)
    elif style == 2:
        body += data_first(walk(blocks, bands, planes, planes_of, long_form, lambda b: True), long_form, optimizable,
                           key_width, header_length)
    else:
        body += struct.pack(">Q", sections)
        for s in range(sections):
            mine = set(blocks[len(blocks) * s // sections:len(blocks) * (s + 1) // sections])
            body += data_first(walk(blocks, bands, planes, planes_of, long_form, lambda b: b in mine), long_form,
                               optimizable, key_width, header_length)
    return body


def seed(name, style, long_form, pipe, optimizable, key_width, partial, levels, size_code, bands, planes, width,
         height, sections=2):
    body = planeset(style, long_form, pipe, optimizable, key_width, levels, 4 << size_code, bands, planes, width,
                    height, sections, 16 if long_form else 14)
    widths = {0: 0, 1: 1, 2: 2, 4: 3}
    flags = (0x04 if long_form else 0) | (0x08 if optimizable else 0) | (widths[key_width] << 4) | \
        (0x80 if partial else 0)
    head = bytes([flags, levels, size_code, bands - 1, planes - 1]) + struct.pack(">HH", width - 1, height - 1)
    with open(os.path.join(out, name), "wb") as f:
        f.write(head + body)


seed("interleaved_long_pipe", 0, True, True, False, 0, False, 2, 1, 2, 5, 37, 29)
seed("interleaved_short_subband_keys", 0, False, False, True, 2, False, 1, 0, 1, 8, 20, 24)
seed("datafirst_long_pipe_partial", 2, True, True, False, 1, True, 2, 1, 3, 4, 45, 33)
seed("datafirst_short_pipe_full", 2, False, True, True, 4, False, 3, 0, 1, 6, 50, 41)
seed("datafirst_subband_partial", 2, True, False, False, 0, True, 1, 1, 2, 3, 30, 30)
seed("raster_long_three", 3, True, True, True, 1, False, 2, 1, 2, 4, 40, 40, sections=3)
seed("raster_short_empty", 3, False, False, False, 0, False, 1, 2, 1, 2, 20, 20, sections=0)


def sid_file(name, image, style, long_form, pipe, optimizable, key_width, levels, size, bands, planes, width, height,
             sections=2):
    """A whole file: identifier, Header packet (locked when there are key ids), Planeset packet."""
    flags = 6 if optimizable else 2
    if key_width:
        flags |= 0x08 | {1: 0x20, 2: 0x10, 4: 0x30}[key_width]
    header = make_mg3_seeds.header_data(flags=flags, width=width, height=height, levels=levels, bands=bands,
                                        planes=planes, block=size, space=1 if bands == 1 else 10)
    versions = (0, 1 if long_form else 0)
    header_length = 2 + (4 if image else 0) + (2 if versions != (0, 0) else 0) + 8
    data = planeset(style, long_form, pipe, optimizable, key_width, levels, size, bands, planes, width, height,
                    sections, header_length)
    out = make_mg3_seeds.IDENT + make_mg3_seeds.packet(1, header, image=image or None)
    out += make_mg3_seeds.packet(4, data, image=image or None, versions=versions if versions != (0, 0) else None)
    with open(os.path.join(out_dir_mg3, name), "wb") as f:
        f.write(out)


out_dir_mg3 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "mg3")
sid_file("planes_datafirst_pipe.sid", 0, 2, True, True, False, 0, 2, 8, 1, 5, 40, 33)
sid_file("planes_interleaved_keys.sid", 1, 0, False, False, True, 2, 1, 16, 3, 6, 37, 29)
sid_file("planes_raster.sid", 2, 3, True, True, False, 0, 2, 8, 1, 4, 33, 45, sections=3)
