#!/usr/bin/env python3
"""A model of an MG3 image's subband table, subblock geometry and support projections.

Written apart from the library's MG3ImageInfo, from the description of the geometry alone, so
that the two can be compared on the same random images.

Usage: mg3_geometry_model.py SEED COUNT

Cases are drawn with splitmix64 from SEED, in this order per case:
  width, height (each: a size class from next() % 4, then a size in it),
  levels (next() % 14; when next() % 8 == 0 a second draw gives 14 + next() % 20),
  subblock size (next() % 3 == 0: a random 0..65535 from next() % 65536, else one of SIZES by
  next() % len(SIZES)),
  scale offset and support x0, x1, y0, y1 (five draws, see support_of).

Output per case:
  case W H L S maxlev=M valid=V subbands=N total=T  (T is - for an image the header refuses)
then, for a geometry the image header accepts (valid=1):
  sb U w h rows cols | idx row col w h x0 y0 x1 y1 | ...  (three sampled subblocks, see samples)
then, when width and height are below 2^24:
  support X0 Y0 X1 Y1 offset O
  scale S add A virtual V -> x0 y0 x1 y1   (scales -3..5, each flag pair)
  project S relative R -> x0 y0 x1 y1      (the support rectangle projected, both modes)
"""

import sys

MASK64 = (1 << 64) - 1
SIZES = (1, 2, 3, 7, 8, 16, 32, 33, 64, 100, 128, 256, 1000, 65535)


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)


