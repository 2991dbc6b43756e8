# An independent numpy model (float32 throughout) of the two error-diffusion dithers, and the
# expected rows it gives for the logo and rose images. Run by make_dither_fixtures.sh:
# "python3 dither.py" writes dither-palette.rgba and the <name>-dither*.bits / .index files.
import sys

import numpy as np

SIZES = {"logo": (96, 64), "rose": (70, 46)}

# Per input level 0..127: ahead, behind-below, below, sum; levels 128..255 mirror them.
LOWER_HALF = [
    (13, 0, 5, 18), (13, 0, 5, 18), (21, 0, 10, 31), (7, 0, 4, 11),
    (8, 0, 5, 13), (47, 3, 28, 78), (23, 3, 13, 39), (15, 3, 8, 26),
    (22, 6, 11, 39), (43, 15, 20, 78), (7, 3, 3, 13), (501, 224, 211, 936),
    (249, 116, 103, 468), (165, 80, 67, 312), (123, 62, 49, 234), (489, 256, 191, 936),
    (81, 44, 31, 156), (483, 272, 181, 936), (60, 35, 22, 117), (53, 32, 19, 104),
    (237, 148, 83, 468), (471, 304, 161, 936), (3, 2, 1, 6), (459, 304, 161, 924),
    (38, 25, 14, 77), (453, 296, 175, 924), (225, 146, 91, 462), (149, 96, 63, 308),
    (111, 71, 49, 231), (63, 40, 29, 132), (73, 46, 35, 154), (435, 272, 217, 924),
    (108, 67, 56, 231), (13, 8, 7, 28), (213, 130, 119, 462), (423, 256, 245, 924),
    (5, 3, 3, 11), (281, 173, 162, 616), (141, 89, 78, 308), (283, 183, 150, 616),
    (71, 47, 36, 154), (285, 193, 138, 616), (13, 9, 6, 28), (41, 29, 18, 88),
    (36, 26, 15, 77), (289, 213, 114, 616), (145, 109, 54, 308), (291, 223, 102, 616),
    (73, 57, 24, 154), (293, 233, 90, 616), (21, 17, 6, 44), (295, 243, 78, 616),
    (37, 31, 9, 77), (27, 23, 6, 56), (149, 129, 30, 308), (299, 263, 54, 616),
    (75, 67, 12, 154), (43, 39, 6, 88), (151, 139, 18, 308), (303, 283, 30, 616),
    (38, 36, 3, 77), (305, 293, 18, 616), (153, 149, 6, 308), (307, 303, 6, 616),
    (1, 1, 0, 2), (101, 105, 2, 208), (49, 53, 2, 104), (95, 107, 6, 208),
    (23, 27, 2, 52), (89, 109, 10, 208), (43, 55, 6, 104), (83, 111, 14, 208),
    (5, 7, 1, 13), (172, 181, 37, 390), (97, 76, 22, 195), (72, 41, 17, 130),
    (119, 47, 29, 195), (4, 1, 1, 6), (4, 1, 1, 6), (4, 1, 1, 6),
    (4, 1, 1, 6), (4, 1, 1, 6), (4, 1, 1, 6), (4, 1, 1, 6),
    (4, 1, 1, 6), (4, 1, 1, 6), (65, 18, 17, 100), (95, 29, 26, 150),
    (185, 62, 53, 300), (30, 11, 9, 50), (35, 14, 11, 60), (85, 37, 28, 150),
    (55, 26, 19, 100), (80, 41, 29, 150), (155, 86, 59, 300), (5, 3, 2, 10),
    (5, 3, 2, 10), (5, 3, 2, 10), (5, 3, 2, 10), (5, 3, 2, 10),
    (5, 3, 2, 10), (5, 3, 2, 10), (5, 3, 2, 10), (5, 3, 2, 10),
    (5, 3, 2, 10), (5, 3, 2, 10), (5, 3, 2, 10), (5, 3, 2, 10),
    (305, 176, 119, 600), (155, 86, 59, 300), (105, 56, 39, 200), (80, 41, 29, 150),
    (65, 32, 23, 120), (55, 26, 19, 100), (335, 152, 113, 600), (85, 37, 28, 150),
    (115, 48, 37, 200), (35, 14, 11, 60), (355, 136, 109, 600), (30, 11, 9, 50),
    (365, 128, 107, 600), (185, 62, 53, 300), (25, 8, 7, 40), (95, 29, 26, 150),
    (385, 112, 103, 600), (65, 18, 17, 100), (395, 104, 101, 600), (4, 1, 1, 6),
]
COEFS = LOWER_HALF + LOWER_HALF[::-1]
# The key and replacement indices of the keyed run.
KEY, REPLACEMENT = 3, 5
# The gray levels made transparent in the transparent run.
TRANSPARENT = range(100, 121)


