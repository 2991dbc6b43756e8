#!/usr/bin/env bash
# Makes the JPEG fixtures of the JFIF reader tests with the peers' own tools:
#  plasma_rgb_q90.jpg, plasma_gray_q90.jpg   ImageMagick plasma, quality 90 (chroma not subsampled)
#  plasma_*_progressive.jpg                  the same pixels through cjpeg -progressive -quality 90
#  cmyk_white.jpg, cmyk_black.jpg            ImageMagick CMYK (Adobe's inverted inks) of one colour
#  rose_cmyk.jpg, rose_cmyk_imagemagick.ppm  a photograph (rose:, doubled) in CMYK, and
#                                            ImageMagick's own RGB of that file
#  density_comments.jpg, .txt                300 dpi and two wrjpgcom comments; rdjpgcom's output
# Needs convert-im6.q16, cjpeg, djpeg, wrjpgcom and rdjpgcom.
set -euo pipefail
cd "$(dirname "$0")"

im=convert-im6.q16
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$im -seed 26 -size 301x203 plasma: -quality 90 plasma_rgb_q90.jpg
$im -seed 26 -size 301x203 plasma: -colorspace Gray -quality 90 plasma_gray_q90.jpg
djpeg -pnm plasma_rgb_q90.jpg > "$tmp/rgb.ppm"
djpeg -pnm plasma_gray_q90.jpg > "$tmp/gray.pgm"
cjpeg -progressive -quality 90 "$tmp/rgb.ppm" > plasma_rgb_q90_progressive.jpg
cjpeg -progressive -quality 90 -grayscale "$tmp/gray.pgm" > plasma_gray_q90_progressive.jpg

$im -size 16x16 xc:white -colorspace CMYK cmyk_white.jpg
$im -size 16x16 xc:black -colorspace CMYK cmyk_black.jpg

$im rose: -resize 200% -colorspace CMYK -quality 90 rose_cmyk.jpg
$im rose_cmyk.jpg -colorspace sRGB -depth 8 rose_cmyk_imagemagick.ppm

$im -seed 26 -size 33x17 plasma: -density 300 -units PixelsPerInch -quality 90 "$tmp/density.jpg"
wrjpgcom -comment "First comment: a plasma of 33 x 17 pixels" "$tmp/density.jpg" > "$tmp/one.jpg"
wrjpgcom -comment "Second comment, after the first" "$tmp/one.jpg" > density_comments.jpg
rdjpgcom density_comments.jpg > density_comments.txt
