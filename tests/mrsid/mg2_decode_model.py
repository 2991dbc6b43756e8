#!/usr/bin/python3
"""A numpy model of the whole generation-2 MrSID decode at scale 0, written from the format's
rules: header and block tables, canonical Huffman records with byte stuffing, the dead-zone
dequantiser with subtractive dither, the subband weights, the inverse 9/7 lifting over whole
signals and the Y, I, Q (K) colour conversion. A development-time oracle (CI has no numpy).

usage: mg2_decode_model.py FILE.sid DITHER.bin [--no-dither] [-o OUT.raw] [--compare DECODED.raw]

DITHER.bin holds the 128 x 128 dither table as native floats (mksid2 --dump-dither writes the
library's). OUT.raw and DECODED.raw hold the samples band after band (8 or 16 bits, native order).
With --compare, prints the largest difference and exits 1 when it is above 1.
"""
import struct
import sys

import numpy as np

ALPHA, BETA, GAMMA, DELTA = (float(np.float32(v)) for v in (1.5861344, 0.052980117, 0.8829111, 0.44350684))


class Reader:
    def __init__(self, data):
        self.data = data

    def u32(self, pos):
        return struct.unpack_from(">I", self.data, pos)[0]

    def i32(self, pos):
        return struct.unpack_from(">i", self.data, pos)[0]

    def f32(self, pos):
        return struct.unpack_from(">f", self.data, pos)[0]


def parse_header(r):
    d = r.data
    if d[:4] != b"msid":
        raise ValueError("not an MG2 file")
    bands, levels, width, height = (r.u32(7 + 4 * i) for i in range(4))
    pos = 23
    offsets = [r.u32(pos + 4 * k) for k in range(3 * levels + 1)]
    pos += 4 * (3 * levels + 1)
    meta = 0
    marker = d[pos:pos + 2]
    pos += 2
    if marker == b"\xff\xd0":
        meta = r.u32(pos)
        pos += 4
        marker = d[pos:pos + 2]
        pos += 2
    return dict(bands=bands, levels=levels, width=width, height=height, offsets=offsets, meta=meta)


def subband_geometry(width, height, levels, k):
    """(x0, y0, w, h, level, kind) of subband k in the transform's layout."""
    level = levels if k == 0 else levels - (k - 1) // 3
    w, h = width, height
    for _ in range(level - 1):
        w, h = (w + 1) // 2, (h + 1) // 2
    lw, lh = (w + 1) // 2, (h + 1) // 2
    if k == 0:
        return 0, 0, lw, lh, level, 0
    kind = (k - 1) % 3 + 1
    x_high, y_high = kind != 2, kind != 1
    return (lw if x_high else 0, lh if y_high else 0, w // 2 if x_high else lw, h // 2 if y_high else lh,
            level, kind)


def weight(levels, k):
    low = np.longdouble(np.float32(1.14960444))
    high = np.longdouble(0.8698644206960049)
    level = levels if k == 0 else levels - (k - 1) // 3
    w = np.float32(1.0)
    for _ in range(levels if k == 0 else level - 1):
        w = np.float32(np.longdouble(w) * low * low)
    if k != 0:
        kind = (k - 1) % 3 + 1
        fx = high if kind != 2 else low
        fy = high if kind != 1 else low
        w = np.float32(np.longdouble(w) * fx * fy)
    return w


def canonical(bits, huffval):
    codes = {}
    code = 0
    k = 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[(length, code)] = huffval[k]
            code += 1
            k += 1
        code <<= 1
    return codes


