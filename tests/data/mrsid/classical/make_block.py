#!/usr/bin/python3
"""Writes block.bin, a classical metadata block of about 2 KB built with struct (big-endian), and
block.txt, the records a reader must list back from it: one line per record in the database's
final state, "name|type|dims|values", values joined by ";" (floats in repr, texts as they are).

    cd tests/data/mrsid/classical && /usr/bin/python3 make_block.py
"""
import struct

# code -> (struct letter, database type number)
TYPES = {1: ('B', 1), 2: ('H', 3), 3: ('I', 5), 5: (None, 11), 6: ('f', 9), 7: ('d', 10),
         8: ('b', 2), 9: ('h', 4), 10: ('i', 6)}


def record(name, code, dims, values, count=None):
    out = struct.pack('>I', 0x12345678) + name.encode() + b'\0'
    n = len(values) if count is None else count
    out += struct.pack('>IiI', code, n, len(dims)) + b''.join(struct.pack('>I', d) for d in dims)
    letter = TYPES[code][0]
    if letter is None:
        out += b''.join(v.encode() + b'\0' for v in values)
    else:
        out += struct.pack('>%d%s' % (len(values), letter), *values)
    return out


def fmt(code, v):
    if code == 6:
        return repr(struct.unpack('>f', struct.pack('>f', v))[0])
    return repr(v) if isinstance(v, float) else str(v)


records = [
    ('IMAGE::SOM', 1, [1], [0]),
    ('IMAGE::WIDTH', 3, [1], [1]),
    ('IMAGE::HEIGHT', 3, [1], [256]),
    ('IMAGE::XY_ORIGIN', 7, [2], [500015.0, 4199985.0]),
    ('IMAGE::X_RESOLUTION', 7, [1], [30.0]),
    ('IMAGE::Y_RESOLUTION', 7, [1], [30.0]),
    ('IMAGE::COMPRESSION_GAMMA', 6, [1], [1.75]),
    ('IMAGE::BITS_PER_SAMPLE', 2, [1], [8]),
    ('IMAGE::NO_DATA_VALUE', 1, [3], [0, 128, 255]),
    ('IMAGE::COMPRESSION_VERSION', 10, [3], [1, 0, -7]),
    ('GEOTIFF_NUM::1024::GTModelTypeGeoKey', 2, [1], [1]),
    ('GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey', 2, [1], [26911]),
    ('GEOTIFF_CHAR::GTModelTypeGeoKey', 5, [1], ['ModelTypeProjected']),
    ('IMAGE::WKT', 5, [1], ['PROJCS["NAD83 / UTM zone 11N",GEOGCS["NAD83"]]']),
    ('IMAGE::TEXTS', 5, [2, 2], ['a', '', 'bc', 'def']),
    ('SIGNED::BYTES', 8, [4], [-128, -1, 0, 127]),
    ('SIGNED::SHORTS', 9, [2, 3], [-32768, -2, 0, 1, 2, 32767]),
    ('CUBE::UINT32', 3, [2, 2, 2], [0, 1, 0xFFFFFFFF, 0x80000000, 5, 6, 7, 8]),
    ('IMAGE::WIDTH', 3, [1], [4096]),  # replaces the first
    ('PAD::DOUBLES', 7, [8, 16], [i * 0.25 - 3.0 for i in range(128)]),
]

block = struct.pack('>hH', 1, 0) + b''.join(record(*r) for r in records) + struct.pack('>I', 0) + b'\0'
open('block.bin', 'wb').write(block)

state = {}
for name, code, dims, values in records:
    if name == 'IMAGE::SOM':
        continue
    state.pop(name, None)
    state[name] = (TYPES[code][1], dims, values, code)
with open('block.txt', 'w') as out:
    for name, (dbtype, dims, values, code) in state.items():
        out.write('%s|%d|%s|%s\n' % (name, dbtype, 'x'.join(map(str, dims)), ';'.join(fmt(code, v) for v in values)))
print(len(block), 'bytes')
