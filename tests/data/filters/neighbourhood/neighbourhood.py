# Independent models for the neighbourhood filter tests, and the convolution masks for vips.
# "masks DIR": one vips mask file per kernel into DIR; "conv DIR": the vips float sums in DIR,
# divided toward zero and clamped, stacked into logo-conv.gray; "models": the erosion and
# dilation chains, merges and gradients. Run by make_fixtures.sh.
import ctypes
import math
import sys

import numpy as np

W, H = 96, 64

# Stock kernels 0 to 24: (rows, columns, divisor, weights row by row).
STOCK = [
    (3, 3, 6, [0, 1, 0, 1, 2, 1, 0, 1, 0]),
    (3, 3, 9, [1] * 9),
    (3, 3, 10, [1, 1, 1, 1, 2, 1, 1, 1, 1]),
    (3, 3, 16, [1, 2, 1, 2, 4, 2, 1, 2, 1]),
    (3, 3, 1, [0, -1, 0, -1, 5, -1, 0, -1, 0]),
    (3, 3, 9, [-1, -1, -1, -1, 8, -1, -1, -1, -1]),
    (3, 3, 1, [1, -2, 1, -2, 5, -2, 1, -2, 1]),
    (3, 3, 1, [0, 0, 0, -1, 1, 0, 0, 0, 0]),
    (3, 3, 1, [0, -1, 0, 0, 1, 0, 0, 0, 0]),
    (3, 3, 1, [-1, 0, 0, 0, 1, 0, 0, 0, 0]),
    (3, 3, 1, [0, 1, 0, 1, -4, 1, 0, 1, 0]),
    (3, 3, 1, [-1, -1, -1, -1, 8, -1, -1, -1, -1]),
    (3, 3, 1, [-1, -1, -1, -1, 9, -1, -1, -1, -1]),
    (3, 3, 1, [1, -2, 1, -2, 4, -2, 1, -2, 1]),
    (3, 3, 1, [1, 1, 1, 1, -2, 1, -1, -1, -1]),
    (3, 3, 1, [1, 1, 1, -1, -2, 1, -1, -1, 1]),
    (3, 3, 1, [-1, 1, 1, -1, -2, 1, -1, 1, 1]),
    (3, 3, 1, [-1, -1, 1, -1, -2, 1, 1, 1, 1]),
    (3, 3, 1, [-1, -1, -1, 1, -2, 1, 1, 1, 1]),
    (3, 3, 1, [1, -1, -1, 1, -2, -1, 1, 1, 1]),
    (3, 3, 1, [1, 1, -1, 1, -2, -1, 1, 1, -1]),
    (3, 3, 1, [1, 1, 1, 1, -2, -1, 1, -1, -1]),
    (3, 3, 9, [1] * 9),
    (5, 3, 1, [-1, 0, 1] * 5),
    (3, 5, 1, [-1] * 5 + [0] * 5 + [1] * 5),
]
# The caller's kernel of the tests, last in logo-conv.gray.
CALLER = (5, 5, 7, [2, -1, 0, 3, 1, 0, 4, -2, 1, -3, 1, 0, 5, 0, -1, -2, 3, 1, -4, 2, 0, 1, -1, 2, 0])
KERNELS = STOCK + [CALLER]


def load(path, shape):
    return np.fromfile(path, dtype=np.uint8).reshape(shape)


def save(array, path):
    np.ascontiguousarray(array, dtype=np.uint8).tofile(path)


def write_masks(folder):
    for k, (rows, cols, _, weights) in enumerate(KERNELS):
        lines = [f"{cols} {rows} 1 0"]
        for i in range(rows):
            lines.append(" ".join(str(w) for w in weights[i * cols:(i + 1) * cols]))
        with open(f"{folder}/mask{k:02d}.mat", "w") as f:
            f.write("\n".join(lines) + "\n")


def write_conv(folder):
    out = []
    for k, (_, _, divisor, _) in enumerate(KERNELS):
        sums = np.fromfile(f"{folder}/mask{k:02d}.sums", dtype=np.float32).astype(np.int64).reshape(H, W)
        out.append(np.clip(np.trunc(sums / divisor), 0, 255).astype(np.uint8))
    save(np.stack(out), "logo-conv.gray")


