#!/usr/bin/python3
"""Writes the seed corpus of tiff_read_fuzz into tests/fuzz/corpus/tiffread.

Usage: /usr/bin/python3 tests/fuzz/make_tiffread_seeds.py

Small files of the layouts the TIFF reader serves, written by GDAL (strips and tiles; none, LZW,
Deflate, PackBits, JPEG and fax coding; 1 to 32-bit samples; gray, palette, RGB, RGBA; pixel and
band interleaving; big-endian; a GeoTIFF with overviews), and files built byte by byte: directory
loops, a long directory chain, a tag 33535 record, huge byte counts, impossible sizes, sparse files
whose absent tiles declare far more than the image, strips of codecs libtiff cannot write
(ThunderScan, NeXT), planes whose strips are longer than their recorded byte counts, strips and a
tile that claim hundreds of megabytes in a few bytes, some of compressions whose decoders fail at once.
Seeds not written here (those fuzzing found) are left as they are.
"""

import os
import shutil
import struct

import numpy as np
from osgeo import gdal, osr

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "tiffread")


def gdal_file(name, dtype, bands, options, colours=None, width=40, height=30, smooth=False, geo=False,
              overviews=False):
    path = os.path.join(OUT, name)
    ds = gdal.GetDriverByName("GTiff").Create(path, width, height, bands, dtype, options)
    bits = next((int(o[6:]) for o in options if o.startswith("NBITS=")), gdal.GetDataTypeSize(dtype))
    rng = np.random.default_rng(len(name))
    for b in range(bands):
        if smooth:
            y, x = np.mgrid[0:height, 0:width]
            data = (x * 3 + y * 2 + b * 40) % 256
        elif dtype == gdal.GDT_Float32:
            data = rng.normal(0, 100, (height, width))
        else:
            data = rng.integers(0, 1 << min(bits, 16), (height, width))
        ds.GetRasterBand(b + 1).WriteArray(data)
    if colours == "palette":
        table = gdal.ColorTable()
        for i in range(1 << min(bits, 8)):
            table.SetColorEntry(i, (i * 37 % 256, i * 91 % 256, i * 13 % 256, 255))
        ds.GetRasterBand(1).SetRasterColorTable(table)
    if geo:
        ds.SetGeoTransform([500000, 2, 0, 4000000, 0, -2])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(32611)
        ds.SetSpatialRef(srs)
    if overviews:
        ds.BuildOverviews("NEAREST", [2, 4])
    ds = None


def entry(tag, kind, count, value, big):
    fmt = ">HHI" if big else "<HHI"
    raw = struct.pack(fmt, tag, kind, count)
    if kind == 3 and count == 1:
        raw += struct.pack(">HH" if big else "<HH", value, 0)
    else:
        raw += struct.pack(">I" if big else "<I", value)
    return raw


def gray_fields(width, height, data, count):
    return [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
            (273, 4, 1, data), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, count)]


def directory(fields, big, next_offset=0):
    fields = sorted(fields)
    raw = struct.pack(">H" if big else "<H", len(fields))
    for f in fields:
        raw += entry(*f, big)
    return raw + struct.pack(">I" if big else "<I", next_offset)


