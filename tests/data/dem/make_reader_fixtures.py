#!/usr/bin/python3
# Writes the DEM reader's fixtures and, for the coloured view, the rows a numpy model of it gives:
#   three_profiles.dem  three profiles of four elevations starting at y0, y0 + 2 dy and y0 + dy
#   thumbnail.dem       one profile whose header spans 100 to 1125 (gray step 5), with a void
#   viz.dem             six staggered profiles of a hill, with voids, for the coloured view
#   viz_expected.bin    the coloured rows of viz.dem for every setting the test sweeps (below)
# Records are formatted with Python's own printf rules through make_dem_fixtures.
import math
import os

import numpy as np

from make_dem_fixtures import RECORD, d, i, profile, put

HERE = os.path.dirname(os.path.abspath(__file__))
VOID = -32767
FLT_MAX = np.float32(3.4028235e38)


def record_a(title, x0, y0, columns, rows_span, zres, minimum, maximum, res=30.0):
    r = [' '] * RECORD
    put(r, 0, title.ljust(40))
    put(r, 144, i(1, 6))                  # level
    put(r, 150, i(1, 6))                  # regular pattern
    put(r, 156, i(1, 6))                  # UTM
    put(r, 162, i(11, 6))                 # zone
    for k in range(15):
        put(r, 168 + 24 * k, d(0.0))
    put(r, 528, i(2, 6))                  # metres across
    put(r, 534, i(2, 6))                  # and up
    put(r, 540, i(4, 6))
    x1 = x0 + (columns - 1) * res
    y1 = y0 + (rows_span - 1) * res
    for k, (x, y) in enumerate([(x0, y0), (x0, y1), (x1, y1), (x1, y0)]):
        put(r, 546 + 48 * k, d(x))
        put(r, 570 + 48 * k, d(y))
    put(r, 738, d(minimum))
    put(r, 762, d(maximum))
    put(r, 786, d(0.0))
    put(r, 810, i(0, 6))
    put(r, 816, '%12.6E' % res)
    put(r, 828, '%12.6E' % res)
    put(r, 840, '%12.6E' % zres)
    put(r, 852, i(1, 6))
    put(r, 858, i(columns, 6))
    return ''.join(r)


def write(name, records):
    assert all(len(r) == RECORD for r in records)
    with open(os.path.join(HERE, name), 'w', newline='') as f:
        f.write(''.join(records))


X0, Y0, RES = 500010.0, 4100010.0, 30.0


def three_profiles():
    starts = [0, 2, 1]
    raws = [[11, 12, 13, 14], [21, 22, 23, 24], [31, 32, 33, 34]]
    records = [record_a('THREE PROFILES', X0, Y0, 3, 6, 1.0, 11.0, 34.0)]
    for k in range(3):
        records += profile(k + 1, X0 + k * RES, Y0 + starts[k] * RES, 0.0, raws[k], 1.0)
    write('three_profiles.dem', records)


def thumbnail():
    # z resolution 0.1: the raws are tenths. 95 and 1200 lie outside the header's range.
    raws = [1000, 1049, 1050, 11250, VOID, 950, 12000, 6125]
    records = [record_a('THUMBNAIL', X0, Y0, 1, len(raws), 0.1, 100.0, 1125.0)]
    records += profile(1, X0, Y0, 0.0, raws, 0.1)
    write('thumbnail.dem', records)


# The coloured view: six profiles of a hill on a 9-row raster.
VIZ_STARTS = [1, 0, 0, 2, 0, 1]
VIZ_LENGTHS = [7, 8, 9, 6, 9, 5]
VIZ_VOIDS = {(1, 3), (3, 0), (3, 5), (5, 1), (5, 2)}


def viz_raws():
    profiles = []
    for p in range(6):
        raws = []
        for k in range(VIZ_LENGTHS[p]):
            row = VIZ_STARTS[p] + k
            z = 300 - 9 * ((p - 2.3) ** 2 + (row - 4.2) ** 2) + 7 * ((p * 5 + row * 3) % 4)
            raws.append(VOID if (p, k) in VIZ_VOIDS else int(round(z)))
        profiles.append(raws)
    return profiles


def viz_file(profiles):
    real = [v for raws in profiles for v in raws if v != VOID]
    records = [record_a('COLOURED VIEW', X0, Y0, 6, 9, 1.0, float(min(real)), float(max(real)))]
    for p in range(6):
        records += profile(p + 1, X0 + p * RES, Y0 + VIZ_STARTS[p] * RES, 0.0, profiles[p], 1.0)
    write('viz.dem', records)
    return float(min(real)), float(max(real))


# The sweep: for each palette, interpretation, coloration and shading (in that nesting order) the
# 6 rows of 9 positions of 4 bytes.
PALETTES = [
    # the default palette, exaggeration 1, light from the north-west
    ([(0, 0, 0, 0), (50, 50, 50, 255), (255, 255, 255, 255)], 1.0, 0.0),
    # six entries, exaggeration 2.5, light turned by 0.4 radians
    ([(0, 0, 0, 0), (0, 0, 255, 255), (0, 255, 255, 200), (0, 255, 0, 255), (255, 255, 0, 255), (255, 0, 0, 128)],
     2.5, 0.4),
]


