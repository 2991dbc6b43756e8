# An independent numpy model of filtered resampling (kernels, contributor lists, the per-sample
# rules of every layout, horizontal and vertical passes) and of nearest-neighbour scaling (step
# tables, row choice, the OR merge of bitonal rows), written from the design, not from the C++.
#
# "python3 model.py" writes expected.txt: one line per case, a 64-bit digest of the output pixels
# (rows without padding; see digest()). The inputs are made from a splitmix64 stream that the C++ tests
# reproduce (ResampleFixtures.h); nothing else is shared. "python3 model.py dump CASE" writes the
# model's output of one case to CASE.raw for a byte-wise look at a failure.
# Needs /usr/bin/python3 with numpy.
import functools
import math
import sys

import numpy as np

MASK = (1 << 64) - 1


class SplitMix:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


def digest(array):
    """sum of (byte i + 1) * P^(i + 1) modulo 2^64, P = 0x100000001B3."""
    data = np.frombuffer(np.ascontiguousarray(array).tobytes(), dtype=np.uint8).astype(np.uint64)
    powers = np.cumprod(np.full(data.size, 0x100000001B3, dtype=np.uint64), dtype=np.uint64)
    return int(np.sum((data + np.uint64(1)) * powers, dtype=np.uint64))


# ---- Inputs (ResampleFixtures.h makes the same) ---------------------------------------------------

W0, H0 = 257, 193
NO_DATA = -9999.0


@functools.lru_cache(maxsize=None)
def gray_raster(w, h, seed):
    g = SplitMix(seed)
    return np.array([g.next() >> 56 for _ in range(w * h)], dtype=np.uint8).reshape(h, w)


