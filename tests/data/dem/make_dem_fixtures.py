#!/usr/bin/python3
# Writes accuracy.dem: a UTM DEM of three staggered profiles (147, 316 and 3 elevations), z
# resolution 0.25, the optional tail fields of record A set, and an accuracy record C. Fields are
# formatted here with Python's own printf rules, independently of the library's writers.
import os

RECORD = 1024


def put(record, start, text):
    assert len(text) >= 1 and start + len(text) <= RECORD, (start, text)
    record[start:start + len(text)] = text


def i(value, width):
    text = '%*d' % (width, value)
    assert len(text) == width
    return text


def d(value):
    return ('%24.15E' % value).replace('E', 'D')


def record_a():
    r = [' '] * RECORD
    put(r, 0, 'PYTHON FIXTURE'.ljust(40))
    put(r, 40, 'record C and staggered profiles')
    put(r, 136, '0')                      # filler
    put(r, 144, i(1, 6))                  # level
    put(r, 150, i(1, 6))                  # regular pattern
    put(r, 156, i(1, 6))                  # UTM
    put(r, 162, i(11, 6))                 # zone
    for k in range(15):
        put(r, 168 + 24 * k, d(0.0))
    put(r, 528, i(2, 6))                  # metres
    put(r, 534, i(2, 6))
    put(r, 540, i(4, 6))
    corners = [(500010.0, 4099710.0), (500010.0, 4112070.0), (500070.0, 4112070.0), (500070.0, 4099710.0)]
    for k, (x, y) in enumerate(corners):
        put(r, 546 + 48 * k, d(x))
        put(r, 570 + 48 * k, d(y))
    put(r, 738, d(-12.5))
    put(r, 762, d(1500.25))
    put(r, 786, d(0.0))
    put(r, 810, i(1, 6))                  # record C follows
    put(r, 816, '%12.6E' % 30.0)
    put(r, 828, '%12.6E' % 30.0)
    put(r, 840, '%12.6E' % 0.25)
    put(r, 852, i(1, 6))
    put(r, 858, i(3, 6))
    put(r, 864, i(50, 5) + '2')           # largest contour
    put(r, 870, i(10, 5) + '1')           # smallest contour
    put(r, 876, i(1987, 4))
    put(r, 880, i(1999, 4))
    put(r, 884, 'F')
    put(r, 885, '1')
    put(r, 886, i(1, 2))                  # suspect areas
    put(r, 888, i(2, 2))                  # NGVD 29
    put(r, 890, i(1, 2))                  # NAD 27
    put(r, 892, i(2, 4))
    put(r, 896, i(0, 4))
    put(r, 900, i(1, 2) + i(0, 2) + i(1, 2) + i(0, 2))
    put(r, 908, '%7.2f' % -0.05)
    return ''.join(r)


def profile(column, x, y, datum, raws, zres=0.25):
    records = []
    r = [' '] * RECORD
    put(r, 0, i(1, 6) + i(column, 6) + i(len(raws), 6) + i(1, 6))
    put(r, 24, d(x))
    put(r, 48, d(y))
    put(r, 72, d(datum))
    real = [v * zres + datum for v in raws if v not in (-32767, -9999)]
    put(r, 96, d(min(real)))
    put(r, 120, d(max(real)))
    at = 144
    for v in raws:
        if at + 6 > 1020:
            records.append(''.join(r))
            r = [' '] * RECORD
            at = 0
        put(r, at, i(v, 6))
        at += 6
    records.append(''.join(r))
    return records


def record_c():
    r = [' '] * RECORD
    put(r, 0, i(1, 6) + i(3, 6) + i(4, 6) + i(5, 6) + i(20, 6))
    put(r, 30, i(1, 6) + i(1, 6) + i(2, 6) + i(3, 6) + i(10, 6))
    return ''.join(r)


def main():
    first = list(range(400, 400 + 147))
    first[5], first[6], first[7] = -32767, -9999, -9998
    second = [(k * 37) % 5000 - 50 for k in range(316)]
    second[315] = -32767
    third = [4000, 4001, 4002]
    records = [record_a()]
    records += profile(1, 500010.0, 4100010.0, 0.0, first)
    records += profile(2, 500040.0, 4100010.0 - 10 * 30, 1000.0, second)
    records += profile(3, 500070.0, 4100010.0 + 400 * 30, 500.0, third)
    records.append(record_c())
    assert all(len(r) == RECORD for r in records)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'accuracy.dem')
    with open(out, 'w', newline='') as f:
        f.write(''.join(records))


if __name__ == '__main__':
    main()
