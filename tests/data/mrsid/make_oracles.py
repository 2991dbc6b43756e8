#!/usr/bin/python3
"""Writes oracles.txt: expected level projections, magnification levels and file-name Base64
for pseudo-random inputs, computed with Python's unbounded integers and its base64 module.

The inputs come from splitmix64 seeded with SEED, so the test draws the same ones. Results are
summed up per block with 64-bit FNV-1a; the first few cases are also written out in full.

    /usr/bin/python3 tests/data/mrsid/make_oracles.py > tests/data/mrsid/oracles.txt
    /usr/bin/python3 tests/data/mrsid/make_oracles.py --dump-pairs BLOCK   # one block in full
"""
import base64
import math
import struct
import sys

SEED = 39
MASK = (1 << 64) - 1
INT_MIN, INT_MAX = -(1 << 31), (1 << 31) - 1
PAIRS, PAIR_BLOCK = 100000, 1000
STRINGS, STRING_BLOCK = 1000, 100
SAMPLES = 12

VALUE_EXTREMES = [INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX, 1 << 30, -(1 << 30), (1 << 30) - 1]
LEVEL_EXTREMES = [INT_MIN, INT_MAX, -1000, 1000, -31, -32, -33, 31, 32, 33, 63, 64, -63, -64]
MAG_SPECIALS = [0.0, -1.0, math.inf, -0.0, math.ldexp(1.0, -1070), sys.float_info.max, 0.75, 0.7, math.nan,
                -math.inf]


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


def int32(u):
    u &= 0xFFFFFFFF
    return u - (1 << 32) if u >= (1 << 31) else u


def clamp(v):
    return max(INT_MIN, min(INT_MAX, v))


def draw_value(r):
    kind, rest = r & 3, r >> 2
    if kind == 0:
        return int32(rest)
    if kind == 1:
        return rest % 4001 - 2000
    if kind == 2:
        power = 1 << (rest % 32)
        delta = (rest >> 5) % 5 - 2
        return clamp((-power if (rest >> 8) & 1 else power) + delta)
    return VALUE_EXTREMES[rest % len(VALUE_EXTREMES)]


def draw_level(r):
    kind, rest = r & 7, r >> 3
    if kind <= 5:
        return rest % 81 - 40
    if kind == 6:
        return rest % 9 - 4
    return LEVEL_EXTREMES[rest % len(LEVEL_EXTREMES)]


def draw_mag(r, r2):
    kind, rest = r & 7, r >> 3
    exponent = r2 % 91 - 45
    if kind <= 3:
        return math.ldexp(float((1 << 52) | (rest & ((1 << 52) - 1))), exponent - 52)
    if kind == 4:
        return math.ldexp(1.0, exponent)
    if kind == 5:
        # About halfway between two levels, a few units in the last place either side.
        m = math.ldexp(math.sqrt(2.0), exponent)
        steps = rest % 5 - 2
        for _ in range(abs(steps)):
            m = math.nextafter(m, math.inf if steps > 0 else 0.0)
        return m
    if kind == 6:
        return (rest % 100000 + 1) / 1000.0
    return MAG_SPECIALS[rest % len(MAG_SPECIALS)]


# Shifts this large take every non-zero int32 out of range, or to 0 or -1 going down.
BIG_SHIFT = 64


def project_dimension(n, level):
    if n < 0:
        return -project_dimension(-n, level)
    if level > 0:
        return ((n - 1) >> min(level, BIG_SHIFT)) + 1
    if -level > BIG_SHIFT:
        return 0 if n == 0 else INT_MAX + 1
    return n << -level


def project_point(p, level):
    if level > 0:
        if level > BIG_SHIFT:
            return 0 if p >= 0 else -1
        return p // (1 << level)
    if -level > BIG_SHIFT:
        return 0 if p == 0 else (INT_MAX + 1 if p > 0 else INT_MIN - 1)
    return p * (1 << -level)


def will_overflow(v, level):
    if level >= 0:
        return False
    exponent = 31 + level
    if exponent < 0:
        return v != 0  # the bound is a fraction between 0 and 1
    return abs(v) >= (1 << exponent)


def mag_to_level(mag):
    if math.isnan(mag) or mag < 0:
        return 0
    if mag == 0:
        return INT_MAX
    x = -math.log10(mag) / math.log10(2.0)
    if math.isinf(x):
        return INT_MAX if x > 0 else INT_MIN
    return clamp(math.floor(x + 0.5))


class Fnv1a64:
    def __init__(self):
        self.h = 0xCBF29CE484222325

    def add(self, data):
        for b in data:
            self.h = ((self.h ^ b) * 0x100000001B3) & MASK


def pairs():
    rng = SplitMix64(SEED)
    for i in range(PAIRS):
        v, level = draw_value(rng.next()), draw_level(rng.next())
        r, r2 = rng.next(), rng.next()
        mag = draw_mag(r, r2)
        results = (clamp(project_dimension(v, level)), clamp(project_point(v, level)), will_overflow(v, level),
                   mag_to_level(mag))
        yield i, v, level, mag, results


def pair_bytes(results):
    dim, point, overflow, lvl = results
    return struct.pack('<iiBi', dim, point, 1 if overflow else 0, lvl)


def mag_bits(mag):
    return struct.unpack('<Q', struct.pack('<d', mag))[0]


def strings():
    rng = SplitMix64(SEED + 1)
    for i in range(STRINGS):
        length = rng.next() % 64
        data = b''.join(struct.pack('<Q', rng.next()) for _ in range((length + 7) // 8))[:length]
        yield i, data, base64.b64encode(data, altchars=b'-.').replace(b'=', b'_').decode('ascii')


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--dump-pairs':
        block = int(sys.argv[2])
        for i, v, level, mag, res in pairs():
            if i // PAIR_BLOCK == block:
                print(i, v, level, repr(mag), *res)
        return
    out = sys.stdout
    out.write('# Made by make_oracles.py; see there. Lines: seed, counts, samples (P, B), block digests (PD, BD).\n')
    out.write('seed %d\n' % SEED)
    out.write('pairs %d %d\n' % (PAIRS, PAIR_BLOCK))
    digest = Fnv1a64()
    for i, v, level, mag, res in pairs():
        if i < SAMPLES:
            out.write('P %d %d %d %016x %d %d %d %d\n' % (i, v, level, mag_bits(mag), res[0], res[1], int(res[2]), res[3]))
        digest.add(pair_bytes(res))
        if (i + 1) % PAIR_BLOCK == 0:
            out.write('PD %d %016x\n' % (i // PAIR_BLOCK, digest.h))
            digest = Fnv1a64()
    out.write('strings %d %d\n' % (STRINGS, STRING_BLOCK))
    digest = Fnv1a64()
    for i, data, encoded in strings():
        if i < SAMPLES:
            out.write('B %d %s %s\n' % (i, data.hex().upper() or '-', encoded or '-'))
        digest.add(struct.pack('<I', len(encoded)) + encoded.encode('ascii'))
        if (i + 1) % STRING_BLOCK == 0:
            out.write('BD %d %016x\n' % (i // STRING_BLOCK, digest.h))
            digest = Fnv1a64()


if __name__ == '__main__':
    main()
