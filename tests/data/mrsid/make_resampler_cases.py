#!/usr/bin/python3
"""Writes resampler_cases.txt: random source buffers of every sample type, resampled by the
three kernels in a numpy model of their formulas (positions accumulated in extended precision
for nearest neighbour and bilinear and in single precision for bicubic; bilinear and bicubic
computed in single precision for 8- and 16-bit samples and in double for the rest).

    /usr/bin/python3 tests/data/mrsid/make_resampler_cases.py > tests/data/mrsid/resampler_cases.txt

Each case: a line "case TYPE METHOD SRC_W SRC_H DST_W DST_H X0 Y0 XSTEP YSTEP" (the four floats
in hexadecimal), a line "src" with SRC_W x SRC_H samples row by row and a line "dst" with the
expected DST_W x DST_H samples; floating samples are written in hexadecimal.
"""
import numpy as np

TYPES = {
    1: (np.uint8, np.float32, 0, 255),
    2: (np.int8, np.float32, -128, 127),
    3: (np.uint16, np.float32, 0, 65535),
    4: (np.int16, np.float32, -32768, 32767),
    5: (np.uint32, np.float64, 0, 4294967295),
    6: (np.int32, np.float64, -2147483648, 2147483647),
    7: (np.float32, np.float32, None, None),
    8: (np.float64, np.float64, None, None),
}
KERNEL_ROWS = {1: (0, 0), 2: (0, 1), 3: (-1, 2)}

rng = np.random.default_rng(43)


def clamp_index(t, n):
    if not t > 0:
        return 0
    if t >= n - 1:
        return n - 1
    return int(t)


def clamp_row(t, k, lo, hi):
    v = float(t) + k
    if not v > lo:
        return lo
    if v >= hi:
        return hi
    return int(v)


def bounds(T, U, lo, hi):
    if lo is None:
        info = np.finfo(T)
        return U(info.min), U(info.max)
    return U(lo), U(hi)


def clamped(v, T, lower, upper):
    if v < lower:
        v = lower
    elif not v < upper:
        v = upper
    return T(v) if np.issubdtype(T, np.floating) else T(int(v))


def cubic(p0, p1, p2, p3, f, U):
    two = U(2)
    return p1 + f * ((p2 - p0) + f * ((two * p0 - two * p1 + p2 - p3) + f * (p1 - p0 - p2 + p3)))


def row_op(method, T, U, lower, upper, y_frac, count, x_start, x_step, rows):
    n = len(rows[0])
    out = []
    if method == 3:
        x = np.float32(x_start)
        yf = U(y_frac)
        for _ in range(count):
            t = np.trunc(x)
            f = U(x - t)
            idx = [clamp_index(t - np.float32(1), n), clamp_index(t, n), clamp_index(t + np.float32(1), n),
                   clamp_index(t + np.float32(2), n)]
            r = [cubic(U(row[idx[0]]), U(row[idx[1]]), U(row[idx[2]]), U(row[idx[3]]), f, U) for row in rows]
            out.append(clamped(cubic(r[0], r[1], r[2], r[3], yf, U), T, lower, upper))
            x = np.float32(x + np.float32(x_step))
        return out
    x = np.longdouble(x_start)
    for _ in range(count):
        t = np.trunc(x)
        if method == 1:
            out.append(rows[0][clamp_index(t, n)])
        else:
            f = U(x - t)
            yf = U(y_frac)
            one = U(1)
            a, c = clamp_index(t, n), clamp_index(t + 1, n)
            r0, r1 = rows
            v = (U(r0[a]) * (one - f) + f * U(r0[c])) * (one - yf) + yf * ((one - f) * U(r1[a]) + f * U(r1[c]))
            out.append(clamped(v, T, lower, upper) if not np.issubdtype(T, np.floating) else T(v))
        x = x + np.longdouble(np.float32(x_step))
    return out


def resample(method, T, U, lower, upper, src, dst_w, dst_h, x0, y0, x_step, y_step):
    lo_k, hi_k = KERNEL_ROWS[method]
    src_h = len(src)
    y = np.float32(y0)
    out = []
    for _ in range(dst_h):
        t = np.trunc(y)
        y_frac = np.float32(y - t)
        rows = [src[clamp_row(t, k, 0, src_h - 1)] for k in range(lo_k, hi_k + 1)]
        out.extend(row_op(method, T, U, lower, upper, y_frac, dst_w, x0, x_step, rows))
        y = np.float32(y + np.float32(y_step))
    return out


def draw_samples(T, lo, hi, count):
    if lo is None:
        kind = rng.integers(0, 4, count)
        values = rng.normal(0.0, 1000.0, count)
        values[kind == 0] = 0.0
        values[kind == 1] = -values[kind == 1] ** 2
        return [T(v) for v in values]
    kind = rng.integers(0, 4, count)
    values = rng.integers(lo, hi, count, endpoint=True)
    values[kind == 0] = lo
    values[kind == 1] = hi
    return [T(v) for v in values]


def text(v):
    if isinstance(v, (np.floating, float)):
        return float(v).hex()
    return str(int(v))


def main():
    for dtype, (T, U, lo, hi) in TYPES.items():
        lower, upper = bounds(T, U, lo, hi)
        for method in (1, 2, 3):
            for _ in range(4):
                src_w, src_h = int(rng.integers(1, 9)), int(rng.integers(1, 7))
                dst_w, dst_h = int(rng.integers(1, 13)), int(rng.integers(1, 9))
                x0 = np.float32(rng.uniform(-1.5, src_w))
                y0 = np.float32(rng.uniform(-1.5, src_h))
                x_step = np.float32(rng.uniform(0.1, 2.5))
                y_step = np.float32(rng.uniform(0.1, 2.5))
                flat = draw_samples(T, lo, hi, src_w * src_h)
                src = [flat[r * src_w:(r + 1) * src_w] for r in range(src_h)]
                dst = resample(method, T, U, lower, upper, src, dst_w, dst_h, x0, y0, x_step, y_step)
                print("case", dtype, method, src_w, src_h, dst_w, dst_h,
                      " ".join(float(v).hex() for v in (x0, y0, x_step, y_step)))
                print("src", " ".join(text(v) for v in flat))
                print("dst", " ".join(text(v) for v in dst))


if __name__ == "__main__":
    main()
