#!/usr/bin/python3
"""Writes the seed corpus of geotiff_fuzz into tests/fuzz/corpus/geotiff.

Usage: /usr/bin/python3 tests/fuzz/make_geotiff_seeds.py

Small GeoTIFFs written by GDAL (north up, geographic, rotated, south up, US feet) and hand-built
little-endian TIFFs whose GeoTIFF tags are damaged in the ways the reader must survive.
"""

import math
import os
import struct

from osgeo import gdal, osr

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "geotiff")

SHORT, LONG, DOUBLE = 3, 4, 12


def gdal_seed(name, epsg, gt, width=8, height=4):
    path = os.path.join(OUT, name)
    ds = gdal.GetDriverByName("GTiff").Create(path, width, height, 1, gdal.GDT_Byte)
    ds.SetGeoTransform(gt)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    ds = None
    aux = path + ".aux.xml"
    if os.path.exists(aux):
        os.remove(aux)


def tiff(entries, width=4, height=2):
    """A one-strip 8-bit gray TIFF with the basic tags and `entries` (tag, type, values)."""
    pixels = bytes(width * height)
    base = [
        (256, SHORT, [width]), (257, SHORT, [height]), (258, SHORT, [8]), (259, SHORT, [1]),
        (262, SHORT, [1]), (273, LONG, [0]), (277, SHORT, [1]), (278, SHORT, [height]),
        (279, LONG, [len(pixels)]),
    ]
    tags = sorted(base + entries, key=lambda e: e[0])
    size = {SHORT: 2, LONG: 4, DOUBLE: 8}
    fmt = {SHORT: "<H", LONG: "<I", DOUBLE: "<d"}
    ifd_offset = 8
    ifd_size = 2 + 12 * len(tags) + 4
    data_offset = ifd_offset + ifd_size
    blobs = b""
    ifd = struct.pack("<H", len(tags))
    strip_offset = None
    for tag, kind, values in tags:
        payload = b"".join(struct.pack(fmt[kind], v) for v in values)
        if len(payload) <= 4:
            field = payload.ljust(4, b"\0")
        else:
            field = struct.pack("<I", data_offset + len(blobs))
            blobs += payload
            if len(blobs) % 2:
                blobs += b"\0"
        if tag == 273:
            strip_offset = len(ifd) + 8
        ifd += struct.pack("<HHI", tag, kind, len(values)) + field
    ifd += struct.pack("<I", 0)
    pixel_offset = data_offset + len(blobs)
    ifd = ifd[:strip_offset] + struct.pack("<I", pixel_offset) + ifd[strip_offset + 4:]
    return b"II*\0" + struct.pack("<I", ifd_offset) + ifd + blobs + pixels


def keys(*pairs):
    """A GeoKeyDirectory of SHORT keys."""
    values = [1, 1, 0, len(pairs)]
    for key, value in pairs:
        values += [key, 0, 1, value]
    return (34735, SHORT, values)


def raw_seed(name, entries):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(tiff(entries))


def main():
    os.makedirs(OUT, exist_ok=True)
    gdal_seed("utm.tif", 32611, (500000, 30, 0, 4100000, 0, -30))
    gdal_seed("geographic.tif", 4326, (-120, 0.25, 0, 40, 0, -0.25))
    t = math.radians(30)
    gdal_seed("rotated.tif", 32611, (500000, 30 * math.cos(t), 30 * math.sin(t), 4100000, 30 * math.sin(t),
                                     -30 * math.cos(t)))
    gdal_seed("south_up.tif", 32611, (500000, 30, 0, 4000000, 0, 30))
    gdal_seed("feet.tif", 2229, (6400000, 100, 0, 1900000, 0, -100))

    scale = (33550, DOUBLE, [2.0, 2.0, 0.0])
    tie = (33922, DOUBLE, [0.0, 0.0, 0.0, 100.0, 500.0, 0.0])
    raw_seed("scale_tie.tif", [scale, tie, keys((1024, 1), (3072, 32611))])
    raw_seed("seven_tie_values.tif", [scale, (33922, DOUBLE, [0.0, 0.0, 0.0, 100.0, 500.0, 0.0, 1.0])])
    raw_seed("geocentric.tif", [scale, tie, keys((1024, 3), (2048, 4326))])
    raw_seed("keys_only.tif", [keys((1024, 1), (3072, 32611), (3076, 9002))])
    raw_seed("transformation_15.tif", [(34264, DOUBLE, [1.0] * 15)])
    raw_seed("negative_scale.tif", [(33550, DOUBLE, [-2.0, -2.0, 0.0]), tie, keys((1024, 2), (2048, 4326))])
    # A key directory claiming more keys than it holds.
    raw_seed("short_key_directory.tif", [scale, tie, (34735, SHORT, [1, 1, 0, 40, 1024, 0, 1, 1])])
    print("seeds written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
