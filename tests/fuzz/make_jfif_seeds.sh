#!/usr/bin/env bash
# Writes the seed corpus of jfif_fuzz: small JPEG files of the layouts the reader meets, made by
# ImageMagick (convert-im6.q16), cjpeg and wrjpgcom from a crop of ImageMagick's rose:.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/jfif
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

im=convert-im6.q16
$im rose: -crop 24x17+20+10 +repage "$tmp/rose.ppm"
$im "$tmp/rose.ppm" -colorspace Gray "$tmp/rose.pgm"

cjpeg -quality 75 "$tmp/rose.ppm" > "$out/baseline_420.jpg"
cjpeg -quality 90 -sample 1x1 "$tmp/rose.ppm" > "$out/baseline_444.jpg"
cjpeg -quality 90 -sample 2x1 -optimize "$tmp/rose.ppm" > "$out/optimized_422.jpg"
cjpeg -quality 90 -progressive "$tmp/rose.ppm" > "$out/progressive.jpg"
cjpeg -quality 90 -grayscale "$tmp/rose.pgm" > "$out/gray.jpg"
cjpeg -quality 90 -progressive -grayscale "$tmp/rose.pgm" > "$out/gray_progressive.jpg"
cjpeg -quality 90 -arithmetic "$tmp/rose.ppm" > "$out/arithmetic.jpg"
cjpeg -quality 90 -restart 1 "$tmp/rose.ppm" > "$out/restart_rows.jpg"
cjpeg -quality 90 -rgb "$tmp/rose.ppm" > "$out/stored_rgb.jpg"
$im "$tmp/rose.ppm" -colorspace CMYK -quality 90 "$out/cmyk.jpg"
$im "$tmp/rose.ppm" -density 300 -units PixelsPerInch -quality 50 "$tmp/density.jpg"
wrjpgcom -comment "first" "$tmp/density.jpg" > "$tmp/one.jpg"
wrjpgcom -comment "second" "$tmp/one.jpg" > "$out/density_comments.jpg"
size=$(stat -c %s "$out/baseline_420.jpg")
head -c $((size * 6 / 10)) "$out/baseline_420.jpg" > "$out/cut_baseline.jpg"
size=$(stat -c %s "$out/progressive.jpg")
head -c $((size * 6 / 10)) "$out/progressive.jpg" > "$out/cut_progressive.jpg"
