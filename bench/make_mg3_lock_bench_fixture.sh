#!/usr/bin/env bash
# Makes the fixtures of the locked-file benchmark of bench/mg3_lock_bench: a 4096 x 4096 RGB image
# (ImageMagick's plasma fractal) coded losslessly by the test encoder (YIQ, 5 levels, subblocks
# of 64) twice, as it is and under an image lock with the password "bench" (old key records).
# Usage: bench/make_mg3_lock_bench_fixture.sh <mksid3> <output directory>
# Then: VELL_MG3_LOCK_BENCH_DIR=<dir> build-rel/bench/mg3_lock_bench --benchmark_filter=File
set -euo pipefail
mksid3="$1"
out="$2"
mkdir -p "$out"
convert-im6.q16 -size 4096x4096 -seed 7 plasma:fractal -depth 8 "$out/plasma4k.ppm"
gdal_translate -q -of GTiff "$out/plasma4k.ppm" "$out/plasma4k.tif"
options=(--color yiq --levels 5 --subblock 64)
"$mksid3" "${options[@]}" "$out/plasma4k.tif" "$out/plasma4k.sid"
"$mksid3" "${options[@]}" --lock image --password bench "$out/plasma4k.tif" "$out/plasma4k-locked.sid"
rm -f "$out/plasma4k.ppm" "$out/plasma4k.tif"
