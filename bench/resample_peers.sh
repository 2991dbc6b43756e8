#!/usr/bin/env bash
# Times gdal_translate and vips reducing resample_bench's 8192 x 8192 structured image to a
# quarter (one thread each) and prints the PSNR of our quarters, which resample_bench writes
# with RESAMPLE_BENCH_DUMP, against theirs: as the tools run (they sample at the centres of 4 x 4
# cells, we at every fourth pixel), and with vips reduce (no box pre-shrink) on the image from
# (2, 2) on beside ours from (4, 4) on, which leaves half an input pixel between the two.
# The in-process checks of resample_bench print first.
# Needs gdal-bin, vips, bc and /usr/bin/python3 with numpy and osgeo.
# Run: bench/resample_peers.sh [path of resample_bench]
set -euo pipefail
bench=${1:-build-rel/bench/resample_bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

RESAMPLE_BENCH_DUMP=$dir "$bench" --benchmark_filter=NONE
vips rawload "$dir/structured.rgb" "$dir/structured.v" 8192 8192 3
vips tiffsave "$dir/structured.v" "$dir/structured.tif"
vips crop "$dir/structured.v" "$dir/from2.v" 2 2 8188 8188
rm "$dir/structured.rgb"

export GDAL_NUM_THREADS=1 VIPS_CONCURRENCY=1
seconds() { local start end; start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N); echo "$end - $start" | bc; }
compare() { # ours theirs side label seconds
    /usr/bin/python3 - "$@" <<'PY'
import sys
import numpy as np
from osgeo import gdal
ours_path, theirs_path, side, label, took = sys.argv[1:6]
side = int(side)
ours = np.fromfile(ours_path, dtype=np.uint8).reshape(side, side, 3).astype(float)
d = gdal.Open(theirs_path)
theirs = np.dstack([d.GetRasterBand(b + 1).ReadAsArray() for b in range(3)]).astype(float)
inner = (slice(2, -2), slice(2, -2))
psnr = 10 * np.log10(255 ** 2 / np.mean((ours[inner] - theirs[inner]) ** 2))
rate = f"{8192 * 8192 / 1e6 / float(took):8.1f} Mpx/s" if took != "-" else " " * 14
print(f"  {label:<34} {rate}  PSNR {psnr:.2f} dB")
PY
}

echo "8192 x 8192 RGB to 2048 x 2048 (input Mpx/s; PSNR of ours against theirs):"
# Our kernel code, the peer tool, the peer's kernel.
while read -r ours tool kernel; do
    out="$dir/$tool-$kernel.tif"
    if [ "$tool" = gdal ]; then
        took=$(seconds gdal_translate -q -outsize 25% 25% -r "$kernel" "$dir/structured.tif" "$out")
    else
        took=$(seconds vips resize "$dir/structured.tif" "$out" 0.25 --kernel "$kernel")
    fi
    compare "$dir/quarter-$ours.rgb" "$out" 2048 "$tool $kernel" "$took"
done <<'LIST'
1 gdal bilinear
2 gdal cubic
5 gdal lanczos
4 gdal cubicspline
1 vips linear
2 vips cubic
5 vips lanczos3
6 vips mitchell
LIST
took=$(seconds gdal_translate -q -outsize 25% 25% -r near "$dir/structured.tif" "$dir/near.tif")
echo "  gdal near                          $(echo "8192 * 8192 / 1000000 / $took" | bc -l | xargs printf '%8.1f') Mpx/s"

echo "The same places to within half an input pixel (vips reduce 4 4 --gap 0):"
for pair in "1 linear" "2 cubic" "5 lanczos3" "6 mitchell"; do
    set -- $pair
    vips reduce "$dir/from2.v" "$dir/reduced.tif" 4 4 --kernel "$2" --gap 0
    compare "$dir/aligned-$1.rgb" "$dir/reduced.tif" 2047 "vips reduce $2" -
done