def ceil_div(a, b):
    return -(-a // b)


def draw_size(rng):
    kind = rng.next() % 4
    limit = (64, 5000, 1 << 20, (1 << 32) - 1)[kind]
    return 1 + rng.next() % limit


def draw_case(rng):
    width = draw_size(rng)
    height = draw_size(rng)
    levels = rng.next() % 14
    if rng.next() % 8 == 0:
        levels = 14 + rng.next() % 20
    if rng.next() % 3 == 0:
        size = rng.next() % 65536
    else:
        size = SIZES[rng.next() % len(SIZES)]
    return width, height, levels, size


def support_of(rng, width, height):
    """A support inside the virtual image: the coded image reduced by the scale offset."""
    offset = rng.next() % 4
    width = project_dim(width, offset)
    height = project_dim(height, offset)
    x0 = rng.next() % width
    x1 = x0 + rng.next() % (width - x0)
    y0 = rng.next() % height
    y1 = y0 + rng.next() % (height - y0)
    return (x0, y0, x1, y1), offset


def max_levels(width, height):
    c = 2
    while (1 << c) < min(width, height):
        c += 1
    return c - 2


def subband_sizes(width, height, levels):
    """(width, height) of every subband: 0 the coarsest low band, level k owns 4k+1..4k+4."""
    sizes = [None] * (4 * levels + 1)
    w, h = width, height
    for k in range(levels - 1, -1, -1):
        sizes[4 * k + 4] = (w // 2, h // 2)                       # HH
        sizes[4 * k + 3] = (ceil_div(w, 2), h // 2)                # LH
        sizes[4 * k + 2] = (w // 2, ceil_div(h, 2))                # HL
        sizes[4 * k + 1] = (ceil_div(w, 2), ceil_div(h, 2))        # LL
        w, h = ceil_div(w, 2), ceil_div(h, 2)
    sizes[0] = (w, h)
    return sizes


def header_accepts(width, height, levels, size, sizes):
    """The header reader's refusals. Subblock positions are 32-bit, so the total must fit too;
    rectangles hold signed 32-bit corners, so the image must too."""
    if levels > 31 or size == 0 or width >= (1 << 31) or height >= (1 << 31):
        return False
    total = 0
    for w, h in sizes:
        if w == 0 or h == 0:
            return False
        if ceil_div(w, size) > 65535 or ceil_div(h, size) > 65535:
            return False
        total += ceil_div(w, size) * ceil_div(h, size)
    return total < (1 << 32)


def samples(rows, cols):
    n = rows * cols
    picks = [0, n - 1, (n * 2654435761 >> 7) % n]
    return picks


def subblock(size, w, h, rows, cols, idx):
    row, col = idx // cols, idx % cols
    bw = w - col * size if col == cols - 1 else size
    bh = h - row * size if row == rows - 1 else size
    x0, y0 = col * size, row * size
    x1 = min(x0 + size, w) - 1
    y1 = min(y0 + size, h) - 1
    return "%d %d %d %d %d %d %d %d %d" % (idx, row, col, bw, bh, x0, y0, x1, y1)


def project_point(p, level):
    return p >> level if level > 0 else p << -level


def project_dim(n, level):
    if n < 0:
        return -project_dim(-n, level)
    if level <= 0:
        return n << -level
    return ((n - 1) >> level) + 1 if n > 0 else 0


def project_support(width, height, support, offset, s, rect, relative):
    c = s
    if relative:
        c = s + offset
        rect = (rect[0] + support[0], rect[1] + support[1], rect[2] + support[0], rect[3] + support[1])
    if s != 0:
        x0 = project_point(rect[0], s)
        y0 = project_point(rect[1], s)
        x1 = x0 + project_dim(rect[2] - rect[0] + 1, s) - 1
        y1 = y0 + project_dim(rect[3] - rect[1] + 1, s) - 1
    else:
        x0, y0, x1, y1 = rect
    if s < 0:
        x1 = min(x1, project_dim(width, c) - 1)
        y1 = min(y1, project_dim(height, c) - 1)
    return x0, y0, x1, y1


def support_at_scale(width, height, support, offset, s, add, virtual):
    if virtual:
        rect = (0, 0, support[2] - support[0], support[3] - support[1])
        if not add:
            s -= offset
        return project_support(width, height, support, offset, s, rect, True)
    rect = (0, 0, width - 1, height - 1)
    if add:
        s += offset
    return project_support(width, height, support, offset, s, rect, False)


def describe(rng, out):
    width, height, levels, size = draw_case(rng)
    sizes = subband_sizes(width, height, levels)
    valid = header_accepts(width, height, levels, size, sizes)
    total = 0
    if size > 0:
        for w, h in sizes:
            total += ceil_div(h, size) * ceil_div(w, size)
    out.append("case %d %d %d %d maxlev=%d valid=%d subbands=%d total=%s"
               % (width, height, levels, size, max_levels(width, height), int(valid), len(sizes),
                  str(total) if valid else "-"))
    if valid:
        for u, (w, h) in enumerate(sizes):
            rows, cols = ceil_div(h, size), ceil_div(w, size)
            parts = ["sb %d %d %d %d %d" % (u, w, h, rows, cols)]
            for idx in samples(rows, cols):
                parts.append(subblock(size, w, h, rows, cols, idx))
            out.append(" | ".join(parts))
    support, offset = support_of(rng, width, height)
    if width < (1 << 24) and height < (1 << 24):
        out.append("support %d %d %d %d offset %d" % (support + (offset,)))
        for s in range(-3, 6):
            for add in (0, 1):
                for virtual in (0, 1):
                    r = support_at_scale(width, height, support, offset, s, add, virtual)
                    out.append("scale %d add %d virtual %d -> %d %d %d %d" % ((s, add, virtual) + r))
            for relative in (0, 1):
                rect = support
                if relative:
                    rect = (0, 0, support[2] - support[0], support[3] - support[1])
                r = project_support(width, height, support, offset, s, rect, bool(relative))
                out.append("project %d relative %d -> %d %d %d %d" % ((s, relative) + r))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: mg3_geometry_model.py SEED COUNT\n")
        return 2
    rng = SplitMix64(int(argv[1]))
    out = []
    for _ in range(int(argv[2])):
        describe(rng, out)
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