class View:
    """The coloured view written from its description, independently of the library."""

    def __init__(self, profiles, low, high, palette, f, theta, interp, coloration, shading):
        self.elev = [[FLT_MAX if v == VOID else np.float32(v * 1.0) for v in raws] for raws in profiles]
        self.start = VIZ_STARTS
        self.rx = self.ry = RES
        self.P = palette
        self.n = len(palette)
        self.f = np.float32(f)
        self.interp = interp
        self.coloration = coloration
        self.shading = shading
        self.low, self.high = {0: (np.float32(low), np.float32(high)), 1: (np.float32(0), np.float32(90)),
                               2: (np.float32(0), np.float32(360))}[interp]
        parts = self.n - 1 if coloration == 0 else self.n - 2
        self.step = np.float32((self.high - self.low) / np.float32(parts))
        phi = theta - math.pi / 4
        z = math.sin(-0.3 * math.pi)
        length = math.sqrt(1 + z * z)
        self.L = (math.cos(phi) / length, math.sin(phi) / length, z / length)

    def raw(self, p, c, default):
        if p < 0 or p >= 6:
            return default
        k = c - self.start[p]
        return self.elev[p][k] if 0 <= k < len(self.elev[p]) else default

    def value(self, p, c, default):
        if self.raw(p, c, None) is None:
            return default
        if self.interp == 0:
            return self.raw(p, c, default)
        e = self.raw(p, c, FLT_MAX)
        if e == FLT_MAX:
            return np.float32(0)
        f = self.f
        N, S = self.raw(p, c + 1, e), self.raw(p, c - 1, e)
        W = self.raw(p - 1, c, e)
        NW, SW = self.raw(p - 1, c + 1, W), self.raw(p - 1, c - 1, W)
        E = self.raw(p + 1, c, e)
        NE, SE = self.raw(p + 1, c + 1, E), self.raw(p + 1, c - 1, E)
        with np.errstate(over='ignore'):
            N, S, W, NW, SW, E, NE, SE = (float(np.float32(v * f)) for v in (N, S, W, NW, SW, E, NE, SE))
        dzdx = ((2.0 * E + NE + SE) - (2.0 * W + NW + SW)) / (8.0 * self.rx)
        dzdy = ((2.0 * N + NE + NW) - (2.0 * S + SE + SW)) / (8.0 * self.ry)
        if self.interp == 1:
            return np.float32(abs(math.atan(math.sqrt(dzdx * dzdx + dzdy * dzdy))) / math.pi * 180.0)
        a = math.atan2(-dzdy, -dzdx)
        if a < 0:
            a += 2 * math.pi
        return np.float32(a / math.pi * 180.0)

    def shade(self, p, c):
        if not self.shading:
            return 1.0
        e = self.raw(p, c, FLT_MAX)
        if e == FLT_MAX:
            return 0.0
        N, S = float(self.raw(p, c + 1, e)), float(self.raw(p, c - 1, e))
        W, E = float(self.raw(p - 1, c, e)), float(self.raw(p + 1, c, e))
        f, rx, ry = float(self.f), self.rx, self.ry
        n = [-(E - W) * f * 2.0 * ry, -(N - S) * f * 2.0 * rx, 4.0 * rx * ry]
        length = math.sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])
        dot = n[0] / length * self.L[0] + n[1] / length * self.L[1] + n[2] / length * self.L[2]
        return (1.0 - dot) / 2.0

    def colour(self, p, c):
        P, n = self.P, self.n
        if self.raw(p, c, FLT_MAX) == FLT_MAX:
            return P[0]
        if self.coloration == 2 and self.shading:
            s = self.shade(p, c)
            rgb = [min(P[1][k] + round((P[2][k] - P[1][k]) * s), P[2][k]) for k in range(3)]
            return tuple(rgb) + (P[1][3],)
        v = self.value(p, c, self.low)
        if not math.isfinite(v):
            return P[0]
        if self.coloration == 1:
            t = 1.0 if self.step <= 0 else (float(v) - float(self.low)) / float(self.step) + 1.0
            t = min(max(t, 1.0), n - 1.0)
            lo, hi = math.floor(t), math.ceil(t)
            out = [P[lo][k] + round((P[hi][k] - P[lo][k]) * (t - lo)) for k in range(4)]
        else:
            index = 1 if self.step <= 0 else int(np.floor(np.float32(v - self.low) / self.step)) + 1
            out = list(P[min(max(index, 1), n - 1)])
        if self.shading:
            s = self.shade(p, c)
            out = [round(out[k] * s) for k in range(3)] + [out[3]]
        return tuple(out)

    def rows(self):
        out = bytearray()
        for p in range(6):
            for c in range(9):
                out += bytes(self.colour(p, c))
        return bytes(out)


def viz():
    profiles = viz_raws()
    low, high = viz_file(profiles)
    out = bytearray()
    for palette, f, theta in PALETTES:
        for interp in range(3):
            for coloration in range(3):
                for shading in (False, True):
                    out += View(profiles, low, high, palette, f, theta, interp, coloration, shading).rows()
    with open(os.path.join(HERE, 'viz_expected.bin'), 'wb') as fh:
        fh.write(out)


three_profiles()
thumbnail()
viz()
