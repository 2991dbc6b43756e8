#!/usr/bin/env python3
"""A transcription of the pipe order of MG3 subblocks: the position in the file of every subblock
(subband u, subblock row r, subblock column c) of an image stored in pipe order.

Written apart from the library's OrderingPipe, from the description of the order alone, so that
the two can be compared on the same random images.

Usage: mg3_ordering_model.py SEED COUNT
       mg3_ordering_model.py show S L HEIGHT WIDTH

Cases are drawn with splitmix64 from SEED, in this order per case: levels (next() % 9), subblock
size (one of SIZES by next() % len(SIZES)), height and width (each 1 + next() % 600), redrawn
from the size draws on until every subband is at least one coefficient wide and high and the
image has at most 6,000 subblocks.

Output per case:
  case S L HEIGHT WIDTH n=N bijective=B hash=H
where N counts the subblocks, B says whether the positions are exactly 0 .. N - 1, and H is the
64-bit FNV-1a hash (hex) of the positions, each as four little-endian bytes, of the subblocks
taken subband by subband, row by row, column by column.
"""

import sys

MASK64 = (1 << 64) - 1
SIZES = (1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 32, 33, 64, 100, 128)


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)


class Pipe:
    """The tables and the position rule, step by step as described."""

    def __init__(self, S, L, height, width):
        self.S, self.L = S, L
        n = 4 * L + 1
        self.rows = [0] * n
        self.cols = [0] * n
        self.fullrows = [0] * n
        self.levelTotal = [0] * (L + 1)
        if L == 0:
            self.cols[0] = (width - 1) // S + 1
            self.rows[0] = height
            self.fullrows[0] = height // S
            return
        w, h = width, height
        for i in range(L, 0, -1):
            self.rows[4 * i - 3] = self.rows[4 * i - 2] = (h + 1) >> 1
            self.rows[4 * i - 1] = self.rows[4 * i] = h >> 1
            self.cols[4 * i - 3] = self.cols[4 * i - 1] = (((w + 1) >> 1) - 1) // S + 1
            self.cols[4 * i - 2] = self.cols[4 * i] = ((w >> 1) - 1) // S + 1
            self.levelTotal[i] = 2 * self.cols[4 * i - 3] + 2 * self.cols[4 * i - 2]
            for u in range(4 * i - 3, 4 * i + 1):
                self.fullrows[u] = self.rows[u] // S
            h = (h + 1) >> 1
            w = (w + 1) >> 1
        self.rows[0] = self.rows[1]
        self.cols[0] = self.cols[1]
        self.fullrows[0] = self.fullrows[1]
        self.levelTotal[1] += self.cols[0]
        self.total = sum(self.cols[u] * self.fullrows[u] for u in range(n))
        self.partialPrefix = [0] * n
        acc = 0
        for u in range(n):
            self.partialPrefix[u] = acc
            if self.rows[u] % S != 0:
                acc += self.cols[u]

    def subblock_rows(self, u):
        return (self.rows[u] + self.S - 1) // self.S

    def position(self, u, r, c):
        S, L = self.S, self.L
        rows, cols, levelTotal = self.rows, self.cols, self.levelTotal
        if L == 0:
            return r * cols[0] + c
        if r >= self.fullrows[u]:
            return self.total + self.partialPrefix[u] + c
        g = 1 if u == 0 else (u + 3) >> 2
        h = u - 4 * g + 4
        result = r * levelTotal[g] + c
        if g == 1 and h != 0:
            result += cols[0]
        if h >= 2:
            result += cols[4 * g - 3]
        if h >= 3:
            result += cols[4 * g - 2]
        if h == 4:
            result += cols[4 * g - 1]
        l = r * S + S - 1
        if h in (3, 4) and (r + 1) * S < rows[u - 2]:
            l = (r + 1) * S
        m = l
        for i in range(g + 1, L + 1):
            capped = 2 * m + 3 >= rows[4 * i - 3]
            m = min(2 * m + 3, rows[4 * i - 3])
            result += (m // S) * levelTotal[i]
            if m % S == 0 and (not capped or rows[4 * i - 1] < rows[4 * i - 3]):
                result -= cols[4 * i - 1] + cols[4 * i]
        for j in range(g - 1, 0, -1):
            if l <= 2:
                break
            l = (l - 3) >> 1
            result += ((l + 1) // S) * levelTotal[j]
            if (l + 1) % S == 0:
                result -= cols[4 * j - 1] + cols[4 * j]
        return result

    def positions(self):
        """Every subblock's position, subband by subband, row by row, column by column."""
        out = []
        for u in range(4 * self.L + 1):
            for r in range(self.subblock_rows(u)):
                for c in range(self.cols[u]):
                    out.append(self.position(u, r, c))
        return out


def subband_sizes(width, height, levels):
    sizes = [None] * (4 * levels + 1)
    w, h = width, height
    for k in range(levels - 1, -1, -1):
        sizes[4 * k + 4] = (w // 2, h // 2)
        sizes[4 * k + 3] = ((w + 1) // 2, h // 2)
        sizes[4 * k + 2] = (w // 2, (h + 1) // 2)
        sizes[4 * k + 1] = ((w + 1) // 2, (h + 1) // 2)
        w, h = (w + 1) // 2, (h + 1) // 2
    sizes[0] = (w, h)
    return sizes


def draw_case(rng):
    levels = rng.next() % 9
    while True:
        size = SIZES[rng.next() % len(SIZES)]
        height = 1 + rng.next() % 600
        width = 1 + rng.next() % 600
        sizes = subband_sizes(width, height, levels)
        if any(w == 0 or h == 0 for w, h in sizes):
            continue
        count = sum(-(-w // size) * -(-h // size) for w, h in sizes)
        if count <= 6000:
            return size, levels, height, width


def fnv(positions):
    h = 0xCBF29CE484222325
    for p in positions:
        for k in range(4):
            h ^= (p >> (8 * k)) & 0xFF
            h = (h * 0x100000001B3) & MASK64
    return h


def main(argv):
    if len(argv) == 6 and argv[1] == "show":
        S, L, height, width = (int(a) for a in argv[2:])
        pipe = Pipe(S, L, height, width)
        for u in range(4 * L + 1):
            for r in range(pipe.subblock_rows(u)):
                print(u, r, " ".join(str(pipe.position(u, r, c)) for c in range(pipe.cols[u])))
        return 0
    if len(argv) != 3:
        sys.stderr.write("usage: mg3_ordering_model.py SEED COUNT | show S L HEIGHT WIDTH\n")
        return 2
    rng = SplitMix64(int(argv[1]))
    out = []
    for _ in range(int(argv[2])):
        S, L, height, width = draw_case(rng)
        positions = Pipe(S, L, height, width).positions()
        bijective = sorted(positions) == list(range(len(positions)))
        out.append("case %d %d %d %d n=%d bijective=%d hash=%016x"
                   % (S, L, height, width, len(positions), int(bijective), fnv(positions)))
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
