#!/usr/bin/python3
# Development-time oracle of the lock tests: Blowfish CFB-64 from the lock's fixed vector by
# pycryptodome, and password keys by hashlib. Prints what Encryption_test.cpp and KeyProvider_test.cpp pin; run it with the
# python that has pycryptodome (module Cryptodome).
import hashlib

from Cryptodome.Cipher import Blowfish

SEED = bytes.fromhex("b72e914ac50d6f38")
PADDING = b"W9JKL.Q41-TRNV-7 BXPE 82M5D Z3YOWA;,k 61rm p'e2f mvn3x ghq47cze 5wrtlopqaxs"


def key(length):
    return bytes((j * 29 + length * 11 + 3) & 0xFF for j in range(length))


def plain(length):
    return bytes((i * 131 + length * 7 + 5) & 0xFF for i in range(length))


def encipher(k, data):
    return Blowfish.new(k, Blowfish.MODE_CFB, iv=SEED, segment_size=64).encrypt(data)


print("// Per key length 4 .. 56: SHA-1 over the ciphertexts of plain(0) .. plain(1000).")
for kl in range(4, 57):
    h = hashlib.sha1()
    for n in range(0, 1001):
        h.update(encipher(key(kl), plain(n)))
    print('    {%d, "%s"},' % (kl, h.hexdigest()))

print("// Whole ciphertexts.")
for kl, n in [(4, 1), (8, 7), (16, 8), (40, 17), (56, 64)]:
    print('    {%d, %d, "%s"},' % (kl, n, encipher(key(kl), plain(n)).hex()))

print("// Password keys.")
for pw in [b"", b"a", b"secret", b"Pass word 1234567890!", bytes(range(1, 256))[:200]]:
    print('    {"%s", "%s"},' % (pw.hex(), hashlib.sha1(pw + PADDING).hexdigest().upper()))