def load(name, ext):
    w, h = SIZES[name]
    data = np.fromfile(f"{name}.{ext}", dtype=np.uint8)
    return data.reshape(h, w, 4) if ext == "rgba" else data.reshape(h, w)


def spread(current, following, x, d, e, level):
    # Rows carry a guard entry at each end: pixel x is element x + 1.
    ahead, behind, _, total = COEFS[level]
    e = np.float32(e)
    f = e / np.float32(total)
    a = np.float32(ahead) * f
    b = np.float32(behind) * f
    current[x + d + 1] += a
    following[x - d + 1] += b
    following[x + 1] += (e - a) - b


def scan(width, y):
    return (1, range(width)) if y % 2 == 0 else (-1, range(width - 1, -1, -1))


def dither_gray(gray, transparent=()):
    h, w = gray.shape
    current = np.zeros(w + 2, dtype=np.float32)
    following = np.zeros(w + 2, dtype=np.float32)
    black = np.zeros((h, w), dtype=bool)
    for y in range(h):
        following[:] = 0
        d, xs = scan(w, y)
        for x in xs:
            g = int(gray[y, x])
            if g in transparent:
                spread(current, following, x, d, current[x + 1], g)
                continue
            v = np.float32(g) + current[x + 1]
            r = np.float32(255) if float(v) > 127.5 else np.float32(0)
            spread(current, following, x, d, v - r, g)
            black[y, x] = r == 0
        current, following = following, current
    return np.packbits(black, axis=1)


def inverse_map(palette):
    # Per 15-bit cell the entry nearest to the cell's centre, the lowest index on equal distances.
    centres = np.arange(32, dtype=np.int64) * 8 + 4
    r, g, b = np.meshgrid(centres, centres, centres, indexing="ij")
    cells = np.stack([r.ravel(), g.ravel(), b.ravel()], axis=1)
    entries = palette[:, :3].astype(np.int64)
    distances = ((cells[:, None, :] - entries[None, :, :]) ** 2).sum(axis=2)
    return distances.argmin(axis=1).astype(np.uint8)


def dither_rgb(rgba, palette, key=None):
    h, w, _ = rgba.shape
    nearest = inverse_map(palette)
    current = np.zeros((3, w + 2), dtype=np.float32)
    following = np.zeros((3, w + 2), dtype=np.float32)
    out = np.zeros((h, w), dtype=np.uint8)
    for y in range(h):
        following[:] = 0
        d, xs = scan(w, y)
        for x in xs:
            p = [int(v) for v in rgba[y, x]]
            if key is not None and p[3] == 0:
                for k in range(3):
                    spread(current[k], following[k], x, d, int(np.rint(current[k][x + 1])), p[k])
                out[y, x] = key[0]
                continue
            v = [int(np.rint(np.float32(p[k]) + current[k][x + 1])) for k in range(3)]
            s = [min(max(vk, 0), 255) for vk in v]
            i = int(nearest[(s[0] >> 3) * 1024 + (s[1] >> 3) * 32 + (s[2] >> 3)])
            if key is not None and i == key[0]:
                i = key[1]
            out[y, x] = i
            for k in range(3):
                spread(current[k], following[k], x, d, min(max(v[k], -255), 255) - int(palette[i, k]), p[k])
        current, following = following, current
    return out


def main():
    rng = np.random.default_rng(20240555)
    colours = rng.integers(0, 256, (40, 3), dtype=np.uint8)
    palette = np.concatenate([colours, np.full((40, 1), 255, dtype=np.uint8)], axis=1)
    palette.tofile("dither-palette.rgba")
    for name in SIZES:
        save = lambda array, suffix: np.ascontiguousarray(array, dtype=np.uint8).tofile(f"{name}-{suffix}")
        gray = load(name, "gray")
        rgba = load(name, "rgba")
        save(dither_gray(gray), "dither.bits")
        plain = dither_rgb(rgba, palette)
        save(plain, "dither.index")
        if name == "rose":
            # The keyed run must meet both rules: pixels of alpha 0 and pixels that choose the key.
            assert (rgba[..., 3] == 0).any() and (plain == KEY).any()
            save(dither_rgb(rgba, palette, (KEY, REPLACEMENT)), "dither-key.index")
            save(dither_gray(gray, set(TRANSPARENT)), "dither-transparent.bits")


if __name__ == "__main__":
    sys.exit(main())
