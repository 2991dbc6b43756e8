#!/usr/bin/env bash
# Makes the TIFF reader's fixtures of untidy real-world files, each a small GeoTIFF whose pixels
# GDAL reads:
#  sparse-tiles.tif           gdal_translate -co TILED=YES -co SPARSE_OK=TRUE of an 8-bit image with
#                             three empty 128 x 128 blocks: their tiles have offset and byte count 0
#  empty-strip-bilevel.tif    a 1-bit image, all 0, as one uncompressed strip that SPARSE_OK leaves
#                             empty (offset and byte count 0)
#  empty-strip-g4.tif         the same image as one empty Group 4 strip
#  short-packbits-tiles.tif   RGB PackBits in 64 x 64 tiles over 100 x 70 pixels, the byte counts
#                             of the last row of tiles cut (python3) to the rows inside the image
#  rows-per-strip-above-height.tif
#                             a 57 x 41 uncompressed image in one strip, its RowsPerStrip set to 1000
#                             (python3)
#  single-strip-100x90.tif    100 x 90 8-bit uncompressed in one strip of 9000 bytes: libtiff's
#                             default read mode shows it as virtual strips of 81 rows
#  large-tile-1000x1000-rgb.tif
#                             gdal_translate -co TILED=YES -co BLOCKXSIZE=8192 -co BLOCKYSIZE=8192
#                             -co COMPRESS=DEFLATE of a 1000 x 1000 RGB image: one tile of 192 MiB
#  large-tiles-16384x100-rgb.tif
#                             the same with BLOCKXSIZE=8192 -co BLOCKYSIZE=4096 of 16384 x 100 RGB
#  large-tile-tiffcp-500x300-rgb.tif
#                             tiffcp -t -w 8192 -l 8192 -c zip of a 500 x 300 RGB image
#                             The samples of these three are (3x + 5y + 80c) mod 256 in channel c,
#                             as GDAL reads them (checked here).
# Each but the large ones is also a seed of the TIFF fuzz targets (tests/fuzz/corpus/tiffread and
# tiffrows, named untidy-*.tif).
# Needs gdal_translate, tiffcp, and python3 with GDAL's bindings and numpy.
# Run from anywhere: tests/data/tiff/make_fixtures.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# pgm NAME WIDTH HEIGHT EXPRESSION: an 8-bit PGM whose sample at (x, y) is EXPRESSION.
pgm() {
    python3 - "$@" <<'PY'
import sys
name, w, h, expr = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(name, 'wb') as f:
    f.write(b'P5\n%d %d\n255\n' % (w, h))
    f.write(bytes(eval(expr) % 256 for y in range(h) for x in range(w)))
PY
}

# ppm NAME WIDTH HEIGHT: an 8-bit RGB PPM whose sample of channel c at (x, y) is 3x + 5y + 80c.
ppm() {
    python3 - "$@" <<'PY'
import sys
import numpy as np
name, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
y, x, c = np.mgrid[0:h, 0:w, 0:3]
with open(name, 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (w, h))
    f.write(((3 * x + 5 * y + 80 * c) % 256).astype(np.uint8).tobytes())
PY
}

# check_pattern FILE: GDAL reads the samples ppm wrote.
check_pattern() {
    python3 - "$1" <<'PY'
import sys
import numpy as np
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
a = ds.ReadAsArray()
c, y, x = np.mgrid[0:a.shape[0], 0:a.shape[1], 0:a.shape[2]]
assert (a == (3 * x + 5 * y + 80 * c) % 256).all(), sys.argv[1]
PY
}

