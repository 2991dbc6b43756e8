#!/usr/bin/python3
# Writes cded.dem: a DEM laid out as Canadian CDED files are, whose profile-header fields (row,
# column, m, n, first x and y, local datum, minimum, maximum) start three columns left of the
# standard's columns, the elevations staying where the standard puts them.
#
# GDAL's CDED50K product (gdal_translate -of USGSDEM -co PRODUCT=CDED50K) always writes a whole
# 1201 x 1201 map sheet, almost 10 MB, and in the standard's columns. So a small geographic raster
# (NAD 83, 3 arc-seconds, 3 columns by 1001 rows ending at 136.25 W, some voids) is written by
# GDAL's USGSDEM driver with its default product, and the first record of each profile is then
# shifted three columns left here. Profiles of 1001 elevations take seven records and have an
# m field that the standard's columns read as 1; their first x read there loses its sign.
#
# Needs gdal_translate (Debian's gdal-bin). The test reads the file beside GDAL reading it.
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD = 1024
WIDTH, HEIGHT = 3, 1001
RES = 1 / 1200.0
VOID = -32767


def elevation(column, row):
    if (column * 5 + row * 7) % 13 == 0:
        return VOID
    return (column * 53 + row * 29) % 2100 - 40


def gdal_dem(folder):
    grid = os.path.join(folder, 'grid.asc')
    with open(grid, 'w') as f:
        # Cell centres on whole multiples of 3 arc-seconds, the east column at 136.25 W.
        f.write('ncols %d\nnrows %d\n' % (WIDTH, HEIGHT))
        f.write('xllcorner %.17g\nyllcorner %.17g\n' % (-136.25 - (WIDTH - 0.5) * RES, 60.0 - RES / 2))
        f.write('cellsize %.17g\nNODATA_value %d\n' % (RES, VOID))
        for row in range(HEIGHT):
            f.write(' '.join(str(elevation(c, row)) for c in range(WIDTH)) + '\n')
    tif = os.path.join(folder, 'grid.tif')
    dem = os.path.join(folder, 'grid.dem')
    subprocess.run(['gdal_translate', '-q', '-a_srs', 'EPSG:4269', '-ot', 'Int16', grid, tif], check=True)
    subprocess.run(['gdal_translate', '-q', '-of', 'USGSDEM', tif, dem], check=True)
    with open(dem, 'rb') as f:
        return bytearray(f.read())


def cded_layout(data):
    profiles = int(data[858:864])
    at = RECORD
    for _ in range(profiles):
        m = int(data[at + 12:at + 18])
        records = 1 if m <= 146 else 2 + (m - 146 - 1) // 170
        header = data[at:at + 144]
        assert header[:3] == b'   ', header
        data[at:at + 144] = header[3:] + b'   '
        at += records * RECORD
    assert at == len(data), (at, len(data))
    return data


def main():
    with tempfile.TemporaryDirectory() as folder:
        data = cded_layout(gdal_dem(folder))
    with open(os.path.join(HERE, 'cded.dem'), 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