def decode_record(data, pos, count, codes):
    """The count samples of the record at pos, as integers."""
    if data[pos:pos + 2] != b"\xff\xa3":
        raise ValueError("record without FF A3 at %d" % pos)
    pos += 2
    out = np.zeros(count, dtype=np.int64)
    if data[pos] == 0xFF and data[pos + 1] != 0:
        return out

    state = {"pos": pos, "byte": 0, "left": 0}

    def bit():
        if state["left"] == 0:
            p = state["pos"]
            b = data[p] if p < len(data) else 0xFF
            p += 1
            if b == 0xFF:
                if p < len(data) and data[p] == 0:
                    p += 1
                else:
                    raise ValueError("marker inside a record's data")
            state["pos"], state["byte"], state["left"] = p, b, 8
        state["left"] -= 1
        return (state["byte"] >> state["left"]) & 1

    def bits_value(n):
        v = 0
        for _ in range(n):
            v = (v << 1) | bit()
        return v

    i = 0
    while i < count:
        length, code = 0, 0
        while True:
            code = (code << 1) | bit()
            length += 1
            if (length, code) in codes:
                s = codes[(length, code)]
                break
            if length > 16:
                raise ValueError("invalid code")
        if s <= 100:
            i += s
        elif s == 105:
            i += bits_value(8)
        elif s == 106:
            i += bits_value(16)
        elif s in (101, 102):
            v = bits_value(8)
            out[i] = v if s == 101 else -v
            i += 1
        elif s in (103, 104):
            v = bits_value(16)
            out[i] = v if s == 103 else -v
            i += 1
        else:
            out[i] = s - 180
            i += 1
    return out


def dequantise(a, w):
    b = np.float64(w)
    h = 0.5 * b
    c = np.float64(np.float32(0.44))
    out = np.where(a > 0, b * (a - c) + h, np.where(a < 0, b * (a + c) - h, 0.0))
    return out.astype(np.float32).astype(np.float64)


def mirror(i, n):
    period = 2 * (n - 1)
    i = np.mod(i, period)
    return np.where(i < n, i, period - i)


def inverse97(a, axis):
    """Low half then high half along the axis, interleaved and lifted back."""
    a = np.moveaxis(a, axis, 0)
    n = a.shape[0]
    if n < 2:
        return np.moveaxis(a, 0, axis)
    lw = (n + 1) // 2
    x = np.empty_like(a)
    x[0::2] = a[:lw]
    x[1::2] = a[lw:]

    def step(parity, c):
        idx = np.arange(parity, n, 2)
        x[idx] += c * (x[mirror(idx - 1, n)] + x[mirror(idx + 1, n)])

    step(0, -DELTA)
    step(1, -GAMMA)
    step(0, BETA)
    step(1, ALPHA)
    return np.moveaxis(x, 0, axis)


