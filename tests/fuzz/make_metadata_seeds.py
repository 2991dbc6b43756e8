#!/usr/bin/python3
"""Writes the seed corpora of classical_fuzz and tiffdir_fuzz into tests/fuzz/corpus/classical and
tests/fuzz/corpus/tiffdir.

Usage: /usr/bin/python3 tests/fuzz/make_metadata_seeds.py

classical: the test block of tests/data/mrsid/classical and small blocks built with struct: every
value type, georeference and IMG and DOQ records, markers. tiffdir: one-pixel GeoTIFFs written by
GDAL (both byte orders, pixel-is-point, rotated, geographic with double and text keys).
"""

import os
import shutil
import struct

from osgeo import gdal

HERE = os.path.dirname(os.path.abspath(__file__))
CLASSICAL = os.path.join(HERE, "corpus", "classical")
TIFFDIR = os.path.join(HERE, "corpus", "tiffdir")
CODES = {1: 'B', 2: 'H', 3: 'I', 6: 'f', 7: 'd', 8: 'b', 9: 'h', 10: 'i'}


def record(name, code, dims, values):
    out = struct.pack('>I', 0) + name.encode() + b'\0' + struct.pack('>IiI', code, len(values), len(dims))
    out += b''.join(struct.pack('>I', d) for d in dims)
    if code == 5:
        return out + b''.join(v.encode() + b'\0' for v in values)
    return out + struct.pack('>%d%s' % (len(values), CODES[code]), *values)


def block(*records):
    return struct.pack('>hH', 1, 0) + b''.join(records) + struct.pack('>I', 0) + b'\0'


def write(folder, name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


os.makedirs(CLASSICAL, exist_ok=True)
os.makedirs(TIFFDIR, exist_ok=True)
shutil.copy(os.path.join(HERE, "..", "data", "mrsid", "classical", "block.bin"), os.path.join(CLASSICAL, "test-block"))
write(CLASSICAL, "georeference", block(
    record('IMAGE::XY_ORIGIN', 7, [2], [500015.0, 4199985.0]),
    record('IMAGE::X_RESOLUTION', 7, [1], [30.0]), record('IMAGE::Y_RESOLUTION', 7, [1], [30.0]),
    record('IMAGE::X_ROTATION', 7, [1], [1.0]), record('IMAGE::Y_ROTATION', 7, [1], [2.0]),
    record('IMAGE::HORIZONTAL_UNITS', 2, [1], [9001]),
    record('GEOTIFF_NUM::1024::GTModelTypeGeoKey', 2, [1], [1]),
    record('GEOTIFF_NUM::2049::GeogCitationGeoKey', 5, [1], ['NAD83']),
    record('GEOTIFF_NUM::2057::GeogSemiMajorAxisGeoKey', 7, [1], [6378137.0]),
    record('GEO::ProjectedCSTypeGeoKey', 2, [1], [26911])))
write(CLASSICAL, "doq", block(
    record('GEO::ProjectedCSTypeGeoKey', 2, [1], [26911]), record('GEO::HORIZONTAL_DATUM', 2, [1], [4269]),
    record('IMAGE::HORIZONTAL_UNITS', 2, [1], [1])))
write(CLASSICAL, "img", block(
    record('IMG::PROJECTION:NAME', 5, [1], ['State Plane']), record('IMG::HORIZONTAL_UNITS', 5, [1], ['feet']),
    record('IMG::PROJECTION:TYPE', 5, [1], ['Eprj']), record('IMG::PROJECTION:NUMBER', 9, [1], [2]),
    record('IMG::PROJECTION:ZONE', 9, [1], [3101]),
    record('IMG::PROJECTION:PARAMETERS', 7, [15], [0.1 * i for i in range(15)]),
    record('IMG::SPHEROID:NAME', 5, [1], ['GRS 1980']),
    record('IMG::SPHEROID:SEMI_MAJOR_AXIS', 7, [1], [6378137.0]),
    record('IMG::SPHEROID:SEMI_MINOR_AXIS', 7, [1], [6356752.31414]),
    record('IMG::SPHEROID:ECCENTRICITY_SQUARED', 7, [1], [0.0066943800229]),
    record('IMG::SPHEROID:RADIUS', 7, [1], [0.0])))
write(CLASSICAL, "types-and-markers", block(
    record('IMAGE::SOM', 1, [1], [0]), record('A', 1, [2], [1, 2]), record('B', 8, [1], [-1]),
    record('C', 9, [2, 2], [1, -2, 3, -4]), record('D', 10, [1], [-5]), record('E', 6, [1], [0.5]),
    record('F', 5, [3], ['x', '', 'yz']), record('IMAGE::EOM', 1, [1], [0]), record('G', 3, [1], [7])))

gdal.UseExceptions()
src = gdal.GetDriverByName('MEM').Create('', 1, 1, 1)
for name, kwargs in [
        ('little', {}), ('big', {'creationOptions': ['ENDIANNESS=BIG']})]:
    gdal.Translate(os.path.join(TIFFDIR, name), src, format='GTiff', outputSRS='EPSG:26911',
                   outputBounds=[500000, 4200000, 500030, 4199970], **kwargs)
point = gdal.GetDriverByName('MEM').Create('', 1, 1, 1)
point.SetMetadataItem('AREA_OR_POINT', 'Point')
gdal.Translate(os.path.join(TIFFDIR, 'point'), point, format='GTiff', outputSRS='EPSG:26911',
               outputBounds=[500000, 4200000, 500030, 4199970])
rotated = gdal.GetDriverByName('MEM').Create('', 1, 1, 1)
rotated.SetGeoTransform([500000, 30, 5, 4200000, 4, -30])
gdal.Translate(os.path.join(TIFFDIR, 'rotated'), rotated, format='GTiff', outputSRS='EPSG:26911')
gdal.Translate(os.path.join(TIFFDIR, 'custom-geographic'), src, format='GTiff',
               outputSRS='+proj=longlat +a=6378000 +rf=298.3 +no_defs', outputBounds=[10, 50, 11, 49])
for name in os.listdir(TIFFDIR):
    if name.endswith('.aux.xml'):
        os.remove(os.path.join(TIFFDIR, name))
