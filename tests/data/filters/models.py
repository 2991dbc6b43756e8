# Independent numpy models of the tone, table and pixel filters, and the inputs they share.
# "python3 models.py inputs DIR" writes the RGBA images (from DIR's RGB images) and the random
# tables; "outputs" writes what each modelled filter must deliver for the logo and rose images
# (colour results of the adjusters for rose only, to keep the files few). Run by make_fixtures.sh.
import math
import sys

import numpy as np

SIZES = {"logo": (96, 64), "rose": (70, 46)}


def load(name, ext, folder="."):
    w, h = SIZES[name]
    bands = {"gray": 1, "rgb": 3, "rgba": 4}[ext]
    data = np.fromfile(f"{folder}/{name}.{ext}", dtype=np.uint8)
    return data.reshape(h, w, bands) if bands > 1 else data.reshape(h, w)


def save(array, path):
    np.ascontiguousarray(array, dtype=np.uint8).tofile(path)


def rint_byte(values):
    # Round half to even, saturated; NaN gives 0.
    v = np.asarray(values, dtype=np.float64)
    v = np.where(np.isnan(v), 0.0, v)
    return np.clip(np.rint(v), 0, 255).astype(np.uint8)


def write_inputs(folder):
    rng = np.random.default_rng(20240554)
    for name in SIZES:
        rgb = load(name, "rgb", folder)
        gray = load(name, "gray").astype(np.uint16)
        h, w = gray.shape
        x = np.arange(w, dtype=np.uint16)[None, :]
        # Alpha that varies with the picture and the column, 0 and 255 included.
        alpha = ((gray * 7 + x * 13) % 256).astype(np.uint8)
        alpha[:, 0] = 0
        alpha[:, 1] = 255
        save(np.dstack([rgb, alpha]), f"{name}.rgba")
    save(rng.integers(0, 256, 256, dtype=np.uint8), "lut8.bin")
    # Four tables, entry-major (red, green, blue, alpha of entry 0 first), as vips reads a
    # 256 x 1 four-band image.
    save(rng.integers(0, 256, (256, 4), dtype=np.uint8), "lut32.bin")
    save(rng.integers(0, 256, 256, dtype=np.uint8), "usertable.bin")


# ---- Tone tables ---------------------------------------------------------------------------------

def gamma_table(gamma, low, high):
    power = 1.0 / gamma
    table = np.zeros(256, dtype=np.uint8)
    for i in range(256):
        if high == low:
            table[i] = 0 if i < low else 255
            continue
        t = (i - low) / (high - low)
        t = min(max(t, 0.0), 255.0)
        table[i] = rint_byte(255.0 * t ** power + 0.5)
    return table


def contrast_table(c):
    if c == -100:
        return np.full(256, 127, dtype=np.uint8)
    theta = 45.0 + 45.0 * c / 100.0
    pi = 3.141592653589793
    half = 127.5 * math.cos(theta * pi / 180.0) / math.cos((90.0 - theta) * pi / 180.0)
    low, high = 127.5 - half, 127.5 + half
    lo, hi = math.floor(low), math.floor(high)
    table = np.zeros(256, dtype=np.uint8)
    for i in range(256):
        if i <= lo:
            table[i] = 0
        elif i >= hi:
            table[i] = 255
        else:
            table[i] = rint_byte((i - low) * 255.0 / (high - low))
    return table


def linear_table(points, low, high):
    # Segments restart at each point's rounded x; the last point holds its y up to high - 1.
    table = np.zeros(256, dtype=np.uint8)
    ox, oy = points[0]
    slope = 0.5
    j = 0
    for i in range(max(low, 0), min(high, 256)):
        if j < len(points) and i == round(points[j][0]):
            ox, oy = points[j]
            slope = 0.0
            if j + 1 < len(points):
                dx = points[j + 1][0] - ox
                slope = (points[j + 1][1] - oy) / dx if dx != 0 else 0.0
            j += 1
        table[i] = rint_byte(np.rint(oy + slope * (i - ox)))
    table[max(high, 0):] = 255
    return table


def user_table(entries, low, high):
    table = entries.copy()
    table[:max(low, 0)] = 0
    table[max(high, 0):] = 255
    return table


