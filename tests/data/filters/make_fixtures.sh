#!/usr/bin/env bash
# Makes the raw images of the tone and table filter tests and the peers' outputs for them:
# ImageMagick's logo: (a 96 x 64 crop) and rose: (70 x 46) as headerless 8-bit rows, negated
# by ImageMagick, mapped and thresholded by vips, and the numpy models of models.py.
# Needs convert-im6.q16, vips and /usr/bin/python3 with numpy.
set -euo pipefail
cd "$(dirname "$0")"

im=convert-im6.q16
crop=96x64+350+180

size() { case "$1" in logo) echo 96x64 ;; rose) echo 70x46 ;; esac; }
width() { size "$1" | cut -dx -f1; }
height() { size "$1" | cut -dx -f2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Inputs: gray from ImageMagick; RGBA (ImageMagick's RGB and an alpha of its own) and the random
# tables from models.py.
$im logo: -crop "$crop" +repage -depth 8 rgb:"$tmp/logo.rgb"
$im logo: -crop "$crop" +repage -colorspace Gray -depth 8 gray:logo.gray
$im rose: -depth 8 rgb:"$tmp/rose.rgb"
$im rose: -colorspace Gray -depth 8 gray:rose.gray
/usr/bin/python3 models.py inputs "$tmp"

vips rawload lut8.bin "$tmp/lut8.v" 256 1 1
vips rawload lut32.bin "$tmp/lut32.v" 256 1 4

for name in logo rose; do
    # ImageMagick's negatives: of the gray rows, and of the colour channels of the RGBA rows.
    $im -size "$(size $name)" -depth 8 gray:$name.gray -negate -depth 8 gray:$name-negate.gray
    $im -size "$(size $name)" -depth 8 rgba:$name.rgba -channel RGB -negate -depth 8 rgba:$name-negate.rgba

    # vips: random tables over gray and RGBA rows, and gray > t as 0 / 255.
    vips rawload $name.gray "$tmp/$name-g.v" "$(width $name)" "$(height $name)" 1
    vips rawload $name.rgba "$tmp/$name-c.v" "$(width $name)" "$(height $name)" 4
    vips maplut "$tmp/$name-g.v" "$tmp/out.v" "$tmp/lut8.v"
    vips rawsave "$tmp/out.v" $name-maplut.gray
    vips maplut "$tmp/$name-c.v" "$tmp/out.v" "$tmp/lut32.v"
    vips rawsave "$tmp/out.v" $name-maplut.rgba
    for t in 77 128; do
        vips relational_const "$tmp/$name-g.v" "$tmp/out.v" more $t
        vips rawsave "$tmp/out.v" $name-above$t.gray
    done
done

/usr/bin/python3 models.py outputs