# ---- Erosion and dilation ------------------------------------------------------------------------

def read_pbm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P4"
    w, h = int(fields[1]), int(fields[2])
    packed = np.frombuffer(data[pos + 1:], dtype=np.uint8).reshape(h, (w + 7) // 8)
    return np.unpackbits(packed, axis=1)[:, :w].astype(bool)


# Mask bits, most significant first: (dx, dy) of left, below-left, below, below-right, right,
# above-right, above, above-left.
NEIGHBOURS = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]


def morph_step(p, mask, erode):
    h, w = p.shape
    # Above the first row is the first row, below the last the last; beyond the sides set for
    # erosion, clear for dilation.
    padded = np.pad(p, ((1, 1), (0, 0)), mode="edge")
    padded = np.pad(padded, ((0, 0), (1, 1)), mode="constant", constant_values=erode)
    chosen = [padded[1 + dy:1 + dy + h, 1 + dx:1 + dx + w] for bit, (dx, dy) in enumerate(NEIGHBOURS)
              if mask >> (7 - bit) & 1]
    if erode:
        return p & np.logical_and.reduce(chosen) if chosen else p
    return p | np.logical_or.reduce(chosen) if chosen else p


# (erode first, mask, count, kind): kind 0 erode, 1 dilate, 2 open, 3 close; the order of
# bits-model.bits.
MORPH_CASES = [(0, 0x22, 1), (1, 0x22, 1), (0, 0x81, 1), (1, 0x5A, 1), (2, 0xFF, 2), (3, 0x0F, 2), (0, 0x10, 3),
               (1, 0x01, 3)]


def morph_chain(p, kind, mask, count):
    steps = {0: [True] * count, 1: [False] * count, 2: [True] * count + [False] * count,
             3: [False] * count + [True] * count}[kind]
    for erode in steps:
        p = morph_step(p, mask, erode)
    return p


def write_morph():
    bits = read_pbm("bits.pbm")
    out = [np.packbits(morph_chain(bits, *case), axis=1) for case in MORPH_CASES]
    save(np.stack(out), "bits-model.bits")


# ---- Merges --------------------------------------------------------------------------------------

def paint(out, image, x, y, spans=None, keep=None):
    # Rows and spans cut to the input and the output; `keep` marks the input pixels painted.
    h, w = image.shape[:2]
    oh, ow = out.shape[:2]
    spans = spans or [(0, w)]
    if keep is None:
        keep = np.ones((h, w), dtype=bool)
    for row in range(h):
        oy = y + row
        if not 0 <= oy < oh:
            continue
        for start, length in spans:
            for sx in range(max(start, 0), min(start + length, w)):
                ox = x + sx
                if 0 <= ox < ow and keep[row, sx]:
                    out[oy, ox] = image[row, sx]


def write_merges():
    logo = load("../logo.gray", (64, 96))
    rose = load("../rose.gray", (46, 70))
    out = np.full((80, 120), 40, dtype=np.uint8)
    paint(out, logo, -10, -7, spans=[(-5, 10), (12, 20), (40, 30), (90, 10)])
    paint(out, rose, 60, 50, keep=rose != 88)
    paint(out, logo, 100, 70)
    save(out, "merge.gray")

    logo_c = load("../logo.rgba", (64, 96, 4))
    rose_c = load("../rose.rgba", (46, 70, 4))
    out = np.empty((60, 100, 4), dtype=np.uint8)
    out[:, :] = (10, 20, 30, 255)
    paint(out, logo_c, 5, -3)
    paint(out, rose_c, 50, 30, spans=[(0, 70)], keep=rose_c[:, :, 3] != 0)
    save(out, "merge.rgba")


# ---- Gradients -----------------------------------------------------------------------------------

_libm = ctypes.CDLL("libm.so.6")
_libm.hypot.restype = ctypes.c_double
_libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]


def hypot(a, b):
    # The C library's, as the library computes distances with it.
    return _libm.hypot(a, b)