@functools.lru_cache(maxsize=None)
def rgba_raster(w, h, seed):
    # Alpha 0 in 16 x 16 blocks of a diagonal pattern and on about 1 pixel in 10.
    g = SplitMix(seed)
    out = np.zeros((h, w, 4), dtype=np.uint8)
    for y in range(h):
        for x in range(w):
            z = g.next()
            r, gg, b, a = (z >> 32) & 255, (z >> 40) & 255, (z >> 48) & 255, z >> 56
            if ((x // 16 + y // 16) % 3 == 0) or (z & 15) < 2:
                a = 0
            out[y, x] = (r, gg, b, a)
    return out


@functools.lru_cache(maxsize=None)
def data16_raster(w, h, seed):
    g = SplitMix(seed)
    return np.array([g.next() >> 52 for _ in range(w * h)], dtype=np.uint16).reshape(h, w)


@functools.lru_cache(maxsize=None)
def float_raster(w, h, seed, holes):
    g = SplitMix(seed)
    out = np.zeros((h, w), dtype=np.float32)
    for y in range(h):
        for x in range(w):
            z = g.next()
            v = ((z >> 40) - (1 << 23)) / 65536.0
            if holes and (((x // 12 + y // 20) % 4 == 0) or (z & 7) == 0):
                v = NO_DATA
            out[y, x] = v
    return out


@functools.lru_cache(maxsize=None)
def bitonal_raster(w, h, seed):
    # Blank 40 x 30 blocks (long zero runs) between sparse random bits.
    g = SplitMix(seed)
    out = np.zeros((h, w), dtype=np.uint8)
    for y in range(h):
        for x in range(w):
            z = g.next()
            if (x // 40 + y // 30) % 4 != 0 and (z >> 56) < 40:
                out[y, x] = 1
    return out


# ---- Kernels and contributor lists ---------------------------------------------------------------

def triangle(t):
    a = abs(t)
    return 1.0 - a if a < 1.0 else 0.0


def cubic(t):
    a = abs(t)
    return 2.0 * a * a * a - 3.0 * a * a + 1.0 if a < 1.0 else 0.0


def bell(t):
    a = abs(t)
    if a < 0.5:
        return 0.75 - a * a
    if a < 1.5:
        return 0.5 * (a - 1.5) * (a - 1.5)
    return 0.0


def bspline(t):
    a = abs(t)
    if a < 1.0:
        return 0.5 * a * a * a - a * a + 2.0 / 3.0
    if a < 2.0:
        return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0
    return 0.0


def sinc(x):
    if x == 0.0:
        return 1.0
    return math.sin(math.pi * x) / (math.pi * x)


def lanczos3(t):
    a = abs(t)
    return sinc(a) * sinc(a / 3.0) if a < 3.0 else 0.0


def mitchell(t):
    a = abs(t)
    if a < 1.0:
        return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0
    if a < 2.0:
        return (-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0
    return 0.0


KERNELS = {1: (triangle, 1.0), 2: (cubic, 1.0), 3: (bell, 1.5), 4: (bspline, 2.0), 5: (lanczos3, 3.0),
           6: (mitchell, 2.0)}


def contributions(n_in, n_out, kernel, vertical):
    """Per output index, the (float32 weight, input index) pairs in position order."""
    f, width = KERNELS[kernel]
    scale = n_out / n_in
    w = min(width, float(n_in))
    s = w if scale >= 1.0 else w / scale
    inv = 1.0 / scale
    lists = []
    for i in range(n_out):
        centre = i / scale
        left = math.floor((centre + 1.0) - s) if vertical else math.floor((1.0 - s) + centre)
        right = math.floor(s + centre)
        kept = []
        for j in range(left, right + 1):
            d = centre - j
            weight = f(d) if scale >= 1.0 else f(d / inv) / inv
            if abs(weight) > 0.0001:
                m = -j if j < 0 else (2 * n_in - j - 1 if j >= n_in else j)
                kept.append((np.float32(weight), min(max(m, 0), n_in - 1)))
        if not kept:
            kept = [(np.float32(1.0), min(max(math.floor(centre + 0.5), 0), n_in - 1))]
        lists.append(kept)
    return lists


def tables(lists):
    k = max(len(l) for l in lists)
    n = len(lists)
    idx = np.zeros((n, k), dtype=np.int64)
    wt = np.zeros((n, k), dtype=np.float32)
    ok = np.zeros((n, k), dtype=bool)
    for i, l in enumerate(lists):
        for j, (w, m) in enumerate(l):
            idx[i, j], wt[i, j], ok[i, j] = m, w, True
    return idx, wt, ok


# ---- Per-sample rules along the last-but-one axis of (rows, samples, channels) arrays -------------

def prod(samples, weights):
    return (samples.astype(np.float32) * weights).astype(np.float64)


def weighted_bytes(a, idx, wt, ok, top):
    rows = a.shape[0]
    acc = np.full((rows, idx.shape[0], a.shape[2]), 0.5)
    for k in range(idx.shape[1]):
        p = prod(a[:, idx[:, k], :], wt[:, k][None, :, None])
        acc = np.where(ok[:, k][None, :, None], acc + p, acc)
    return np.clip(np.floor(acc), 0, top)


def float_rule(a, idx, wt, ok, nodata):
    # a: (rows, n, 1) float32
    a = a[:, :, 0]
    rows, n_out, kk = a.shape[0], idx.shape[0], idx.shape[1]
    s = [a[:, idx[:, k]] for k in range(kk)]
    w = [np.broadcast_to(wt[:, k][None, :], (rows, n_out)) for k in range(kk)]
    v = [np.broadcast_to(ok[:, k][None, :], (rows, n_out)) for k in range(kk)]

    acc = prod(s[0], w[0])
    lo = s[0].copy()
    hi = s[0].copy()
    for k in range(1, kk):
        acc = np.where(v[k], acc + prod(s[k], w[k]), acc)
        lo = np.where(v[k], np.minimum(lo, s[k]), lo)
        hi = np.where(v[k], np.maximum(hi, s[k]), hi)
    plain = np.minimum(np.maximum(acc, lo.astype(np.float64)), hi.astype(np.float64)).astype(np.float32)
    if nodata is None:
        return plain[:, :, None]

    miss = [v[k] & (s[k].astype(np.float64) == nodata) for k in range(kk)]
    n_valid = sum(v[k].astype(int) for k in range(kk))
    n_miss = sum(miss[k].astype(int) for k in range(kk))
    mw = np.zeros((rows, n_out))
    tw = np.zeros((rows, n_out))
    total = np.zeros((rows, n_out))
    vlo = np.zeros((rows, n_out), dtype=np.float32)
    vhi = np.zeros((rows, n_out), dtype=np.float32)
    best = np.zeros((rows, n_out), dtype=np.float32)
    best_w = np.zeros((rows, n_out), dtype=np.float32)
    found = np.zeros((rows, n_out), dtype=bool)
    for k in range(kk):
        good = v[k] & ~miss[k]
        tw = np.where(v[k], tw + w[k].astype(np.float64), tw)
        mw = np.where(miss[k], mw + w[k].astype(np.float64), mw)
        total = np.where(good, total + prod(s[k], w[k]), total)
        vlo = np.where(good & (~found | (s[k] < vlo)), s[k], vlo)
        vhi = np.where(good & (~found | (s[k] > vhi)), s[k], vhi)
        take = good & (~found | (w[k] > best_w))
        best = np.where(take, s[k], best)
        best_w = np.where(take, w[k], best_w)
        found |= good
    mixed = total + prod(best, mw.astype(np.float32))
    mixed = np.minimum(np.maximum(mixed, vlo.astype(np.float64)), vhi.astype(np.float64)).astype(np.float32)
    mixed = np.where(2.0 * mw > tw, np.float32(nodata), mixed)
    out = np.where(n_miss == 0, plain, np.where(n_miss == n_valid, np.float32(nodata), mixed))
    return out.astype(np.float32)[:, :, None]


def rgba_transparent(a, idx, wt, ok):
    rows, n_out, kk = a.shape[0], idx.shape[0], idx.shape[1]
    px = [a[:, idx[:, k], :] for k in range(kk)]
    w = [np.broadcast_to(wt[:, k][None, :], (rows, n_out)) for k in range(kk)]
    v = [np.broadcast_to(ok[:, k][None, :], (rows, n_out)) for k in range(kk)]
    clear = [v[k] & (px[k][:, :, 3] == 0) for k in range(kk)]
    solid = [v[k] & (px[k][:, :, 3] != 0) for k in range(kk)]
    n_valid = sum(v[k].astype(int) for k in range(kk))
    n_clear = sum(clear[k].astype(int) for k in range(kk))

    plain = weighted_bytes(a, idx, wt, ok, 255).astype(np.uint8)
    first = px[0].copy()
    first[:, :, 3] = 0

    # The donor of a transparent contribution: the nearest opaque one in list order, the later
    # one when both are as near.
    nxt = [None] * kk
    following = np.full((rows, n_out), -1)
    for k in range(kk - 1, -1, -1):
        nxt[k] = following.copy()
        following = np.where(solid[k], k, following)
    sums = [np.full((rows, n_out), 0.5) for _ in range(3)]
    ow = np.full((rows, n_out), 0.5)
    tw = np.full((rows, n_out), 0.5)
    last = np.zeros((rows, n_out, 4), dtype=np.uint8)
    before = np.full((rows, n_out), -1)
    for k in range(kk):
        wk = w[k].astype(np.float64)
        for c in range(3):
            sums[c] = np.where(solid[k], sums[c] + prod(px[k][:, :, c], w[k]), sums[c])
        ow = np.where(solid[k], ow + wk, ow)
        tw = np.where(clear[k], tw + wk, tw)
        last = np.where(clear[k][:, :, None], px[k], last)
        after = nxt[k]
        use_before = (before >= 0) & ((after < 0) | (k - before < after - k))
        donor = np.where(use_before, before, after)
        has = donor >= 0
        for c in range(3):
            dv = np.zeros((rows, n_out), dtype=np.uint8)
            for j in range(kk):
                dv = np.where(donor == j, px[j][:, :, c], dv)
            sums[c] = np.where(clear[k] & has, sums[c] + prod(dv, w[k]), sums[c])
        ow = np.where(clear[k] & ~has, ow - wk, ow)
        before = np.where(solid[k], k, before)
    mixed = np.zeros((rows, n_out, 4), dtype=np.uint8)
    for c in range(3):
        mixed[:, :, c] = np.clip(np.floor(sums[c]), 0, 255)
    mixed[:, :, 3] = 255
    last[:, :, 3] = 0
    mixed = np.where((tw >= ow)[:, :, None], last, mixed)
    out = np.where((n_clear == 0)[:, :, None], plain, np.where((n_clear == n_valid)[:, :, None], first, mixed))
    return out.astype(np.uint8)


def bitonal_x(bits, idx, wt, ok):
    w255 = (wt.astype(np.float64) * 255.0).astype(np.float32).astype(np.float64)
    acc = np.full((bits.shape[0], idx.shape[0]), 0.5)
    for k in range(idx.shape[1]):
        on = ok[:, k][None, :] & (bits[:, idx[:, k]] == 1)
        acc = np.where(on, acc + w255[:, k][None, :], acc)
    return np.clip(np.floor(acc), 0, 255).astype(np.uint8)


def pass_x(a, n_out, kernel, rule, vertical=False):
    """Resamples axis 1 of a (rows, samples[, channels]) array."""
    lists = contributions(a.shape[1], n_out, kernel, vertical)
    idx, wt, ok = tables(lists)
    if rule == "bitonal":
        return bitonal_x(a, idx, wt, ok)
    a3 = a if a.ndim == 3 else a[:, :, None]
    if rule == "gray":
        out = weighted_bytes(a3, idx, wt, ok, 255).astype(np.uint8)
    elif rule == "data16":
        out = weighted_bytes(a3, idx, wt, ok, 4095).astype(np.uint16)
    elif rule == "rgba":
        out = weighted_bytes(a3, idx, wt, ok, 255).astype(np.uint8)
    elif rule == "rgba-transparent":
        out = rgba_transparent(a3, idx, wt, ok)
    elif rule == "float":
        out = float_rule(a3, idx, wt, ok, None)
    elif rule == "float-nodata":
        out = float_rule(a3, idx, wt, ok, NO_DATA)
    else:
        raise ValueError(rule)
    return out if a.ndim == 3 else out[:, :, 0]


def pass_y(a, n_out, kernel, rule):
    t = np.swapaxes(a, 0, 1)
    return np.ascontiguousarray(np.swapaxes(pass_x(t, n_out, kernel, rule, vertical=True), 0, 1))


# ---- Nearest-neighbour scaling ---------------------------------------------------------------------

MASK2 = [0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x03]
MASK3 = [0xC0, 0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0x03]


def picking(n_in, n_out):
    ratio = n_in / n_out
    return [0] + [min(math.floor(k * ratio + 0.5), n_in - 1) for k in range(1, n_out)]


def replication(n_in, n_out):
    x = n_out / n_in
    entries, done = [], 0
    for i in range(n_in):
        end = math.floor((i + 1) * x + 0.5)
        entries.append(end - done)
        done = end
    return entries


def scale_columns_wide(a, n_out):
    n_in = a.shape[1]
    if n_out // 2 >= n_in:
        return np.repeat(a, replication(n_in, n_out), axis=1)[:, :n_out]
    return a[:, picking(n_in, n_out)]


def scale_columns_bits(bits, packed, n_out):
    """bits: (rows, n_in) 0/1; packed: the same rows as bytes, padding bits as stored."""
    n_in = bits.shape[1]
    if n_out >= n_in:
        return np.repeat(bits, replication(n_in, n_out), axis=1)[:, :n_out]
    mask = MASK3 if n_out < n_in // 2 else MASK2
    out = np.zeros((bits.shape[0], n_out), dtype=np.uint8)
    for k, c in enumerate(picking(n_in, n_out)):
        out[:, k] = (packed[:, c >> 3] & mask[c & 7]) != 0
    return out


def source_rows(h_in, h_out):
    return [min(math.floor((r + 0.5) * h_in / h_out), h_in - 1) for r in range(h_out)]


def scale(a, w_out, h_out, bits_packed=None):
    h_in = a.shape[0]
    rows = source_rows(h_in, h_out)
    if bits_packed is None:
        picked = a[rows]
        return picked if a.shape[1] == w_out else scale_columns_wide(picked, w_out)
    cols = scale_columns_bits(a, bits_packed, w_out)
    if h_out >= h_in:
        return cols[rows]
    q = h_in // h_out
    m = q - 1 if q <= 2 else (2 if q <= 10 else (5 if q <= 50 else 10))
    out = np.zeros((h_out, w_out), dtype=np.uint8)
    previous = -1
    for r, s in enumerate(rows):
        merged = [l for l in range(previous + 1, s) if m == 0 or l % m == 0] + [s]
        out[r] = np.bitwise_or.reduce(cols[merged], axis=0)
        previous = s
    return out


def pack_bits(bits, garbage):
    """Rows of bits packed as the library stores them, bits past the width set when garbage."""
    h, w = bits.shape
    nbytes = (w + 7) // 8
    padded = np.zeros((h, nbytes * 8), dtype=np.uint8)
    padded[:, :w] = bits
    if garbage:
        padded[:, w:] = 1
    return np.packbits(padded, axis=1)


# ---- The page for the OR merge ------------------------------------------------------------------

PAGE_W, PAGE_H = 1000, 1300


def page():
    """Text-like 4 x 6 cells on 26 lines, 2-px horizontal rules and 2-px vertical strokes."""
    g = SplitMix(77)
    bits = np.zeros((PAGE_H, PAGE_W), dtype=np.uint8)
    for line in range(26):
        top = 60 + 46 * line
        for cell in range(200):
            z = g.next()
            if (z >> 56) < 90:
                x = 50 + 4 * cell
                bits[top:top + 6, x:x + 3] = 1
    for k in range(12):
        y = 83 + 101 * k + (k % 7)
        bits[y:y + 2, 40:960] = 1
    for k in range(9):
        x = 31 + 107 * k + (k % 5)
        bits[20:1280, x:x + 2] = 1
    return bits


PAGE_LINES = [83 + 101 * k + (k % 7) for k in range(12)]


# ---- Cases --------------------------------------------------------------------------------------

LAYOUTS = {
    # name: (rule of the X pass, rule of the Y pass, input)
    "gray": ("gray", "gray", lambda: gray_raster(W0, H0, 1)),
    "rgba": ("rgba", "rgba", lambda: rgba_raster(W0, H0, 2)),
    "rgba-transparent": ("rgba-transparent", "rgba-transparent", lambda: rgba_raster(W0, H0, 2)),
    "data16": ("data16", "data16", lambda: data16_raster(W0, H0, 3)),
    "float": ("float", "float", lambda: float_raster(W0, H0, 4, False)),
    "float-nodata": ("float-nodata", "float-nodata", lambda: float_raster(W0, H0, 5, True)),
    "bitonal": ("bitonal", "gray", lambda: bitonal_raster(W0, H0, 6)),
}

SIZES = [(128, 96), (64, 48), (31, 23), (200, 150), (300, 250), (514, 386), (160, 400), (520, 60)]

# Inputs shorter than Lanczos3's window, widened to 500 x 500 or reduced so far that one
# reflection leaves positions outside them: (layout, width, height, seed, new width, new height).
SHORT = [("gray", 1, 1, 7, 500, 500), ("gray", 2, 2, 8, 500, 500), ("gray", 3, 1000, 9, 500, 500),
         ("rgba", 1, 1, 10, 500, 500), ("rgba", 2, 2, 11, 500, 500), ("rgba", 3, 1000, 12, 500, 500),
         ("float", 2, 2, 13, 500, 500), ("data16", 3, 1000, 14, 500, 500), ("gray", 10, 10, 15, 1, 1),
         ("rgba", 7, 5, 16, 2, 1), ("float", 9, 11, 17, 1, 2), ("data16", 3, 1000, 18, 1, 3)]

SCALE_BITS = {1: None, 8: np.uint8, 16: np.uint16, 32: np.uint32, 64: np.uint64}
# (200, 150) picks the last pixel, whose byte also holds bits past the width.
SCALE_SIZES = [(257, 193), (257, 60), (128, 193), (100, 70), (31, 500), (600, 40), (1000, 800), (9, 3), (200, 150)]


def chain(layout, order, kernel, w, h):
    xrule, yrule, make = LAYOUTS[layout]
    a = make()
    if order == "xy":
        return pass_y(pass_x(a, w, kernel, xrule), h, kernel, yrule)
    if layout == "bitonal":
        # The vertical pass reads bitonal rows as gray 0 and 255.
        a = (a * 255).astype(np.uint8)
        return pass_x(pass_y(a, h, kernel, "gray"), w, kernel, "gray")
    return pass_x(pass_y(a, h, kernel, yrule), w, kernel, xrule)


def short_input(layout, w, h, seed, w_out, h_out):
    make = {"gray": gray_raster, "rgba": rgba_raster, "data16": data16_raster,
            "float": lambda w, h, s: float_raster(w, h, s, False)}[layout]
    a = make(w, h, seed)
    return pass_y(pass_x(a, w_out, 5, layout), h_out, 5, layout)


def scale_input(bits, seed):
    g = SplitMix(seed)
    if bits == 1:
        flat = np.array([g.next() >> 63 for _ in range(W0 * H0)], dtype=np.uint8).reshape(H0, W0)
        # The C++ input sets the bits past the width; they are not pixels and reach no output.
        return flat, pack_bits(flat, False)
    dtype = SCALE_BITS[bits]
    values = [g.next() >> (64 - bits) for _ in range(W0 * H0)]
    return np.array(values, dtype=np.uint64).astype(dtype).reshape(H0, W0), None


def cases():
    for layout in LAYOUTS:
        for order in ("xy", "yx"):
            for kernel in range(1, 7):
                for w, h in SIZES:
                    name = f"resample {layout} {order} {kernel} {w} {h}"
                    yield name, (lambda l=layout, o=order, k=kernel, w=w, h=h: chain(l, o, k, w, h))
    for layout, w, h, seed, w_out, h_out in SHORT:
        yield (f"short {layout} {w} {h} {seed} {w_out} {h_out}",
               lambda l=layout, w=w, h=h, s=seed, wo=w_out, ho=h_out: short_input(l, w, h, s, wo, ho))
    for bits in SCALE_BITS:
        for w, h in SCALE_SIZES:
            def run(bits=bits, w=w, h=h):
                a, packed = scale_input(bits, 20 + bits)
                out = scale(a, w, h, packed)
                return np.packbits(out, axis=1) if bits == 1 else out
            yield f"scale {bits} {w} {h}", run
    yield "page 100 130", lambda: np.packbits(scale(page(), 100, 130, pack_bits(page(), False)), axis=1)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "dump":
        for name, run in cases():
            if name.replace(" ", "_") == sys.argv[2]:
                run().tofile(sys.argv[2] + ".raw")
                return
        sys.exit("no such case")
    with open("expected.txt", "w") as out:
        out.write("# case, digest of the output pixels; made by model.py\n")
        for name, run in cases():
            out.write(f"{name} {digest(run()):016x}\n")


if __name__ == "__main__":
    main()
