#!/usr/bin/env python3
# Makes the seed-fill fixtures: gray pictures (PGM) and, for seeds in them, the pixels
# ImageMagick's floodfill paints (PBM, 1 = painted), listed in fills.txt as
# "picture x y mask". Needs convert-im6.q16; run from this folder.
import random
import subprocess

W, H = 80, 60
LOW, HIGH = 64, 192


def picture(seed, share):
    # Noise where LOW takes `share` of the pixels, under a few solid rectangles and a ring.
    rnd = random.Random(seed)
    px = [LOW if rnd.random() < share else HIGH for _ in range(W * H)]
    for r in range(5):
        x0, y0 = rnd.randrange(W), rnd.randrange(H)
        w, h = 1 + rnd.randrange(30), 1 + rnd.randrange(20)
        level = LOW if r % 2 else HIGH
        for y in range(y0, min(y0 + h, H)):
            for x in range(x0, min(x0 + w, W)):
                px[y * W + x] = level
    for y in range(10, 40):
        for x in range(40, 70):
            d = (x - 55) ** 2 + (y - 25) ** 2
            if 100 <= d <= 196:
                px[y * W + x] = LOW
    return px


def write_pgm(path, px):
    with open(path, 'wb') as f:
        f.write(b'P5\n%d %d\n255\n' % (W, H) + bytes(px))


def painted(path):
    # The red pixels of a P6 file as a list of 0/1.
    with open(path, 'rb') as f:
        data = f.read()
    parts = data.split(b'\n', 3)
    rgb = parts[3]
    return [1 if rgb[3 * i] == 255 and rgb[3 * i + 1] == 0 and rgb[3 * i + 2] == 0 else 0 for i in range(W * H)]


def write_pbm(path, bits):
    row_bytes = (W + 7) // 8
    out = bytearray()
    for y in range(H):
        row = bytearray(row_bytes)
        for x in range(W):
            if bits[y * W + x]:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    with open(path, 'wb') as f:
        f.write(b'P4\n%d %d\n' % (W, H) + bytes(out))


lines = []
for n, share in enumerate((0.5, 0.6, 0.7)):
    name = 'blobs%d.pgm' % n
    px = picture(57 + n, share)
    write_pgm(name, px)
    rnd = random.Random(1000 + n)
    for k in range(3):
        x, y = rnd.randrange(W), rnd.randrange(H)
        if k == 2:
            x, y = 55, 11  # on the ring
        mask = 'blobs%d-%d-%d.pbm' % (n, x, y)
        subprocess.run(['convert-im6.q16', name, '-fill', 'red', '-draw', 'color %d,%d floodfill' % (x, y),
                        '/tmp/floodfill-out.ppm'], check=True)
        write_pbm(mask, painted('/tmp/floodfill-out.ppm'))
        lines.append('%s %d %d %s' % (name, x, y, mask))
with open('fills.txt', 'w') as f:
    f.write('\n'.join(lines) + '\n')
