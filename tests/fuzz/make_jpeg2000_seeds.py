#!/usr/bin/python3
# Makes the seed corpus of jpeg2000_fuzz (tests/fuzz/corpus/jpeg2000) with GDAL's JP2OpenJPEG
# driver: small JP2 files and codestreams, gray, RGB, RGBA, 16-bit, tiled, GeoJP2, two bands.
import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "jpeg2000")


def mem(width, height, bands, data_type=gdal.GDT_Byte):
    ds = gdal.GetDriverByName("MEM").Create("", width, height, bands, data_type)
    for i in range(bands):
        a = np.add.outer(np.arange(height) * (3 + i), np.arange(width) * (5 - i))
        a = a + (np.arange(width)[None, :] ^ np.arange(height)[:, None])
        a = a % 256 if data_type == gdal.GDT_Byte else (a * 97) % 65536
        ds.GetRasterBand(i + 1).WriteArray(a)
    return ds


jp2 = gdal.GetDriverByName("JP2OpenJPEG")
lossless = ["QUALITY=100", "REVERSIBLE=YES"]
jp2.CreateCopy(f"{out}/gray-lossless.jp2", mem(17, 13, 1), options=lossless + ["RESOLUTIONS=3"])
jp2.CreateCopy(f"{out}/rgb-tiles.j2k", mem(70, 40, 3),
               options=["CODEC=J2K", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "RESOLUTIONS=3", "QUALITY=30"])
jp2.CreateCopy(f"{out}/rgba.jp2", mem(12, 10, 4), options=lossless + ["RESOLUTIONS=2"])
jp2.CreateCopy(f"{out}/gray16.j2k", mem(14, 9, 1, gdal.GDT_UInt16), options=lossless + ["CODEC=J2K", "RESOLUTIONS=2"])
placed = mem(16, 12, 1)
srs = osr.SpatialReference()
srs.ImportFromEPSG(32611)
placed.SetProjection(srs.ExportToWkt())
placed.SetGeoTransform([440720, 30, 0, 3751320, 0, -30])
jp2.CreateCopy(f"{out}/geojp2.jp2", placed, options=lossless + ["GeoJP2=YES", "GMLJP2=NO", "RESOLUTIONS=2"])
jp2.CreateCopy(f"{out}/two-bands.jp2", mem(9, 7, 2), options=["RESOLUTIONS=2"])
for name in os.listdir(out):
    if name.endswith(".aux.xml"):
        os.remove(os.path.join(out, name))
