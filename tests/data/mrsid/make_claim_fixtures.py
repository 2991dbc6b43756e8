#!/usr/bin/python3
# Writes MrSID files of a few dozen bytes that claim a vast image, as the format allows: a
# generation-2 file whose subbands are all absent (offset 0, coefficients zero) and a
# generation-3 file whose bit planes are all absent (one absent-run length code for the plane
# total). Both decode, to black, whatever size they claim, and the codec reads them by windows.
#   mg2_claims_65500.sid   RGB, 65500 x 65500, 4 levels, 77 bytes
#   mg3_claims_65500.sid   RGB, 65500 x 65500, 2 levels, subblocks of 1024, 32 planes, 91 bytes
# With other arguments it writes such files of any size: make_claim_fixtures.py mg2|mg3 WIDTH
# HEIGHT BANDS OUT (tests/support/MGClaimFiles.h makes the same in the tests).
# Beside them, mksid3_black_8200.sid is what the test encoder writes for black by default (173
# bytes, the same layout with a classical metadata block):
#   gdal_create -of GTiff -outsize 8200 8200 -bands 3 -ot Byte black_rgb_8200.tif
#   mksid3 black_rgb_8200.tif mksid3_black_8200.sid
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def mg2(width, height, bands, levels=4):
    header = b'msid' + bytes([1, 0, 1]) + struct.pack('>IIII', bands, levels, width, height)
    # Subband offsets, all 0 (absent); then FF D3, the start of the data.
    return header + bytes(4 * (3 * levels + 1)) + b'\xff\xd3'


def subband_sizes(width, height, levels):
    sizes = []
    for _ in range(levels):
        half_up = ((width + 1) // 2, (height + 1) // 2)
        sizes += [half_up, (width // 2, half_up[1]), (half_up[0], height // 2), (width // 2, height // 2)]
        width, height = half_up
    return sizes + [(width, height)]


def absent_run(count):
    # Long-form length code: bit 7 clear (absent), bit 5 "more", the count's low 5 bits, then
    # 7 bits a byte.
    code = bytearray([(count & 31) | (32 if count >> 5 else 0)])
    count >>= 5
    while count:
        code.append((count & 127) | (128 if count >> 7 else 0))
        count >>= 7
    return bytes(code)


def packet(kind, body, versions=None):
    head = bytes([kind | (0x40 if versions else 0), 0x03]) + (bytes(versions) if versions else b'')
    return head + struct.pack('>Q', len(body)) + body


def mg3(width, height, bands, levels=2, subblock=1024, planes=32):
    space = 1 if bands == 1 else 10  # gray, RGB
    record = struct.pack('>IIBHBHBiiBBBIBB', width, height, levels, bands, planes, subblock, 8, 0, 255,
                         space, space, 1, 0, 0, 1)
    header = packet(1, struct.pack('>Q', 2) + record)
    subblocks = sum(((w + subblock - 1) // subblock) * ((h + subblock - 1) // subblock)
                    for w, h in subband_sizes(width, height, levels))
    codes = absent_run(planes * bands * subblocks)
    # Pipe order, data first, no planeset value; no plane data, so the codes start right after
    # their 8-byte offset (18 bytes into the body).
    planeset = packet(4, bytes([1, 2]) + bytes(8) + struct.pack('>Q', 18) + codes, versions=(0, 1))
    return b'msid' + bytes([3, 0, 26, ord('t')]) + header + planeset


def write(name, data):
    with open(name if os.path.isabs(name) else os.path.join(HERE, name), 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    if len(sys.argv) == 6:
        maker = mg2 if sys.argv[1] == 'mg2' else mg3
        write(sys.argv[5], maker(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
    else:
        write('mg2_claims_65500.sid', mg2(65500, 65500, 3))
        write('mg3_claims_65500.sid', mg3(65500, 65500, 3))
