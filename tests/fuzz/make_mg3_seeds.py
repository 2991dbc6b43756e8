#!/usr/bin/python3
"""Writes the seed corpus of mg3_fuzz into tests/fuzz/corpus/mg3.

Usage: /usr/bin/python3 tests/fuzz/make_mg3_seeds.py

Small MG3 files built with struct: every packet kind, every field and length width, a packet that
runs to the end of the file, and a few malformed ones (lengths past the end or pointing back);
containers with metadata packets (a georeference with pixels, a classical block), embedded
generation-2 images and several images.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "mg3")
WIDTH_CODES = {0: 0, 1: 1, 2: 2, 4: 3}
LENGTH_CODES = {1: 0, 2: 1, 4: 2, 8: 3}
FORMATS = {1: '>B', 2: '>H', 4: '>I', 8: '>Q'}


def packet(kind, data=b'', sub=(0, 0), subsub=(0, 0), reserved=None, image=None, versions=None,
           width=8, length=None):
    package = (WIDTH_CODES[sub[1]] << 6) | (WIDTH_CODES[subsub[1]] << 4) | LENGTH_CODES[width]
    out = b''
    if sub[1]:
        out += struct.pack(FORMATS[sub[1]], sub[0])
    if subsub[1]:
        out += struct.pack(FORMATS[subsub[1]], subsub[0])
    if reserved is not None:
        package |= 0x08
        out += struct.pack('>I', reserved)
    if image is not None:
        package |= 0x04
        out += struct.pack('>I', image)
    type_byte = kind
    if versions is not None:
        type_byte |= 0x40
        out += bytes(versions)
    out += struct.pack(FORMATS[width], len(data) if length is None else length)
    return bytes([type_byte, package]) + out + data


IDENT = b'msid' + bytes([3, 0, 26, ord('t')])


def metadata(sub, subsub, image, payload, extra=b''):
    return packet(2, struct.pack('>I', len(payload)) + payload + extra, sub=(sub, 1 if sub else 0),
                  subsub=(subsub, 1 if subsub else 0), image=image or None)


def georef(flags, pixels=b''):
    out = bytes([flags])
    if flags & 1:
        out += struct.pack('>6d', 500000.0, 4200000.0, 503000.0, 4197000.0, 30.0, -30.0)
    if flags & 2:
        out += struct.pack('>I', 7)
    return out + pixels


def header_data(flags=6, width=640, height=480, levels=3, bands=3, planes=8, block=64, bits=8, space=10,
                bac=1, support=None):
    out = struct.pack('>QIIBHBHBiiBBBIBB', flags | (0x8000 if support else 0), width, height, levels, bands, planes,
                      block, bits, 0, 255, space, space, 0, 0, 0, bac)
    if support:
        out += struct.pack('>iiiib', *support)
    return out


def classical():
    name = b'IMAGE::WIDTH\0'
    return (struct.pack('>hH', 1, 0) + struct.pack('>I', 0) + name + struct.pack('>IiII', 3, 1, 1, 1)
            + struct.pack('>I', 640) + struct.pack('>I', 0) + b'\0')

SEEDS = {
    'empty.sid': IDENT,
    'kinds.sid': IDENT + b''.join(packet(k, bytes([k]) * k) for k in range(16)),
    'widths.sid': IDENT + packet(2, b'abc', sub=(7, 1), subsub=(300, 2), width=1)
    + packet(4, b'de', sub=(70000, 4), reserved=5, image=2, versions=(0, 1), width=2)
    + packet(1, b'', image=1, width=4) + packet(0, b'0123456789abcdef'),
    'to_the_end.sid': IDENT + packet(7, b'xy') + packet(0, b'tail bytes', length=2**64 - 1),
    'past_the_end.sid': IDENT + packet(0, b'a') + packet(0, b'', length=1000),
    'points_back.sid': IDENT + packet(0, b'', length=2**64 - 10),
    'bad_type_bit.sid': IDENT + packet(0x81, b'zz'),
    'old_letter.sid': b'msid' + bytes([3, 0, 26, ord('q')]) + packet(5, b'lock'),
    'metadata.sid': IDENT + packet(1, b'', image=1) + metadata(0, 0, 0, b'meta', b'rest')
    + metadata(3, 0, 1, georef(0x0F, b'\x00\x03\x05\x01\x02\x03\x00\x03\x07\x00\x01\x00\x02\x00\x03'))
    + metadata(1, 0, 1, classical()) + metadata(3, 0, 0, georef(0x05, b'\x00\x01\x08\xff\x38')),
    'georef_bad.sid': IDENT + metadata(3, 0, 0, georef(0x04, b'\x00\x02\x09\x00\x00\x00\x00'))
    + metadata(3, 0, 2, georef(0x10)) + metadata(3, 0, 3, georef(0x03)[:-2]),
    'metadata_short.sid': IDENT + metadata(0, 0, 0, b'abc')[:-1],
    'mg2.sid': IDENT + packet(1, b'', image=1) + packet(7, b'generation two bytes', image=2)
    + metadata(3, 0, 2, georef(0x01)) + packet(7, b'to the end', image=3, length=2**64 - 1),
    'mosaic.sid': IDENT + b''.join(packet(1, b'', image=i) + packet(4, b'', image=i) for i in (1, 2, 3)),
    'headers.sid': IDENT + packet(1, header_data(), image=1)
    + packet(1, header_data(0x38 | 6, 5000, 4000, 5, 1, 16, 32, 16, 1, 5, (100, 200, 1099, 1199, 2)), image=2)
    + metadata(3, 0, 2, georef(0x0D, b'\x00\x01\x07\x01\x02\x00\x01\x05\x07'))
    + packet(1, header_data(0x10006, 7, 9, 1, 4, 32, 1, 7, 11, 2), image=3)
    + packet(1, header_data(0x20006), image=4) + packet(1, header_data()[:30], image=5),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