def rgb_to_hsv(c):
    r, g, b = c[:3]
    high, low = max(r, g, b), min(r, g, b)
    sat = 0 if high == 0 else (high - low) * 255 // high
    if sat == 0:
        return (500, 0, high)
    delta = float(high - low)
    if r == high:
        h = (g - b) / delta
    elif g == high:
        h = (b - r) / delta + 2.0
    else:
        h = (r - g) / delta + 4.0
    h *= 60.0
    if h < 0.0:
        h += 360.0
    return (round(h), sat, high)


def hsv_to_rgb(hue, sat, value):
    if sat == 0:
        return (value, value, value, 255)
    hue = 0.0 if hue == 360 else float(hue)
    sector = math.floor(hue / 60.0)
    f = hue / 60.0 - sector
    v, s = value / 255.0, sat / 255.0
    p, q, t = (1.0 - s) * v, (1.0 - f * s) * v, (1.0 - (1.0 - f) * s) * v
    rgb = {0: (v, t, p), 1: (q, v, p), 2: (p, v, t), 3: (p, q, v), 4: (t, p, v), 5: (v, p, q)}.get(sector, (0, 0, 0))
    return tuple(min(max(round(x * 255.0), 0), 255) for x in rgb) + (255,)


class GradientModel:
    def __init__(self, width, height, gray, space, colours, table=None):
        self.width, self.height, self.gray, self.space = width, height, gray, space
        self.colours = colours
        self.hsv = [rgb_to_hsv(c) for c in colours]
        n = len(colours)
        pos = [0.0]
        for _ in range(1, n):
            pos.append(pos[-1] + 1.0 / (n - 1))
        pos[-1] = 1.0
        if table is not None:
            pos = [0.0] + list(table[1:-1]) + [1.0]
        self.pos = pos

    def locate(self, p):
        if not p > 0.0:
            return "first", 0, 0.0
        if p >= 1.0:
            return "last", 0, 0.0
        for i in range(len(self.pos) - 1):
            if self.pos[i] < p <= self.pos[i + 1]:
                return "between", i, (p - self.pos[i]) / (self.pos[i + 1] - self.pos[i])
        return "last", 0, 0.0

    def blend(self, carry, a, b, f):
        v = min(max(a + (b - a + 1) * f + self.carry[carry], 0.0), 255.0)
        r = min(float(round(v + 0.5)), 255.0)
        self.carry[carry] = v - r
        return int(r)

    def band(self, values, carry, p):
        where, i, f = self.locate(p)
        if where == "first":
            return values[0]
        if where == "last":
            return values[-1]
        return self.blend(carry, values[i], values[i + 1], f)

    def hue(self, p):
        where, i, f = self.locate(p)
        if where == "first":
            return self.hsv[0][0]
        if where == "last":
            return self.hsv[-1][0]
        h0, h1 = float(self.hsv[i][0]), float(self.hsv[i + 1][0])
        d = 0.0
        if h0 == 500 and h1 == 500:
            h0 = h1 = 0.0
        elif h0 == 500 or h1 == 500:
            h0 = h1 = min(h0, h1)
        else:
            d = h1 - h0
            if self.space == 1 and d >= 0.0:
                d = h1 - 360.0 - h0
            elif self.space == 2 and d <= 0.0:
                d = h1 + 360.0 - h0
        h = h0 + d * f + self.carry[3]
        if h < 0.0:
            h += 360.0
        elif h >= 360.0:
            h -= 360.0
        r = float(round(h + 0.5))
        self.carry[3] = h - r
        return int(r)

    def gray_at(self, p):
        return self.band([c[0] for c in self.colours], 0, p)

    def colour_at(self, p):
        if self.space == 0:
            return tuple(self.band([c[k] for c in self.colours], k, p) for k in range(3)) + (255,)
        hue = self.hue(p)
        sat = self.band([c[1] for c in self.hsv], 4, p)
        value = self.band([c[2] for c in self.hsv], 5, p)
        return hsv_to_rgb(hue, sat, value)

    def value_at(self, p):
        return self.gray_at(p) if self.gray else self.colour_at(p)

    def image(self, row_values):
        rows = []
        for y in range(self.height):
            self.carry = [0.0] * 6
            rows.append(row_values(y))
        return np.array(rows, dtype=np.uint8)