def hand_file(name, fields_of, directories=1, loop_to=None, big=False, extra=b"", extra_field=None):
    """8 x 4 gray directories over one strip, chained; `loop_to` makes the last point back."""
    header = (b"MM\0*" if big else b"II*\0")
    pixels = bytes(range(32))
    out = bytearray(header + b"\0\0\0\0" + pixels + extra)
    data = 8
    offsets = []
    size = len(directory(fields_of(data), big))
    start = (len(out) + 3) // 4 * 4
    out += b"\0" * (start - len(out))
    for d in range(directories):
        offsets.append(start + d * size)
    for d in range(directories):
        if d + 1 < directories:
            following = offsets[d + 1]
        elif loop_to is not None:
            following = offsets[loop_to]
        else:
            following = 0
        out += directory(fields_of(data), big, following)
    out[4:8] = struct.pack(">I" if big else "<I", offsets[0])
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def ist_file(name, big):
    """A gray file whose tag 33535 lists a raster-header record."""
    e = ">" if big else "<"
    pixels = bytes(range(32))
    records_at = 8 + 32
    record_at = records_at + 2 + 12
    records = struct.pack(e + "H", 1) + struct.pack(e + "HHII", 14, 7, 264, record_at)
    record = struct.pack(e + "hhhh", 0x4D4D if big else 0x4949, 0, 4, 8)
    record += struct.pack(e + "dddddd", 1000.0, 2000.0, 3.0, 4.0, 0.0, 0.0) + b"\0" * (264 - 8 - 48)
    body = pixels + records + record
    ifd = 8 + len(body)
    fields = gray_fields(8, 4, 8, 32) + [(33535, 4, 1, records_at)]
    out = (b"MM\0*" if big else b"II*\0") + struct.pack(e + "I", ifd) + body + directory(fields, big)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def sparse_tiles_file(name, tile_width, tile_length, samples, bits, nodata=None):
    """384 x 432 gray with every tile left out (offset and byte count 0), its tiles declaring far
    more than the image holds of them: reading them must cost only the image's pixels."""
    width, height = 384, 432
    tiles = -(-width // tile_width) * -(-height // tile_length)
    zeros_at = 8
    zeros = struct.pack("<%dI" % tiles, *([0] * tiles))
    fields = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 1),
              (277, 3, 1, samples), (322, 4, 1, tile_width), (323, 4, 1, tile_length),
              (324, 4, tiles, zeros_at), (325, 4, tiles, zeros_at)]
    if nodata is not None:
        text = nodata.encode() + b"\0"
        fields.append((42113, 2, len(text), struct.unpack("<I", text.ljust(4, b"\0"))[0]))
    out = b"II*\0" + struct.pack("<I", zeros_at + len(zeros)) + zeros + directory(fields, False)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def coded_strip_file(name, compression, bits, width, height, codes):
    """A one-strip gray file of `bits`-bit samples whose strip holds `codes` as they stand: the
    scanline codecs libtiff decodes but cannot write (ThunderScan, NeXT)."""
    data_at = 8
    fields = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, bits), (259, 3, 1, compression),
              (262, 3, 1, 1), (273, 4, 1, data_at), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, len(codes))]
    body = codes + b"\0" * (-len(codes) % 4)
    out = b"II*\0" + struct.pack("<I", data_at + len(body)) + body + directory(fields, False)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def planes_recorded_short_file(name):
    """Three 8 x 6 planes of 2-row strips stored one after another, RowsPerStrip past the image:
    libtiff sees one strip a plane, longer than the byte count it records."""
    width, height, rows = 8, 6, 2
    strips = 3 * height // rows
    data_at = 8
    pixels = bytes((i * 7) & 0xFF for i in range(3 * width * height))
    offsets_at = data_at + len(pixels)
    counts_at = offsets_at + 4 * strips
    offsets = struct.pack("<%dI" % strips, *[data_at + k * width * rows for k in range(strips)])
    counts = struct.pack("<%dI" % strips, *([width * rows] * strips))
    fields = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
              (273, 4, strips, offsets_at), (277, 3, 1, 3), (278, 4, 1, 0x80000001), (279, 4, strips, counts_at),
              (284, 3, 1, 2)]
    body = pixels + offsets + counts
    out = b"II*\0" + struct.pack("<I", data_at + len(body)) + body + directory(fields, False)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def many_samples_file(name, width, height, samples, compression, codes):
    """One strip of `samples` 8-bit gray samples a pixel coded by `compression` in a few bytes that
    decode to a few zeros: the strip claims hundreds of megabytes its bytes cannot give."""
    data_at = 8
    fields = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, compression), (262, 3, 1, 1),
              (273, 4, 1, data_at), (277, 3, 1, samples), (278, 4, 1, height), (279, 4, 1, len(codes))]
    body = codes + b"\0" * (-len(codes) % 4)
    out = b"II*\0" + struct.pack("<I", data_at + len(body)) + body + directory(fields, False)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def ycbcr_tile_file(name, edge):
    """384 x 432 uncompressed YCbCr (sub-sampled 2 x 2) in one tile of `edge` x `edge` at 16 bytes:
    libtiff's RGBA interface would decode the whole tile."""
    data_at = 8
    bits_at = data_at + 16
    fields = [(256, 4, 1, 384), (257, 4, 1, 432), (258, 3, 3, bits_at), (259, 3, 1, 1), (262, 3, 1, 6),
              (277, 3, 1, 3), (322, 4, 1, edge), (323, 4, 1, edge), (324, 4, 1, data_at), (325, 4, 1, 16)]
    body = b"\x80" * 16 + struct.pack("<3H", 8, 8, 8) + b"\0\0"
    out = b"II*\0" + struct.pack("<I", data_at + len(body)) + body + directory(fields, False)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def main():
    # Each seed overwrites its own file: those found by fuzzing, kept here too, stay.
    os.makedirs(OUT, exist_ok=True)
    B, U16, I16, I32, F32 = gdal.GDT_Byte, gdal.GDT_UInt16, gdal.GDT_Int16, gdal.GDT_Int32, gdal.GDT_Float32
    tiles = ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"]
    strips = ["BLOCKYSIZE=8"]
    gdal_file("bilevel-strips.tif", B, 1, ["NBITS=1"] + strips)
    gdal_file("bilevel-g4.tif", B, 1, ["NBITS=1", "COMPRESS=CCITTFAX4", "PHOTOMETRIC=MINISWHITE"])
    gdal_file("bilevel-g3.tif", B, 1, ["NBITS=1", "COMPRESS=CCITTFAX3"])
    gdal_file("bilevel-tiles-64.tif", B, 1, ["NBITS=1", "TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"],
              width=70, height=20)
    gdal_file("gray2-deflate.tif", B, 1, ["NBITS=2", "COMPRESS=DEFLATE"] + strips)
    gdal_file("gray4.tif", B, 1, ["NBITS=4"])
    gdal_file("palette4-lzw.tif", B, 1, ["NBITS=4", "COMPRESS=LZW"], colours="palette")
    gdal_file("gray-tiles-lzw.tif", B, 1, ["COMPRESS=LZW"] + tiles)
    gdal_file("gray-tiles-jpeg.tif", B, 1, ["COMPRESS=JPEG"] + tiles, smooth=True)
    gdal_file("miniswhite-packbits.tif", B, 1, ["COMPRESS=PACKBITS", "PHOTOMETRIC=MINISWHITE"] + strips)
    gdal_file("palette-tiles.tif", B, 1, tiles, colours="palette")
    gdal_file("gray3-pixel.tif", B, 3, ["PHOTOMETRIC=MINISBLACK", "INTERLEAVE=PIXEL"])
    gdal_file("gray3-band-tiles.tif", B, 3, ["PHOTOMETRIC=MINISBLACK", "INTERLEAVE=BAND"] + tiles)
    gdal_file("uint16-lzw.tif", U16, 1, ["COMPRESS=LZW"] + strips)
    gdal_file("int16.tif", I16, 1, strips)
    gdal_file("uint12.tif", U16, 1, ["NBITS=12"])
    gdal_file("float32-predictor.tif", F32, 1, ["COMPRESS=DEFLATE", "PREDICTOR=3"])
    gdal_file("uint16-tiles-deflate.tif", U16, 1, ["COMPRESS=DEFLATE"] + tiles)
    gdal_file("uint12-tiles.tif", U16, 1, ["NBITS=12"] + tiles)
    gdal_file("float32-tiles-lzw.tif", F32, 1, ["COMPRESS=LZW", "PREDICTOR=3"] + tiles)
    gdal_file("gray5-tiles.tif", B, 1, ["NBITS=5"] + tiles)
    gdal_file("int32.tif", I32, 1, [])
    gdal_file("rgb-strips.tif", B, 3, ["PHOTOMETRIC=RGB"] + strips)
    gdal_file("rgb-tiles-lzw.tif", B, 3, ["PHOTOMETRIC=RGB", "COMPRESS=LZW"] + tiles)
    gdal_file("rgb-ycbcr-jpeg.tif", B, 3, ["PHOTOMETRIC=YCBCR", "COMPRESS=JPEG"] + tiles, smooth=True)
    gdal_file("rgb-band-deflate.tif", B, 3, ["PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "COMPRESS=DEFLATE"])
    gdal_file("rgba-tiles.tif", B, 4, ["PHOTOMETRIC=RGB", "ALPHA=YES"] + tiles)
    gdal_file("rgba-premultiplied.tif", B, 4, ["PHOTOMETRIC=RGB", "ALPHA=PREMULTIPLIED"])
    gdal_file("big-endian-rgb.tif", B, 3, ["PHOTOMETRIC=RGB", "ENDIANNESS=BIG", "COMPRESS=LZW"])
    gdal_file("geotiff-overviews.tif", B, 1, tiles, geo=True, overviews=True, width=64, height=48)

    plain = lambda data: gray_fields(8, 4, data, 32)
    hand_file("loop-self.tif", plain, 1, loop_to=0)
    hand_file("loop-two.tif", plain, 2, loop_to=0)
    hand_file("chain-300.tif", plain, 300)
    hand_file("big-endian-gray.tif", plain, 1, big=True)
    hand_file("huge-byte-count.tif", lambda d: plain(d)[:-1] + [(279, 4, 1, 0xFFFFFFF0)])
    hand_file("huge-lzw-byte-count.tif", lambda d: [f for f in plain(d) if f[0] not in (259, 279)] +
              [(259, 3, 1, 5), (279, 4, 1, 0xFFFFFFF0)])
    hand_file("width-zero.tif", lambda d: [(256, 4, 1, 0)] + plain(d)[1:])
    hand_file("width-2-31.tif", lambda d: [(256, 4, 1, 0x80000000)] + plain(d)[1:])
    hand_file("strip-past-end.tif", lambda d: [f for f in plain(d) if f[0] != 273] + [(273, 4, 1, 0x10000000)])
    ist_file("ist-little.tif", False)
    ist_file("ist-big.tif", True)
    sparse_tiles_file("sparse-tiles-4000-samples.tif", 16384, 16, 4000, 8, nodata="7")
    sparse_tiles_file("sparse-tiles-65025-samples.tif", 128, 128, 65025, 1)
    # ThunderScan: raw values, a run, 2- and 3-bit deltas, and a run to the row's end that libtiff
    # counts without writing. NeXT: a literal row, a literal span over white, runs.
    thunder_row = bytes([0xC5, 0x03, 0x45, 0x8A, 0xC1, 0x06])
    coded_strip_file("thunderscan.tif", 32809, 4, 16, 4, thunder_row * 4)
    next_rows = b"\0" + bytes(range(4)) + bytes([0x40, 0, 1, 0, 2, 0x1B, 0xE4]) + bytes([0x45, 0x8B, 0xC4])
    coded_strip_file("next.tif", 32766, 2, 16, 3, next_rows)
    planes_recorded_short_file("planes-recorded-short.tif")
    deflate_zeros = bytes.fromhex("789c6360a00c000000400001")
    lzw_zero = bytes.fromhex("80002020")
    many_samples_file("samples-65535-deflate-strip.tif", 4045, 2, 65535, 8, deflate_zeros)
    many_samples_file("samples-65535-lzw-strip.tif", 80, 101, 65535, 5, lzw_zero)
    # Compressions whose bytes bound nothing, their decoders failing at once.
    many_samples_file("samples-65535-lzma-fails.tif", 4045, 2, 65535, 34925, deflate_zeros)
    many_samples_file("samples-65535-webp-fails.tif", 4045, 2, 65535, 50001, deflate_zeros)
    ycbcr_tile_file("ycbcr-tile-16384.tif", 16384)
    # The row iterators read these too.
    for name in ("samples-65535-deflate-strip.tif", "samples-65535-lzw-strip.tif", "samples-65535-lzma-fails.tif",
                 "samples-65535-webp-fails.tif", "ycbcr-tile-16384.tif"):
        shutil.copyfile(os.path.join(OUT, name), os.path.join(HERE, "corpus", "tiffrows", name))


if __name__ == "__main__":
    main()
