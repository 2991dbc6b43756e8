#!/usr/bin/env bash
# Makes the JPEG 2000 fixtures of the reader tests with OpenJPEG's own tools:
#  interleaved_tileparts.j2k  48 x 40 RGB, lossless, 2 x 2 tiles of 24 pixels (the lower ones cut
#                             to 16 rows), 3 resolutions and 2 layers, a tile-part for each
#                             resolution of each layer (opj_compress -TP R: 6 per tile). The
#                             tile-parts are then put in round-robin order by
#                             interleave_tileparts.py (the first of every tile, then the second
#                             of every tile, ...), which a decoder asked for one whole tile after
#                             another follows only while each tile-part says how many its tile
#                             has; opj_decompress decodes it.
#  interleaved_tileparts_uncounted.j2k
#                             the same with every TNsot 0 (the count not given): OpenJPEG then
#                             decodes only the first whole tile a decoder is asked for and
#                             refuses the next ("Invalid tile part index ..."); opj_decompress
#                             decodes it.
#  interleaved_tileparts.ppm  opj_decompress's pixels of both codestreams (equal to the source,
#                             checked), the oracle.
#  flat_4000.j2k              4000 x 4000 gray, every sample 200, opj_compress's defaults: 292
#                             bytes.
#  flat_precincts.jp2         400 x 400 RGB, every pixel (10, 200, 90), tiles of 200, 6
#                             resolutions, precincts of 32 and 3 layers: most of its packets
#                             are empty, a byte each.
#  subsampled_tiles.j2k       94 x 59 RGB, every component sub-sampled 3 x 2 (opj_compress -s of
#                             a 32 x 30 image), lossless, 3 resolutions, tiles of 37 x 23: no tile
#                             edge is a multiple of the sub-sampling, so the first pixels of most
#                             tiles take samples of the tile before.
#                             Also a seed of jpeg2000_fuzz (subsampled-tiles.j2k).
#  subsampled_tiles.ppm       opj_decompress -upsample's pixels of it, the oracle.
#  subsampled_origin_5x3.j2k  396 x 166 gray sub-sampled 5 x 3 (opj_compress -s of an 80 x 56
#                             image) at the origin (1, 160), in tiles of 379 x 161 from (0, 159):
#                             the layout of the conformance codestream b2_mono but for the tile
#                             origin, which opj_compress cannot put at (0, 0) (a first tile row
#                             of one row, without a sample, which OpenJPEG neither writes nor, in
#                             a one-component image, reads). The first pixels lie before the
#                             first sample on both axes.
#  subsampled_origin_3x3.j2k  40 x 28 RGB sub-sampled 3 x 3 at (163, 163), lossless, 3
#                             resolutions, tiles of 7 x 5 from (161, 161): the first tile row
#                             and column hold one sample each, at the odd index 55, so at the
#                             first reduction they hold none.
#  subsampled_origin_2x1.j2k  39 x 12 RGB sub-sampled 2 x 1 at (3, 2), lossless, 3 resolutions,
#                             tiles of 7 x 5: the first column lies before the first sample.
#  subsampled_origin_*.ppm    opj_decompress -upsample's pixels of the RGB ones, the oracles (it
#                             pads with zeros before the first sample, where the reader takes
#                             that sample).
#                             The three codestreams are also seeds of jpeg2000_fuzz.
#  subsampled_aligned_origin.j2k
#                             36 x 28 RGB at (1, 1), components sub-sampled 1 x 1, 3 x 3 and
#                             2 x 1, lossless, 3 resolutions, tiles of 6 x 6 from (0, 0): the
#                             first tile holds the first sample of each, and the first tile row
#                             and column one row and column of 3 x 3 samples. Component c's
#                             sample at (u, v) of its grid is (37u + 91v + uv mod 7 + 50c) mod
#                             256. OpenJPEG 2.5.0's encoder corrupts its heap on this layout and
#                             writes wrong coefficients (opj_dwt_empty_resolution.patch): it is
#                             made with a libopenjp2 patched with that, in the directory
#                             OPJ_PATCHED_LIB (else it is kept), is clean under valgrind, and
#                             opj_decompress decodes it to its source (checked).
# Needs opj_compress, opj_decompress and python3.
set -euo pipefail
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# An RGB PPM, or with a fourth argument 1 a gray PGM, of gradients with some texture:
# pattern_ppm <path> <width> <height> [bands].
pattern_ppm() {
  python3 - "$@" <<'PY'
import sys
w, h = int(sys.argv[2]), int(sys.argv[3])
bands = int(sys.argv[4]) if len(sys.argv) > 4 else 3
pixels = bytearray()
for y in range(h):
    for x in range(w):
        for b in range(bands):
            pixels.append((x * (3 + b) + y * (5 - b) + ((x * y + 7 * b) % 23) * 9 + (x ^ y)) & 0xFF)
magic = b"P6" if bands == 3 else b"P5"
open(sys.argv[1], "wb").write(magic + b"\n%d %d\n255\n" % (w, h) + bytes(pixels))
PY
}