def linear(model, start, end):
    sx, sy = map(float, start)
    ex, ey = map(float, end)
    dx, dy = ex - sx, ey - sy
    kind = 1 if dx == 0.0 else 0 if dy == 0.0 else 2
    m = dy / dx if kind == 2 else 0.0
    b = sy - sx * m if kind == 2 else sy
    length = hypot(sx - ex, sy - ey)

    def foot(px, py):
        if kind == 0:
            q = (px, sy)
        elif kind == 1:
            q = (sx, py)
        else:
            x = (px * (-1.0 / m) + (b - py)) / (-1.0 / m - m)
            q = (x, m * x + b)
        if sx != ex:
            lo, hi = sorted([(sx, sy), (ex, ey)])
            q = lo if q[0] < lo[0] else hi if q[0] > hi[0] else q
        else:
            lo, hi = sorted([(sx, sy), (ex, ey)], key=lambda t: t[1])
            q = lo if q[1] < lo[1] else hi if q[1] > hi[1] else q
        return q

    def position(px, py):
        if not length > 0.0:
            return 0.0
        qx, qy = foot(px, py)
        return hypot(sx - qx, sy - qy) / length

    def row(y):
        if kind == 1:
            return [model.value_at(position(0.0, float(y)))] * model.width
        return [model.value_at(position(float(x), float(y))) for x in range(model.width)]

    return model.image(row)


def rectangular(model, centre, corner):
    cx, cy = centre
    kx, ky = corner
    right, left = (kx, cx - (kx - cx)) if cx < kx else (2 * cx - kx, kx)
    bottom, top = (ky, cy - (ky - cy)) if cy < ky else (2 * cy - ky, ky)
    flat = right == left or bottom == top
    scale = float(cx - left if right - left < bottom - top else cy - top)

    def row(y):
        dy = bottom - y if y > cy else y - top
        fy = 1.0 if flat else dy / scale
        row_value = model.value_at(1.0 - float(np.float32(fy)))
        values = []
        for x in range(model.width):
            dx = right - x if x > cx else x - left
            if dx < dy:
                fx = np.float32(fy) if flat else np.float32(dx) / np.float32(scale)
                values.append(model.value_at(1.0 - float(fx)))
            else:
                values.append(row_value)
        return values

    return model.image(row)


# (file, kind, gray, space, colours, table, geometry); the tests build the same gradients.
GRADIENTS = [
    ("grad-linear.gray", "linear", True, 0, [(0, 9, 9), (200, 1, 1), (30, 2, 2)], None, ((5, 40), (60, 3))),
    ("grad-linear-hsv.rgba", "linear", False, 2, [(255, 0, 0), (0, 0, 255), (128, 128, 128), (0, 200, 0)], None,
     ((10, 10), (50, 30))),
    ("grad-linear-rgb.rgba", "linear", False, 0, [(0, 0, 0), (255, 128, 0), (10, 250, 100)], None, ((3, 7), (58, 7))),
    ("grad-linear-vertical.rgba", "linear", False, 1, [(255, 0, 0), (0, 255, 0)], None, ((20, 2), (20, 40))),
    ("grad-rect-hsv.rgba", "rect", False, 1, [(255, 255, 0), (0, 128, 255), (40, 40, 40)], None, ((30, 20), (60, 46))),
    ("grad-rect.gray", "rect", True, 0, [(250, 0, 0), (10, 0, 0), (180, 0, 0), (60, 0, 0)], [0.3, 0.2, 0.7, 0.9],
     ((32, 24), (10, 4))),
]


def write_gradients():
    for name, kind, gray, space, colours, table, (a, b) in GRADIENTS:
        model = GradientModel(64, 48, gray, space, colours, table)
        image = linear(model, a, b) if kind == "linear" else rectangular(model, a, b)
        save(image, name)


if __name__ == "__main__":
    if sys.argv[1] == "masks":
        write_masks(sys.argv[2])
    elif sys.argv[1] == "conv":
        write_conv(sys.argv[2])
    else:
        write_morph()
        write_merges()
        write_gradients()