def offset_table(offset):
    return np.clip(np.arange(256) + offset, 0, 255).astype(np.uint8)


IDENTITY = np.arange(256, dtype=np.uint8)


def apply_colour(rgba, red, green, blue):
    out = rgba.copy()
    out[..., 0] = red[rgba[..., 0]]
    out[..., 1] = green[rgba[..., 1]]
    out[..., 2] = blue[rgba[..., 2]]
    return out


# ---- Per-filter models ---------------------------------------------------------------------------

def gray_float32(rgba):
    i = np.arange(256, dtype=np.float64)
    r = (0.299 * i).astype(np.float32)
    g = (0.587 * i).astype(np.float32)
    b = (0.114 * i).astype(np.float32)
    s = (r[rgba[..., 0]] + g[rgba[..., 1]]) + b[rgba[..., 2]]
    assert s.dtype == np.float32
    return rint_byte(s.astype(np.float64) + 0.5)


def equalize_table(histogram):
    total = int(sum(int(h) for h in histogram))
    table = np.zeros(256, dtype=np.uint8)
    if total == 0:
        return table
    cum = 0.0
    for i, h in enumerate(histogram):
        cum = cum + float(h) / float(total)
        table[i] = rint_byte(255.0 * cum)
    return table


def blend_row(f):
    v = np.arange(256, dtype=np.float64)
    return rint_byte(v / 255.0 * (f / 255.0) * 255.0).astype(np.int32)


def blend(a, b, weight, colour):
    h = min(a.shape[0], b.shape[0])
    w = min(a.shape[1], b.shape[1])
    a, b = a[:h, :w], b[:h, :w]
    ta, tb = blend_row(weight), blend_row(255 - weight)
    if not colour:
        return np.minimum(ta[a] + tb[b], 255).astype(np.uint8)
    out = a.copy()
    out[..., :3] = np.minimum(ta[a[..., :3]] + tb[b[..., :3]], 255)
    return out


def write_outputs():
    user = np.fromfile("usertable.bin", dtype=np.uint8)
    linear_points = [(0, 10), (64, 40), (128, 200), (200, 230)]
    # Name, per-channel tables for colours (red, green, blue) and the gray table.
    adjusters = [
        ("gamma", [gamma_table(2.2, 20, 230)] * 3, gamma_table(2.2, 20, 230)),
        ("gammagreen", [IDENTITY, gamma_table(0.6, 0, 255), IDENTITY], gamma_table(0.6, 0, 255)),
        ("contrast", [contrast_table(50)] * 3, contrast_table(50)),
        ("contrastrb", [contrast_table(30), IDENTITY, contrast_table(-60)], IDENTITY),
        ("brightness", [offset_table(40 - 70), offset_table(40), offset_table(40)], offset_table(40)),
        ("linear", [linear_table(linear_points, 0, 255)] * 3, linear_table(linear_points, 0, 255)),
        ("usertable", [IDENTITY, IDENTITY, user_table(user, 16, 240)], user_table(user, 16, 240)),
    ]
    for name in SIZES:
        rgba = load(name, "rgba")
        gray = load(name, "gray")
        for label, colours, gray_table in adjusters:
            if name == "rose":
                save(apply_colour(rgba, *colours), f"{name}-{label}.rgba")
            save(gray_table[gray], f"{name}-{label}.gray")
        save(gray_float32(rgba), f"{name}-togray.gray")
        save(equalize_table(np.bincount(gray.ravel(), minlength=256))[gray], f"{name}-equalize.gray")
        if name == "rose":
            red_counts = np.bincount(rgba[..., 0].ravel(), minlength=256)
            table = equalize_table(red_counts)
            save(apply_colour(rgba, table, table, table), f"{name}-equalize.rgba")
    save(blend(load("logo", "gray"), load("rose", "gray"), 100, False), "blend100.gray")
    save(blend(load("logo", "rgba"), load("rose", "rgba"), 200, True), "blend200.rgba")


if __name__ == "__main__":
    if sys.argv[1] == "inputs":
        write_inputs(sys.argv[2])
    else:
        write_outputs()
