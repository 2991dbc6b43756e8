#!/usr/bin/env bash
# Makes the peers' outputs for the neighbourhood filter tests from the logo and rose images of the
# folder above (make them first with ../make_fixtures.sh):
# - logo-conv.gray: 26 images, the 25 stock kernels and a caller's 5 x 5 kernel over logo.gray:
#   the sums of vips conv --precision float (mask at scale 1), divided toward zero and clamped;
# - logo-rank3.gray, logo-rank5.gray: vips rank 3 3 4 and 5 5 12 over logo.gray (the 5 x 5 one
#   over its levels as 16-bit samples);
# - bits.pbm: a 203 x 101 piece of ImageMagick's logo: thresholded at 50% (a set bit is black),
#   and bits-imdilate.pbm, bits-imerode.pbm: convert-im6.q16 -morphology Dilate / Erode Square:1
#   of it;
# - expand-*.gray, expand-*.rgba: vips embed and vips crop of logo.gray and rose.rgba;
# - bits-model.bits, merge.*, grad-*.*: the numpy models of neighbourhood.py.
# Needs convert-im6.q16, vips and /usr/bin/python3 with numpy.
set -euo pipefail
cd "$(dirname "$0")"

im=convert-im6.q16
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

vips rawload ../logo.gray "$tmp/logo.v" 96 64 1
vips rawload ../rose.rgba "$tmp/rose.v" 70 46 4

# Convolution: one mask file per kernel (written by neighbourhood.py), float sums.
/usr/bin/python3 neighbourhood.py masks "$tmp"
for mask in "$tmp"/mask*.mat; do
    name=$(basename "$mask" .mat)
    vips conv "$tmp/logo.v" "$tmp/$name.v" "$mask" --precision float
    vips rawsave "$tmp/$name.v" "$tmp/$name.sums"
done
/usr/bin/python3 neighbourhood.py conv "$tmp"

vips rank "$tmp/logo.v" "$tmp/rank3.v" 3 3 4
vips rawsave "$tmp/rank3.v" logo-rank3.gray
# vips 8.14's 8-bit rank of windows above 3 x 3 (its histogram path) picks wrong elements; its rank
# of the same levels cast to 16 bits is right.
vips cast "$tmp/logo.v" "$tmp/logo16.v" ushort
vips rank "$tmp/logo16.v" "$tmp/rank5.v" 5 5 12
vips cast "$tmp/rank5.v" "$tmp/rank5-8.v" uchar
vips rawsave "$tmp/rank5-8.v" logo-rank5.gray

# Bitonal rows: ImageMagick reads a set PBM bit as black (0), so its Dilate grows the clear
# pixels and shrinks the set ones.
$im logo: -crop 203x101+80+40 +repage -colorspace Gray -threshold 50% pbm:bits.pbm
$im bits.pbm -morphology Dilate Square:1 pbm:bits-imdilate.pbm
$im bits.pbm -morphology Erode Square:1 pbm:bits-imerode.pbm

# Windows: embed at (x, y) is our offset (-x, -y); crop at (x, y) our offset (x, y).
vips embed "$tmp/logo.v" "$tmp/e.v" 10 5 120 80 --extend background --background 77
vips rawsave "$tmp/e.v" expand-embed.gray
vips embed --extend background --background 200 "$tmp/logo.v" "$tmp/e.v" -- -30 -20 100 60
vips rawsave "$tmp/e.v" expand-overhang.gray
vips crop "$tmp/logo.v" "$tmp/e.v" 20 10 40 30
vips rawsave "$tmp/e.v" expand-crop.gray
vips embed "$tmp/rose.v" "$tmp/e.v" 7 3 90 50 --extend background --background "10 20 30 40"
vips rawsave "$tmp/e.v" expand-embed.rgba

/usr/bin/python3 neighbourhood.py models
