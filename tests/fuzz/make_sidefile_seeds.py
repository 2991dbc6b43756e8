#!/usr/bin/env python3
"""Writes the seed corpus of sidefile_fuzz into corpus/sidefile (run from tests/fuzz)."""
import os
import struct

MAGIC = b'IST RESOURCE FILE\x0d\x1a\x0d'


def header(kind, height=100, width=50):
    return bytes([kind]) + struct.pack('<hh', height, width)


def scramble(record):
    out = bytearray(len(record))
    for i, b in enumerate(record):
        out[(i + 10) % len(record)] = ((b >> 3) | (b << 5)) & 0xFF
    return bytes(out)


def version1(x, y, scale, inverse_resolution, quarter_turns):
    record = (struct.pack('<hhhh', 0x4949, 0, 100, 50)
              + struct.pack('<5d', x, y, scale, inverse_resolution, 0.0)
              + struct.pack('<6hi', -1, 0, quarter_turns, 1, 3, 0, 0) + bytes(144))
    head = MAGIC + bytes(6) + b'II' + struct.pack('<hhii', 1, 1, 40, 16)
    entry = struct.pack('<hhhhii', 258, 0, 0x4949, 1, 56, 208)
    return head + entry + scramble(record)


def version2(x, y, sx, sy):
    head = MAGIC + bytes(6) + b'II' + struct.pack('<hhii', 2, 0, 44, 0) + bytes(4) + struct.pack('<H', 8)
    entries = b''.join(struct.pack('<HHII', tag, 12, 1, 142 + 8 * k) for k, tag in enumerate([286, 287, 326, 327]))
    entries += struct.pack('<HHII', 328, 4, 1, 1)
    entries += b''.join(struct.pack('<HHII', 329 + c, 1, 1, v) for c, v in enumerate([10, 20, 30]))
    return head + entries + struct.pack('<4d', x, y, sx, sy)


SEEDS = {
    'world_north_up': header(0, 10, 20) + b'2\n0\n0\n-2\n101\n219\n',
    'world_rotated_crlf': header(0) + b'1.7320508076\r\n1\r\n1\r\n-1.7320508076\r\n500000.5\r\n4000000.25\r\n',
    'world_blank_lines': header(4) + b'\n\n2\n  \n0\n0\n-2\n101\n219',
    'res_v1': header(1) + version1(1000.0, 2000.0, 1.0, 1.0, 0),
    'res_v1_quarter_turn': header(1) + version1(1000.0, 2000.0, 2.0, 0.5, 1),
    'res_v2': header(1) + version2(10.0, 20.0, 2.0, 3.0),
    'tab_points': header(2) + b'!table\nDefinition Table\n  Type "RASTER"\n'
                              b'  (1000, 2000) (0, 0) Label "a",\n  (1100.5,1900) (100.5,100) Label "b"\n',
    'all_world_text': header(3) + b'2\n0\n0\n-2\n101\n219\n',
}

if __name__ == '__main__':
    os.makedirs('corpus/sidefile', exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join('corpus/sidefile', name), 'wb') as f:
            f.write(data)