pattern_ppm "$tmp/source.ppm" 48 40
opj_compress -i "$tmp/source.ppm" -o "$tmp/ordered.j2k" -t 24,24 -n 3 -r 8,1 -TP R > /dev/null
python3 interleave_tileparts.py "$tmp/ordered.j2k" interleaved_tileparts.j2k
python3 interleave_tileparts.py "$tmp/ordered.j2k" interleaved_tileparts_uncounted.j2k --uncounted
opj_decompress -i interleaved_tileparts.j2k -o interleaved_tileparts.ppm > /dev/null
opj_decompress -i interleaved_tileparts_uncounted.j2k -o "$tmp/uncounted.ppm" > /dev/null
cmp <(tail -c 5760 "$tmp/source.ppm") <(tail -c 5760 interleaved_tileparts.ppm)
cmp <(tail -c 5760 "$tmp/uncounted.ppm") <(tail -c 5760 interleaved_tileparts.ppm)

python3 - "$tmp" <<'PY'
import sys
open(sys.argv[1] + "/flat.pgm", "wb").write(b"P5\n4000 4000\n255\n" + bytes([200]) * 4000 * 4000)
open(sys.argv[1] + "/flat.ppm", "wb").write(b"P6\n400 400\n255\n" + bytes([10, 200, 90]) * 400 * 400)
PY
opj_compress -i "$tmp/flat.pgm" -o flat_4000.j2k > /dev/null
opj_compress -i "$tmp/flat.ppm" -o flat_precincts.jp2 -t 200,200 -n 6 -c [32,32] -r 40,20,10 > /dev/null

pattern_ppm "$tmp/subsampled.ppm" 32 30
opj_compress -i "$tmp/subsampled.ppm" -o subsampled_tiles.j2k -s 3,2 -t 37,23 -n 3 > /dev/null
opj_decompress -i subsampled_tiles.j2k -o subsampled_tiles.ppm -upsample > /dev/null
cp subsampled_tiles.j2k ../../fuzz/corpus/jpeg2000/subsampled-tiles.j2k

pattern_ppm "$tmp/origin_5x3.pgm" 80 56 1
opj_compress -i "$tmp/origin_5x3.pgm" -o subsampled_origin_5x3.j2k -s 5,3 -d 1,160 -t 379,161 -T 0,159 > /dev/null
pattern_ppm "$tmp/origin_3x3.ppm" 14 10
opj_compress -i "$tmp/origin_3x3.ppm" -o subsampled_origin_3x3.j2k -s 3,3 -d 163,163 -t 7,5 -T 161,161 -n 3 > /dev/null
pattern_ppm "$tmp/origin_2x1.ppm" 20 12
opj_compress -i "$tmp/origin_2x1.ppm" -o subsampled_origin_2x1.j2k -s 2,1 -d 3,2 -t 7,5 -n 3 > /dev/null
for layout in 3x3 2x1; do
  opj_decompress -i subsampled_origin_$layout.j2k -o subsampled_origin_$layout.ppm -upsample > /dev/null
done
for layout in 5x3 3x3 2x1; do
  cp subsampled_origin_$layout.j2k ../../fuzz/corpus/jpeg2000/subsampled-origin-$layout.j2k
done

# The samples of subsampled_aligned_origin.j2k: "raw <path>" writes them as opj_compress -F reads
# them (each component's rows at the stride ceil(36 / dx)); "check <prefix>" compares
# opj_decompress's <prefix>_<c>.pgx with them.
aligned_origin_samples() {
  python3 - "$@" <<'PY'
import sys
steps = [(1, 1), (3, 3), (2, 1)]
x0, y0, x1, y1 = 1, 1, 37, 29
def sample(c, u, v):
    return (37 * u + 91 * v + (u * v) % 7 + 50 * c) & 0xFF
raw = bytearray()
for c, (dx, dy) in enumerate(steps):
    cx0, cy0 = -(-x0 // dx), -(-y0 // dy)
    width, height = -(-x1 // dx) - cx0, -(-y1 // dy) - cy0
    stride = -(-(x1 - x0) // dx)
    if sys.argv[1] == "raw":
        raw += bytes(sample(c, cx0 + i % stride, cy0 + i // stride)
                     for i in range((x1 - x0) * (y1 - y0) // (dx * dy)))
        continue
    pgx = open("%s_%d.pgx" % (sys.argv[2], c), "rb").read()
    header, data = pgx.split(b"\n", 1)
    if header.split()[-2:] != [b"%d" % width, b"%d" % height] or \
            data != bytes(sample(c, cx0 + i, cy0 + j) for j in range(height) for i in range(width)):
        sys.exit("component %d does not decode to its source" % c)
if sys.argv[1] == "raw":
    open(sys.argv[2], "wb").write(raw)
PY
}

if [ -n "${OPJ_PATCHED_LIB:-}" ]; then
  aligned_origin_samples raw "$tmp/aligned_origin.raw"
  LD_LIBRARY_PATH="$OPJ_PATCHED_LIB" opj_compress -i "$tmp/aligned_origin.raw" -o subsampled_aligned_origin.j2k \
    -F 36,28,3,8,u@1x1:3x3:2x1 -d 1,1 -T 0,0 -t 6,6 -n 3 -mct 0 > /dev/null
  opj_decompress -i subsampled_aligned_origin.j2k -o "$tmp/aligned_origin.pgx" > /dev/null
  aligned_origin_samples check "$tmp/aligned_origin"
else
  echo "subsampled_aligned_origin.j2k kept: OPJ_PATCHED_LIB is not set" >&2
fi
