#!/usr/bin/env python3
"""Writes the seed corpus of mg2_fuzz: small generation-2 MrSID files of random quantiser
indices (gray, colour and four-band images, header groups, blocks without data, a one-column
image, records of odd sizes), each a few kilobytes."""
import os
import random
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "mg2")
os.makedirs(out, exist_ok=True)

# A complete code of all 256 symbols: one of 7 bits, 253 of 8, two of 9.
BITS = [0] * 16
BITS[6], BITS[7], BITS[8] = 1, 253, 2
HUFFVAL = [180] + [s for s in range(1, 256) if s not in (180, 106)] + [106, 0]


def canonical(bits, huffval):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[huffval[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


CODES = canonical(BITS, HUFFVAL)


class Bits:
    def __init__(self):
        self.data, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.data.append(self.acc)
                if self.acc == 0xFF:
                    self.data.append(0)
                self.acc, self.n = 0, 0

    def finish(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.data)


def record(samples):
    w = Bits()
    sym = lambda s: w.put(*CODES[s])
    i = 0
    while i < len(samples):
        if samples[i] == 0:
            run = 0
            while i + run < len(samples) and samples[i + run] == 0 and run < 65535:
                run += 1
            if run <= 100:
                sym(run)
            elif run <= 255:
                sym(105)
                w.put(run, 8)
            else:
                sym(106)
                w.put(run, 16)
            i += run
            continue
        v = samples[i]
        i += 1
        if -73 <= v <= 75:
            sym(v + 180)
        elif abs(v) <= 255:
            sym(101 if v > 0 else 102)
            w.put(abs(v), 8)
        else:
            sym(103 if v > 0 else 104)
            w.put(abs(v), 16)
    return b"\xff\xa3" + w.finish()


def subband_dims(width, height, levels, k):
    def halve(v, t):
        for _ in range(t):
            v = (v + 1) // 2
        return v
    if k == 0:
        return halve(width, levels), halve(height, levels)
    level, kind = levels - (k - 1) // 3, (k - 1) % 3
    w, h = halve(width, level - 1), halve(height, level - 1)
    return (w + 1) // 2 if kind == 1 else w // 2, (h + 1) // 2 if kind == 0 else h // 2


def mg2(name, width, height, levels, bands, block=16, rec=(8, 4), rng=None, metadata=False, virtual=None,
        data_start=False, zero_share=0.7, version=(1, 0, 1), meta_block=None, tables=None, folder=None):
    """meta_block: the classical metadata block after FF D1 (8 zero bytes when not given);
    tables: a function through which the code counts and the symbols pass, each on its own (the
    lock's cipher); folder: where the file goes (the mg2 corpus when not given)."""
    rng = rng or random.Random(name)
    tables = tables or (lambda data: data)
    subbands = 3 * levels + 1
    head = b"msid" + bytes(version) + struct.pack(">IIII", bands, levels, width, height)
    groups = b""
    if metadata:
        groups += b"\xff\xd0" + struct.pack(">I", 0)  # patched below
    if virtual:
        groups += b"\xff\xd2" + struct.pack(">iiiii", *virtual)
    if data_start:
        groups += b"\xff\xd3"
    body = bytearray(len(head) + 4 * subbands + len(groups))
    offsets = [0] * subbands
    for k in range(subbands):
        sw, sh = subband_dims(width, height, levels, k)
        if sw == 0 or sh == 0:
            continue
        offsets[k] = len(body)
        cols, rows = -(-sw // block), -(-sh // block)
        body += b"\xff\xac" + bytes([rng.randrange(256), rng.randrange(256)]) + struct.pack(">I", cols * rows)
        table_at = len(body)
        body += b"\xff" * (cols * rows * (16 + 4 * bands))
        for by in range(rows):
            for bx in range(cols):
                x0, y0 = bx * block, by * block
                x1, y1 = min(sw, x0 + block) - 1, min(sh, y0 + block) - 1
                band_offsets = []
                for b in range(bands):
                    values = {}
                    for y in range(y0, y1 + 1):
                        for x in range(x0, x1 + 1):
                            r = rng.random()
                            values[x, y] = 0 if r < zero_share else rng.randrange(-40, 41) if r < 0.98 else rng.randrange(-3000, 3001)
                    if not any(values.values()):
                        band_offsets.append(0)
                        continue
                    band_offsets.append(len(body))
                    grid_w, grid_h = -(-(x1 - x0 + 1) // rec[0]), -(-(y1 - y0 + 1) // rec[1])
                    head_at = len(body)
                    body += b"\xff\xaa" + tables(bytes(BITS)) + tables(bytes(HUFFVAL)) + struct.pack(">fii", 0.25 + 0.1 * k, *rec)
                    body += b"\0" * (4 * grid_w * grid_h)
                    record_offsets = []
                    for ry in range(y0, y1 + 1, rec[1]):
                        for rx in range(x0, x1 + 1, rec[0]):
                            record_offsets.append(len(body))
                            body += record([values[x, y] for y in range(ry, min(y1, ry + rec[1] - 1) + 1)
                                            for x in range(rx, min(x1, rx + rec[0] - 1) + 1)])
                    table = head_at + 2 + 16 + 256 + 12
                    body[table:table + 4 * len(record_offsets)] = struct.pack(">%dI" % len(record_offsets), *record_offsets)
                at = table_at + (by * cols + bx) * (16 + 4 * bands)
                body[at:at + 16 + 4 * bands] = struct.pack(">%dIiiii" % bands, *band_offsets, x0, y0, x1, y1)
    if metadata:
        meta_at = len(body)
        body += b"\xff\xd1" + (meta_block if meta_block is not None else b"\0" * 8)
        groups = b"\xff\xd0" + struct.pack(">I", meta_at) + groups[6:]
    body[0:len(head) + 4 * subbands + len(groups)] = head + struct.pack(">%dI" % subbands, *offsets) + groups
    with open(os.path.join(folder or out, name), "wb") as f:
        f.write(bytes(body))


if __name__ == "__main__":
    mg2("gray_2levels", 40, 30, 2, 1)
    mg2("rgb_3levels", 37, 29, 3, 3, block=8, rec=(5, 3))
    mg2("cmyk_1level", 20, 16, 1, 4, data_start=True)
    mg2("groups", 33, 21, 2, 1, metadata=True, virtual=(2, 3, 20, 15, 0), data_start=True, version=(1, 1, 0))
    mg2("virtual_scale", 48, 40, 3, 1, virtual=(1, 1, 20, 16, 1), version=(1, 1, 0))
    mg2("sparse_blocks", 64, 64, 2, 2, zero_share=0.999)
    mg2("one_column", 1, 24, 3, 1, block=4, rec=(1, 2))
    mg2("wide_records", 50, 12, 1, 1, block=32, rec=(64, 64))
