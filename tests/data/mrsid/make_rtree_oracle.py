#!/usr/bin/python3
"""Writes rtree_oracle.txt: for 10,000 rectangles drawn with splitmix64, the ids a brute-force
search finds for 1,000 query rectangles, before and after 2,000 ids are removed. Rectangles are
closed (touching counts) and their coordinates are multiples of 1/8, exact in binary.

    /usr/bin/python3 tests/data/mrsid/make_rtree_oracle.py > tests/data/mrsid/rtree_oracle.txt

Lines: "bbox XMIN YMIN XMAX YMAX" of all rectangles, then "before Q COUNT DIGEST" and
"after Q COUNT DIGEST" per query, the digest being 64-bit FNV-1a over the sorted ids as 4-byte
little-endian words. The test draws the same rectangles (see drawRect in RTree_test.cpp).
"""
from make_oracles import MASK, SplitMix64

SEED = 4343
RECTS, QUERIES, REMOVALS = 10000, 1000, 2000


def draw_rect(rng, size):
    r = rng.next()
    x = (r % 80000) / 8.0
    y = ((r >> 17) % 80000) / 8.0
    w = ((r >> 34) % size) / 8.0
    h = ((r >> 50) % size) / 8.0
    return (x, y, x + w, y + h)


def overlap(a, b):
    return a[0] <= b[2] and b[0] <= a[2] and a[1] <= b[3] and b[1] <= a[3]


def digest(ids):
    h = 0xCBF29CE484222325
    for i in ids:
        for k in range(4):
            h = ((h ^ ((i >> (8 * k)) & 0xFF)) * 0x100000001B3) & MASK
    return h


def main():
    rng = SplitMix64(SEED)
    rects = [draw_rect(rng, 2400) for _ in range(RECTS)]
    # Queries: mostly small, some large, some points on rectangle corners (touching).
    queries = []
    for q in range(QUERIES):
        if q % 10 == 0:
            c = rects[rng.next() % RECTS]
            queries.append((c[2], c[3], c[2], c[3]))
        else:
            queries.append(draw_rect(rng, 32000 if q % 7 == 0 else 4000))
    removed = set((k * 7919) % RECTS for k in range(REMOVALS))
    print("bbox %r %r %r %r" % (min(r[0] for r in rects), min(r[1] for r in rects),
                                max(r[2] for r in rects), max(r[3] for r in rects)))
    for phase, alive in (("before", range(RECTS)), ("after", [i for i in range(RECTS) if i not in removed])):
        alive = list(alive)
        for q, query in enumerate(queries):
            ids = sorted(i for i in alive if overlap(rects[i], query))
            print(phase, q, len(ids), "%016x" % digest(ids))


if __name__ == "__main__":
    main()