def decode(data, table, dithered):
    r = Reader(data)
    hd = parse_header(r)
    nb, n, W, H = hd["bands"], hd["levels"], hd["width"], hd["height"]
    planes = np.zeros((nb, H, W), dtype=np.float64)
    for k, off in enumerate(hd["offsets"]):
        if off == 0:
            continue
        if data[off:off + 2] != b"\xff\xac":
            raise ValueError("subband %d without FF AC" % k)
        co, ro = data[off + 2], data[off + 3]
        blocks = r.u32(off + 4)
        sx, sy, sw, sh, _, _ = subband_geometry(W, H, n, k)
        wk = weight(n, k)
        for i in range(blocks):
            bh = off + 8 + i * (16 + 4 * nb)
            band_offsets = [r.u32(bh + 4 * j) for j in range(nb)]
            x0, y0, x1, y1 = (r.i32(bh + 4 * nb + 4 * q) for q in range(4))
            for j, bo in enumerate(band_offsets):
                if bo == 0:
                    continue
                if data[bo:bo + 2] != b"\xff\xaa":
                    raise ValueError("band data without FF AA")
                bits = list(data[bo + 2:bo + 18])
                count = sum(bits)
                huffval = list(data[bo + 18:bo + 18 + count])
                p = bo + 18 + count
                bin_width = np.float32(r.f32(p))
                rw, rh = r.i32(p + 4), r.i32(p + 8)
                p += 12
                codes = canonical(bits, huffval)
                g = np.float32(np.float32(1.0) / np.float32(1.0)) / wk
                w = np.float32(bin_width * np.float32(g))
                rec = 0
                for ry in range(y0, y1 + 1, rh):
                    for rx in range(x0, x1 + 1, rw):
                        ry1, rx1 = min(y1, ry + rh - 1), min(x1, rx + rw - 1)
                        cnt = (ry1 - ry + 1) * (rx1 - rx + 1)
                        a = decode_record(data, r.u32(p + 4 * rec), cnt, codes).reshape(ry1 - ry + 1, rx1 - rx + 1)
                        rec += 1
                        v = dequantise(a, w) if w != 0 else np.zeros(a.shape)
                        if j == 0 and dithered and w != 0:
                            ys = (ro + np.arange(ry, ry1 + 1)) % 128
                            xs = (co + np.arange(rx, rx1 + 1)) % 128
                            v = v - np.float64(w) * table[np.ix_(ys, xs)]
                        planes[j, sy + ry:sy + ry1 + 1, sx + rx:sx + rx1 + 1] = v
    sizes = [(W, H)]
    for _ in range(n):
        sizes.append(((sizes[-1][0] + 1) // 2, (sizes[-1][1] + 1) // 2))
    for level in range(n - 1, -1, -1):
        w, h = sizes[level]
        region = planes[:, :h, :w]
        region = inverse97(region, 1)
        region = inverse97(region, 2)
        planes[:, :h, :w] = region
    return hd, planes


def to_samples(planes, top):
    def put(v):
        v = v + 0.5
        return np.where(v < 0, 0, np.where(v >= top, top, np.trunc(v)))

    if planes.shape[0] == 1:
        return put(planes)
    y, i, q = planes[0], planes[1], planes[2]
    f = lambda v: float(np.float32(v))
    rgb = np.stack([y + f(0.94521606) * i + f(0.63271606) * q,
                    y - f(0.28935185) * i - f(0.6018519) * q,
                    y - f(1.099537) * i + f(1.712963) * q])
    if planes.shape[0] == 3:
        return put(rgb)
    cmy = np.clip(2.0 * (top - rgb), 0.0, 2.0 * top)
    m = cmy.min(axis=0)
    k = planes[3]
    u = np.where(k >= 0, np.where(m > k, m - k, 0.0), m)
    return put(np.concatenate([cmy - u, u[None]]))


def main(argv):
    args = argv[1:]
    dithered = "--no-dither" not in args
    args = [a for a in args if a != "--no-dither"]
    out_path = compare_path = None
    if "-o" in args:
        out_path = args[args.index("-o") + 1]
        del args[args.index("-o"):args.index("-o") + 2]
    if "--compare" in args:
        compare_path = args[args.index("--compare") + 1]
        del args[args.index("--compare"):args.index("--compare") + 2]
    if len(args) != 2:
        print(__doc__)
        return 2
    data = open(args[0], "rb").read()
    table = np.fromfile(args[1], dtype=np.float32).astype(np.float64).reshape(128, 128)
    hd, planes = decode(data, table, dithered)
    sixteen = b"IMAGE::DATA_TYPE" in data[hd["meta"]:] if hd["meta"] else False
    top = 65535.0 if sixteen else 255.0
    samples = to_samples(planes, top).astype(np.uint16 if sixteen else np.uint8)
    if out_path:
        samples.tofile(out_path)
    if compare_path:
        theirs = np.fromfile(compare_path, dtype=samples.dtype).reshape(samples.shape)
        diff = np.abs(theirs.astype(np.int64) - samples.astype(np.int64))
        print("%s: %d x %d x %d, largest difference %d, differing samples %d of %d" % (
            args[0], hd["width"], hd["height"], hd["bands"], diff.max(), np.count_nonzero(diff), diff.size))
        return 0 if diff.max() <= 1 else 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
