#!/usr/bin/env bash
# Makes the orientation fixtures: a 7 x 5 RGB TIFF whose pixels all differ (stored.tif, written by
# GDAL, uncompressed, one strip), and for each TIFF Orientation value 2 to 8 what ImageMagick's
# -auto-orient makes of that TIFF so tagged (upright-N.ppm).
# Needs /usr/bin/python3 with numpy and osgeo, tiffset and convert-im6.q16.
# Run from anywhere: tests/data/orientation/make.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$here/stored.tif" <<'PY'
import sys
import numpy as np
from osgeo import gdal
h, w = 5, 7
y, x = np.mgrid[0:h, 0:w]
bands = [(x * 31 + y * 7) % 256, (y * 47 + x * 3 + 11) % 256, (x * y * 13 + 5) % 256]
d = gdal.GetDriverByName("GTiff").Create(sys.argv[1], w, h, 3, gdal.GDT_Byte,
                                         ["INTERLEAVE=PIXEL", "COMPRESS=NONE", "BLOCKYSIZE=5"])
for b, a in enumerate(bands):
    d.GetRasterBand(b + 1).WriteArray(a.astype(np.uint8))
d = None
PY
for n in 2 3 4 5 6 7 8; do
    cp "$here/stored.tif" "$work/tagged-$n.tif"
    tiffset -s 274 "$n" "$work/tagged-$n.tif"
    convert-im6.q16 "$work/tagged-$n.tif" -auto-orient "$here/upright-$n.ppm"
done
