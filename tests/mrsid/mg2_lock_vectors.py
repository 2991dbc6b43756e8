#!/usr/bin/python3
# Development-time oracle of the MG2 lock tests: the content key and the signature record of an
# image locked for a password, by pycryptodome and hashlib. Prints what MrSIDEncrypt_test.cpp
# pins; run it with the python that has pycryptodome (module Cryptodome). pycryptodome takes
# Blowfish keys of at most 56 bytes, so the stored key here is 40 bytes long.
import hashlib

from Cryptodome.Cipher import Blowfish

SEED = bytes.fromhex("b72e914ac50d6f38")
PADDING = b"W9JKL.Q41-TRNV-7 BXPE 82M5D Z3YOWA;,k 61rm p'e2f mvn3x ghq47cze 5wrtlopqaxs"
SIGNATURE = b"Heronfeld WillowPond, Kip., 5082"


def encipher(k, data):
    return Blowfish.new(k, Blowfish.MODE_CFB, iv=SEED, segment_size=64).encrypt(data)


password = b"Kip secret"
stored = bytes((i * 37 + 11) & 0xFF for i in range(40))
key_text = hashlib.sha1(password + PADDING).hexdigest().upper().encode()
content = encipher(key_text, stored)
print("stored    ", stored.hex())
print("key text  ", key_text.decode())
print("content   ", content.hex())
print("signature ", encipher(content, SIGNATURE).hex())
print("tables    ", encipher(content, bytes(range(16))).hex())
