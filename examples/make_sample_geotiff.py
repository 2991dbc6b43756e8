#!/usr/bin/python3
"""Writes examples/data/sample-utm11.tif, the GeoTIFF the README's first command reads.

Usage: /usr/bin/python3 examples/make_sample_geotiff.py

A 256 x 192 RGB image in 64 x 64 LZW tiles (horizontal differencing), placed in UTM zone 11 north (EPSG:32611) with 30 m
pixels; smooth colour ramps with a grid, so that it stays small.
"""

import os

import numpy as np
from osgeo import gdal, osr

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.path.join(HERE, "data", "sample-utm11.tif")


def main():
    width, height = 256, 192
    ds = gdal.GetDriverByName("GTiff").Create(PATH, width, height, 3, gdal.GDT_Byte,
                                              ["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=LZW", "PREDICTOR=2",
                                               "PHOTOMETRIC=RGB"])
    y, x = np.mgrid[0:height, 0:width]
    grid = ((x % 32 == 0) | (y % 32 == 0)) * 60
    ds.GetRasterBand(1).WriteArray(np.clip(x + grid, 0, 255))
    ds.GetRasterBand(2).WriteArray(np.clip(y + grid, 0, 255))
    ds.GetRasterBand(3).WriteArray(np.clip(255 - (x + y) // 2 + grid, 0, 255))
    ds.SetGeoTransform([500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32611)
    ds.SetSpatialRef(srs)
    ds = None


if __name__ == "__main__":
    main()
