#!/usr/bin/env bash
# Makes the scene-buffer fixtures: two rasters from ImageMagick and one from numpy, and numpy's
# band-sequential transposes and slices of each as the oracles of the import and export tests.
# Run from anywhere; needs convert-im6.q16 and /usr/bin/python3 with numpy.
set -euo pipefail
cd "$(dirname "$0")"

# 13 x 7 RGB, 8 bits per sample (binary PPM).
convert-im6.q16 -seed 41 -size 13x7 plasma:red-blue -depth 8 rgb.ppm
# 11 x 5 gray, 16 bits per sample, big-endian (binary PGM).
convert-im6.q16 -seed 7 -size 11x5 plasma:black-white -colorspace Gray -depth 16 gray16.pgm

/usr/bin/python3 - <<'PY'
import numpy as np

def payload(path, dtype):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    bands = 3 if magic == b'P6' else 1
    return np.frombuffer(data[at:], dtype=dtype).reshape(h, w, bands)

def oracles(name, a, window, view):
    # a is rows x columns x bands; window is (x, y, width, height), view (x, y) to the end.
    x, y, w, h = window
    vx, vy = view
    np.ascontiguousarray(a.transpose(2, 0, 1)).tofile(name + '.bsq')
    np.ascontiguousarray(a[y:y + h, x:x + w]).tofile(name + '.win.bip')
    np.ascontiguousarray(a[vy:, vx:]).tofile(name + '.view.bip')

oracles('rgb', payload('rgb.ppm', np.uint8), (1, 2, 9, 4), (4, 3))
# Samples in native (little-endian) order, as after byteSwap.
oracles('gray16', payload('gray16.pgm', '>u2').astype('<u2'), (2, 1, 7, 3), (3, 2))

# 9 x 6 pixels of four 32-bit float bands, with a NaN, infinities and a negative zero.
rng = np.random.default_rng(41)
f = (rng.standard_normal((6, 9, 4)) * 1000).astype('<f4')
f[0, 0, 0] = np.nan
f[1, 2, 3] = np.inf
f[2, 4, 1] = -np.inf
f[5, 8, 2] = -0.0
f.tofile('f32x4.bip')
oracles('f32x4', f, (1, 1, 5, 4), (2, 3))
PY