# The byte counts of the last row of tiles cut to the PackBits data of the rows inside the image.
cut_last_tile_row() {
    python3 - "$1" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
assert data[:4] == b'II*\0'
ifd = struct.unpack_from('<I', data, 4)[0]
tags = {}
for i in range(struct.unpack_from('<H', data, ifd)[0]):
    e = ifd + 2 + 12 * i
    tag, kind, count, value = struct.unpack_from('<HHII', data, e)
    tags[tag] = (kind, count, value, e + 8)
def array(tag):
    kind, count, value, inline = tags[tag]
    size = {3: 2, 4: 4}[kind]
    at = inline if size * count <= 4 else value
    form = '<H' if size == 2 else '<I'
    return [(at + size * i, form) for i in range(count)]
width, height = tags[256][2], tags[257][2]
tw, tl = tags[322][2], tags[323][2]
samples = tags[277][2]
across, down = -(-width // tw), -(-height // tl)
rows = height - (down - 1) * tl
offsets, counts = array(324), array(325)
for t in range((down - 1) * across, down * across):
    start = struct.unpack_from(offsets[t][1], data, offsets[t][0])[0]
    i = decoded = 0
    while decoded < rows * tw * samples:
        n = data[start + i]
        n = n - 256 if n > 127 else n
        if n >= 0:
            i, decoded = i + n + 2, decoded + n + 1
        elif n != -128:
            i, decoded = i + 2, decoded + 1 - n
        else:
            i += 1
    struct.pack_into(counts[t][1], data, counts[t][0], i)
open(path, 'wb').write(data)
PY
}

# Sets the first value of a SHORT or LONG tag of the first directory.
set_tag() {
    python3 - "$@" <<'PY'
import struct, sys
path, tag, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = bytearray(open(path, 'rb').read())
ifd = struct.unpack_from('<I', data, 4)[0]
for i in range(struct.unpack_from('<H', data, ifd)[0]):
    e = ifd + 2 + 12 * i
    t, kind, count, _ = struct.unpack_from('<HHII', data, e)
    if t == tag:
        assert count == 1
        struct.pack_into('<H' if kind == 3 else '<I', data, e + 8, value)
open(path, 'wb').write(data)
PY
}

utm=(-a_srs EPSG:32633)

pgm sparse.pgm 384 256 "0 if (x // 128, y // 128) in ((1, 0), (2, 1), (0, 1)) else 1 + (x // 4 + y // 4) % 200"
gdal_translate -q -co TILED=YES -co SPARSE_OK=TRUE -co BLOCKXSIZE=128 -co BLOCKYSIZE=128 -co COMPRESS=DEFLATE \
    "${utm[@]}" -a_ullr 500000 4600000 503840 4597440 sparse.pgm "$here/sparse-tiles.tif"

pgm zero.pgm 70 30 "0"
gdal_translate -q -co NBITS=1 -co SPARSE_OK=TRUE -co BLOCKYSIZE=30 -a_srs EPSG:4326 -a_ullr 10 50 10.7 49.7 \
    zero.pgm "$here/empty-strip-bilevel.tif"
gdal_translate -q -co NBITS=1 -co COMPRESS=CCITTFAX4 -co SPARSE_OK=TRUE -co BLOCKYSIZE=30 -a_srs EPSG:4326 \
    -a_ullr 10 50 10.7 49.7 zero.pgm "$here/empty-strip-g4.tif"

pgm runs.pgm 100 70 "(x // 8) * 23 + (y // 3) * 7"
gdal_translate -q -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64 -co COMPRESS=PACKBITS -b 1 -b 1 -b 1 \
    -co PHOTOMETRIC=RGB "${utm[@]}" -a_ullr 500000 4600000 501000 4599300 runs.pgm "$work/packbits.tif"
cut_last_tile_row "$work/packbits.tif"
cp "$work/packbits.tif" "$here/short-packbits-tiles.tif"

pgm ramp.pgm 57 41 "x * 9 + y * 5"
gdal_translate -q -co BLOCKYSIZE=41 "${utm[@]}" -a_ullr 500000 4600000 500570 4599590 ramp.pgm \
    ramp.tif
set_tag ramp.tif 278 1000
cp ramp.tif "$here/rows-per-strip-above-height.tif"

pgm strip.pgm 100 90 "x * 3 + y * 11 + (x * y) // 7"
gdal_translate -q -co BLOCKYSIZE=90 "${utm[@]}" -a_ullr 500000 4600000 501000 4599100 strip.pgm \
    "$here/single-strip-100x90.tif"

ppm large.ppm 1000 1000
gdal_translate -q -co TILED=YES -co BLOCKXSIZE=8192 -co BLOCKYSIZE=8192 -co COMPRESS=DEFLATE large.ppm \
    "$here/large-tile-1000x1000-rgb.tif"
ppm wide.ppm 16384 100
gdal_translate -q -co TILED=YES -co BLOCKXSIZE=8192 -co BLOCKYSIZE=4096 -co COMPRESS=DEFLATE wide.ppm \
    "$here/large-tiles-16384x100-rgb.tif"
ppm small.ppm 500 300
gdal_translate -q small.ppm small.tif
tiffcp -t -w 8192 -l 8192 -c zip small.tif "$here/large-tile-tiffcp-500x300-rgb.tif"
for f in "$here"/large-*.tif; do
    check_pattern "$f"
done
# GDAL's side files say nothing the TIFFs do not.
rm -f "$here"/*.aux.xml
for corpus in tiffread tiffrows; do
    for f in "$here"/*.tif; do
        case "$(basename "$f")" in large-*) continue ;; esac
        cp "$f" "$here/../../fuzz/corpus/$corpus/untidy-$(basename "$f")"
    done
done
