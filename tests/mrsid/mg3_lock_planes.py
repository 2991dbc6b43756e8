#!/usr/bin/python3
"""Development-time oracle of the locked MG3 file tests: checks that every plane of a locked file
is the same plane of the unlocked file enciphered with the key that its lock names.

Usage: mg3_lock_planes.py PLAIN.sid LOCKED.sid PASSWORD [PASSWORD ...]
(key i's password is the i-th; the last one serves the keys after it).

Written apart from the library, from the byte layout alone: the packets through mg3_list.py, the
header's geometry, the Security packet's lock and key records (old records: the content key is
SHA-1 of the password; new ones: the stored key deciphered with it), and the Planeset packet in
subband order, interleaved or data first. Blowfish CFB-64 from the fixed vector comes from
pycryptodome, so run it with the python that has it (module Cryptodome). Keys must be at most 56
bytes, the longest pycryptodome takes.

Prints the planes per key ("plain" for those left as they are) and the SHA-1 of the locked
file's plane bytes in file order, which MG3LockedFiles_test.cpp pins; exit status 1 on the first
plane that does not match.
"""

import hashlib
import os
import sys

from Cryptodome.Cipher import Blowfish

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mg3_list  # noqa: E402

SEED = bytes.fromhex("b72e914ac50d6f38")


def cfb(key, data, encipher):
    cipher = Blowfish.new(key, Blowfish.MODE_CFB, iv=SEED, segment_size=64)
    return cipher.encrypt(data) if encipher else cipher.decrypt(data)


def packets(data):
    lines = []
    mg3_list.list_file(data, lines)
    out = {}
    for line in lines[1:]:
        fields = dict(f.split("=") for f in line.split()[1:])
        start = int(fields["offset"]) + int(fields["header"])
        out[int(fields["type"])] = (data[start:start + int(fields["data"])], int(fields["major"]),
                                    int(fields["minor"]))
    return out


def be(b):
    return int.from_bytes(b, "big")


def header(data):
    flags = be(data[0:8])
    width_code = ((flags >> 4) & 1, (flags >> 5) & 1)
    return {
        "optimizable": bool(flags & 4),
        "locked": bool(flags & 8),
        "key_id_width": {(0, 0): 0, (0, 1): 1, (1, 0): 2, (1, 1): 4}[width_code],
        "width": be(data[8:12]), "height": be(data[12:16]), "levels": data[16],
        "bands": be(data[17:19]), "planes": data[19], "subblock": be(data[20:22]),
    }


