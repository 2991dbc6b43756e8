#!/usr/bin/env python3
"""Writes the seed corpus of mg3_security_fuzz: Security packets of the three lock kinds with old
and new key records, some under the password "fuzz" (so keys are won and planes deciphered), some
under others, with planes to unlock."""
import hashlib
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "mg3security")
os.makedirs(out, exist_ok=True)


def sha1(b):
    return hashlib.sha1(b).digest()


def old_key(password):
    user = sha1(password)
    return struct.pack(">HHB", len(user), 0, 1) + sha1(user) + b"\0"


def new_key(stored, password, provider=1):
    record = struct.pack(">HB", len(stored), provider) + stored
    return record if provider == 5 else record + sha1(sha1(password))


def seed(name, major, planes, data, tail=b""):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([major | (planes << 1)]) + data + tail)


scene_rect = struct.pack(">iiii", 0, 0, 63, 63)
seed("image-old", 0, 2, b"\1\1\1" + old_key(b"fuzz"), b"\x03\x00\x0c\x00")
seed("image-old-wrong", 0, 1, b"\1\1\1" + old_key(b"other"), b"\x03\x00")
seed("scale-old", 0, 3, b"\1\1\2\2\5" + old_key(b"fuzz") * 3, b"\x0d\x00\x0e\x00\x00\x00")
seed("scene-old", 0, 3, b"\1\1\3\2\3" + scene_rect + old_key(b"fuzz") * 3, b"\x00\x00\x00\x02\x00\xff")
seed("scale-new", 1, 3, b"\1\1\2\1\2" + new_key(bytes(range(16)), b"fuzz") + new_key(bytes(24), b"", 5),
     b"\x05\x00\x06\x00\x00\x00")
seed("image-new-long", 1, 1, b"\1\1\1" + new_key(bytes(range(72)), b"fuzz"), b"\x01\x00")
seed("image-new-bad-length", 1, 1, b"\1\1\1" + struct.pack(">HB", 200, 1) + bytes(220))
seed("kind-4", 0, 0, b"\1\1\4" + old_key(b"fuzz"))
seed("scene-256", 0, 2, b"\1\1\3\xff\0" + struct.pack(">iiii", 0, 1, -1, 0) + old_key(b"fuzz") * 256,
     b"\x00\x00\x00\xff")
