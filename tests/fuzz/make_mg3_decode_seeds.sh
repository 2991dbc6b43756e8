#!/usr/bin/env bash
# Writes the decoding seeds of mg3_fuzz (tests/fuzz/corpus/mg3/decode_*.sid): small crops of
# tests/data/mrsid/rose.png coded by the test encoder with each sample type, colour transform,
# plane coding, order and layout.
# Usage: tests/fuzz/make_mg3_decode_seeds.sh <path to mksid3 (built with the tests)>
set -euo pipefail
cd "$(dirname "$0")/../.."
mksid3="$1"
out=tests/fuzz/corpus/mg3
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rose=tests/data/mrsid/rose.png
gdal_translate -q -srcwin 10 5 24 17 -b 1 "$rose" "$tmp/gray.tif"
gdal_translate -q -srcwin 30 10 16 16 "$rose" "$tmp/rgb.tif"
gdal_translate -q -srcwin 0 0 19 13 -b 1 -b 2 -b 3 -b 1 "$rose" "$tmp/four.tif"
gdal_translate -q -srcwin 40 20 21 18 -b 2 -ot UInt16 -scale 0 255 0 65535 "$rose" "$tmp/gray16.tif"
gdal_translate -q -srcwin 5 25 20 15 -b 3 -ot Int16 -scale 0 255 -32768 32767 "$rose" "$tmp/signed16.tif"
"$mksid3" --levels 2 --subblock 8 "$tmp/gray.tif" "$out/decode_gray.sid"
"$mksid3" --levels 3 --subblock 8 --color yiq --planes mixed --ll-share 0.3 "$tmp/rgb.tif" "$out/decode_yiq.sid"
"$mksid3" --levels 2 --subblock 16 --color yiqk --order subband --style 0 "$tmp/four.tif" "$out/decode_yiqk.sid"
"$mksid3" --levels 2 --subblock 8 --planes raw --style 3 --codes short "$tmp/gray16.tif" "$out/decode_gray16.sid"
"$mksid3" --levels 1 --subblock 32 --last-plane 26 --no-metadata "$tmp/signed16.tif" "$out/decode_cut.sid"
