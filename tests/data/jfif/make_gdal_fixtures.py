#!/usr/bin/python3
# Makes the JPEG fixtures written by GDAL's JPEG driver (run with the system python3, which has
# GDAL's bindings and numpy):
#  ycbcr_gdal_q90.jpg   a 160 x 120 crop of plasma_rgb_q90.jpg, YCbCr 4:2:0 at quality 90:
#                       rows must equal GDAL's own
#  cmyk_gdal_q90.jpg    a 97 x 61 four-band raster, which GDAL stores as CMYK (no Adobe
#                       marker): inks equal to GDAL's, colour within GDAL's rounding
#  gray12_gdal.jpg      16 x 8 samples of 12 bits (GDAL's own 12-bit libjpeg): refused as such
#  bomb_65500.jpg       a 16 x 16 baseline RGB file whose frame header claims 65500 x 65500:
#                       refused before any row is decoded
import os

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
os.chdir(os.path.dirname(os.path.abspath(__file__)))
jpeg = gdal.GetDriverByName('JPEG')


crop = gdal.Translate('', 'plasma_rgb_q90.jpg', format='MEM', srcWin=[40, 30, 160, 120])
jpeg.CreateCopy('ycbcr_gdal_q90.jpg', crop, options=['QUALITY=90'])

height, width = 61, 97
y, x = np.mgrid[0:height, 0:width]
inks = [x * 255 // (width - 1), y * 255 // (height - 1), (x + y) * 7 % 256, 255 - (x * y) % 200]
four = gdal.GetDriverByName('MEM').Create('', width, height, 4, gdal.GDT_Byte)
for band, values in enumerate(inks):
    four.GetRasterBand(band + 1).WriteArray(values.astype(np.uint8))
jpeg.CreateCopy('cmyk_gdal_q90.jpg', four, options=['QUALITY=90'])

twelve = gdal.GetDriverByName('MEM').Create('', 16, 8, 1, gdal.GDT_UInt16)
twelve.GetRasterBand(1).WriteArray((np.arange(128).reshape(8, 16) * 29 % 4096).astype(np.uint16))
jpeg.CreateCopy('gray12_gdal.jpg', twelve)

small = gdal.Translate('', 'plasma_rgb_q90.jpg', format='MEM', srcWin=[0, 0, 16, 16])
jpeg.CreateCopy('bomb_65500.jpg', small, options=['QUALITY=75'])
with open('bomb_65500.jpg', 'r+b') as f:
    data = bytearray(f.read())
    sof = data.index(b'\xff\xc0')
    data[sof + 5:sof + 9] = (65500).to_bytes(2, 'big') * 2
    f.seek(0)
    f.write(data)
