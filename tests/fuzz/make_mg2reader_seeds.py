#!/usr/bin/python3
"""Writes the seed corpus of mg2reader_fuzz: small generation-2 MrSID files with metadata blocks
(16-bit gray with a dynamic range and no dither, a colour table, a four-band image with its colour
scheme, background and georeference) and password locks for "Heron" (enciphered tables, and a
lock whose signature is the plain text). Locking needs pycryptodome (module Cryptodome): run it
with the python that has it. pycryptodome takes Blowfish keys of at most 56 bytes, so the stored
keys here are 40 bytes long."""
import hashlib
import os
import random
import struct
import sys

from Cryptodome.Cipher import Blowfish

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_mg2_seeds import mg2  # noqa: E402

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "mg2reader")
os.makedirs(out, exist_ok=True)

SEED = bytes.fromhex("b72e914ac50d6f38")
PADDING = b"W9JKL.Q41-TRNV-7 BXPE 82M5D Z3YOWA;,k 61rm p'e2f mvn3x ghq47cze 5wrtlopqaxs"
SIGNATURE = b"Heronfeld WillowPond, Kip., 5082"
UINT8, UINT16, UINT32, ASCII, FLOAT32, FLOAT64 = 1, 2, 3, 5, 6, 7
FORMATS = {UINT8: "B", UINT16: "H", UINT32: "I", FLOAT32: "f", FLOAT64: "d"}


def record(name, kind, values, dims=None):
    dims = dims or [len(values)]
    head = struct.pack(">I", 0) + name.encode() + b"\0" + struct.pack(">IiI", kind, len(values), len(dims))
    head += struct.pack(">%dI" % len(dims), *dims)
    if kind == ASCII:
        return head + b"".join(v.encode() + b"\0" for v in values)
    return head + struct.pack(">%d%s" % (len(values), FORMATS[kind]), *values)


def block(*records):
    return struct.pack(">hH", 1, 0) + b"".join(records) + b"\0" * 5


def cfb(key):
    return Blowfish.new(key, Blowfish.MODE_CFB, iv=SEED, segment_size=64)


def lock(password, stored):
    key_text = hashlib.sha1(password + PADDING).hexdigest().upper().encode()
    content = cfb(key_text).encrypt(stored)
    records = [record("IMAGE::FILE_IS_LOCKED", UINT8, [1]), record("IMAGE::KEY", UINT8, list(stored)),
               record("IMAGE::SIGNATURE", UINT8, list(cfb(content).encrypt(SIGNATURE)))]
    return records, lambda data: cfb(content).encrypt(data)


mg2("gray16", 33, 21, 2, 1, metadata=True, folder=out,
    meta_block=block(record("IMAGE::DATA_TYPE", UINT32, [2]), record("IMAGE::DYNAMIC_RANGE_WINDOW", FLOAT64, [4096.0]),
                     record("IMAGE::DYNAMIC_RANGE_LEVEL", FLOAT64, [2048.0]), record("IMAGE::NO_DITHER", UINT8, [1])))
mg2("gray_clut", 24, 18, 1, 1, metadata=True, folder=out,
    meta_block=block(record("IMAGE::INPUT_LUT", UINT8, list(range(12)), dims=[3, 4])))
mg2("cmyk_geo", 20, 16, 2, 4, metadata=True, virtual=(1, 2, 18, 15, 0), version=(1, 1, 0), folder=out,
    meta_block=block(record("IMAGE::COLOR_SCHEME", UINT32, [2]), record("IMAGE::NO_DATA_VALUE", UINT8, [1, 2, 3, 4]),
                     record("IMAGE::XY_ORIGIN", FLOAT64, [500000.0, 4200000.0]),
                     record("IMAGE::X_RESOLUTION", FLOAT64, [0.5]), record("IMAGE::Y_RESOLUTION", FLOAT64, [-0.5])))
locked, tables = lock(b"Heron", bytes((i * 37 + 11) & 0xFF for i in range(40)))
mg2("rgb_locked", 37, 29, 3, 3, block=8, rec=(5, 3), metadata=True, folder=out, meta_block=block(*locked),
    tables=tables)
mg2("gray_locked_float", 26, 20, 2, 1, metadata=True, folder=out, tables=tables,
    meta_block=block(*locked, record("IMAGE::DATA_TYPE", UINT32, [1])))
mg2("rgb_plain_signature", 21, 19, 2, 3, metadata=True, folder=out,
    meta_block=block(record("IMAGE::FILE_IS_LOCKED", UINT8, [1]), record("IMAGE::SIGNATURE", UINT8, list(SIGNATURE))))

# A locked image and its unlocked twin (the same indices) for the reader's tests: the lock is made
# here by an independent cipher.
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "mrsid")
for name, records, through in (("mg2_locked_heron.sid", locked, tables), ("mg2_unlocked_twin.sid", [], None)):
    mg2(name, 19, 14, 2, 3, block=8, metadata=True, folder=data, meta_block=block(*records), tables=through,
        rng=random.Random("mg2 lock twin"))