def subblock_counts(h):
    w, ht = h["width"], h["height"]
    sizes = [None] * (4 * h["levels"] + 1)
    for k in range(h["levels"] - 1, -1, -1):
        sizes[4 * k + 4] = (w // 2, ht // 2)
        sizes[4 * k + 3] = ((w + 1) // 2, ht // 2)
        sizes[4 * k + 2] = (w // 2, (ht + 1) // 2)
        sizes[4 * k + 1] = ((w + 1) // 2, (ht + 1) // 2)
        w, ht = (w + 1) // 2, (ht + 1) // 2
    sizes[0] = (w, ht)
    s = h["subblock"]
    return [((sw + s - 1) // s) * ((sh + s - 1) // s) for sw, sh in sizes]


def lock(data, major, passwords):
    kind = data[2]
    pos = 3
    last_key = top = 0
    if kind in (2, 3):
        last_key, top = data[3], data[4]
        pos = 5 + (16 if kind == 3 else 0)
    keys = []
    for i in range(1 if kind == 1 else last_key + 1):
        user = hashlib.sha1(passwords[min(i, len(passwords) - 1)].encode()).digest()
        if major == 0:
            digest = data[pos + 5:pos + 25]
            pos += 26
            content = user
        else:
            n, provider = be(data[pos:pos + 2]), data[pos + 2]
            stored = data[pos + 3:pos + 3 + n]
            digest = data[pos + 3 + n:pos + 23 + n]
            pos += 23 + n
            assert provider == 1, "provider type %d" % provider
            content = cfb(user, stored, False)
        if hashlib.sha1(user).digest() != digest:
            raise SystemExit("key %d: the record's digest is not the password's" % i)
        keys.append(content)
    if pos != len(data):
        raise SystemExit("security packet: %d bytes after the records" % (len(data) - pos))
    return kind, last_key, top, keys


def code(data, pos, long_form):
    b = data[pos]
    present, raw, more, value = b & 0x80, b & 0x40, b & 0x20, b & 0x1F
    pos += 1
    shift = 5
    index = 1
    while more:
        b = data[pos]
        pos += 1
        if not long_form and index == 3:
            value |= b << shift
            break
        value |= (b & 0x7F) << shift
        more = b & 0x80
        shift += 7
        index += 1
    return bool(present), bool(raw), value, pos


def planes(data, minor, h):
    """(plane index in file order, key id, bytes) of every present plane."""
    order, style = data[0], data[1]
    if order != 5 or style not in (0, 2):
        raise SystemExit("only subband order, interleaved or data first (order %d, style %d)" % (order, style))
    long_form = minor == 1
    if style == 2 and not long_form:
        raise SystemExit("data first with short codes")
    head = h["key_id_width"] + (2 if h["optimizable"] else 0)
    pos = 10
    if style == 2:
        codes = be(data[10:18])
        bytes_at, pos = 18, codes
    out = []
    index = 0
    while pos < len(data):
        present, _, value, pos = code(data, pos, long_form)
        if not present:
            index += value
            continue
        at = pos if style == 0 else bytes_at
        key_id = be(data[at + head - h["key_id_width"]:at + head])
        out.append((index, key_id, data[at + head:at + head + value]))
        if style == 0:
            pos += head + value
        else:
            bytes_at += head + value
        index += 1
    return out


def main(argv):
    if len(argv) < 4:
        raise SystemExit(__doc__)
    plain_file = packets(open(argv[1], "rb").read())
    locked_file = packets(open(argv[2], "rb").read())
    h = header(locked_file[1][0])
    if not h["locked"] or 5 not in locked_file or 5 in plain_file:
        raise SystemExit("not a locked file and its unlocked twin")
    kind, last_key, top, keys = lock(locked_file[5][0], locked_file[5][1], argv[3:])
    counts = subblock_counts(h)
    subband_of = [u for u, n in enumerate(counts) for _ in range(n * h["bands"] * h["planes"])]
    width_ones = (1 << (8 * h["key_id_width"])) - 1
    plain = planes(plain_file[4][0], plain_file[4][2], header(plain_file[1][0]))
    locked = planes(locked_file[4][0], locked_file[4][2], h)
    if [p[0] for p in plain] != [p[0] for p in locked]:
        raise SystemExit("the files hold different planes")
    tally = {}
    digest = hashlib.sha1()
    for (index, _, p), (_, key_id, c) in zip(plain, locked):
        u = subband_of[index]
        scale = (top - (u + 3) // 4 + (1 if u % 4 == 1 else 0)) & 0xFF
        if kind == 1:
            key = 0
        elif kind == 2:
            key = scale if scale <= last_key else None
        else:
            key = None if key_id == width_ones else key_id
            if key is not None and key != scale:
                raise SystemExit("plane %d of subband %d: key id %d, the scale rule says %d" % (index, u, key, scale))
        want = p if key is None else cfb(keys[key], p, True)
        if c != want:
            raise SystemExit("plane %d of subband %d is not the plain one under key %s" % (index, u, key))
        tally["plain" if key is None else "key %d" % key] = tally.get("plain" if key is None else "key %d" % key, 0) + 1
        digest.update(c)
    for name in sorted(tally):
        print("%s: %d planes" % (name, tally[name]))
    print("planes sha1 %s" % digest.hexdigest())


if __name__ == "__main__":
    main(sys.argv)
