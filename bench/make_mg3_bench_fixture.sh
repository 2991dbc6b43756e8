#!/usr/bin/env bash
# Makes the fixtures of bench/mg3_decode_bench: an 8192 x 8192 RGB image (ImageMagick's plasma
# fractal), coded losslessly as an MG3 file by the test encoder (YIQ, 5 levels, subblocks of 64)
# and as a JPEG 2000 codestream by opj_compress (its lossless default).
# Usage: bench/make_mg3_bench_fixture.sh <mksid3> <output directory>
# Then: VELL_MG3_BENCH_SID=<dir>/plasma8k.sid VELL_MG3_BENCH_J2K=<dir>/plasma8k.j2k build-rel/bench/mg3_decode_bench
set -euo pipefail
mksid3="$1"
out="$2"
mkdir -p "$out"
convert-im6.q16 -size 8192x8192 -seed 11 plasma:fractal -depth 8 "$out/plasma8k.ppm"
gdal_translate -q -of GTiff "$out/plasma8k.ppm" "$out/plasma8k.tif"
"$mksid3" --color yiq --levels 5 --subblock 64 "$out/plasma8k.tif" "$out/plasma8k.sid"
opj_compress -i "$out/plasma8k.ppm" -o "$out/plasma8k.j2k" > /dev/null
rm -f "$out/plasma8k.ppm" "$out/plasma8k.tif"
