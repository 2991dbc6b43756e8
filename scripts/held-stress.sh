#!/usr/bin/env bash
# Runs the example host (examples/zeb_host) with 8 threads over a TIFF, PNG, JPEG, USGS DEM,
# JPEG 2000 and MrSID file through each cache strategy in turn (NoCache, FIFO, Memory), while
# another process changes the files every second, in each of two ways:
# - renamed: renames a fresh copy of one of two versions of each file (other pixels, same size)
#   over it. Every image the pool gives must read as one version throughout its life; reads that
#   the library refuses are counted, not failed.
# - chmod: toggles each file's mode between 0644 and 0640, which leaves its bytes and modification
#   time alone. Every read must give the file's pixels: a refusal fails, as a mismatch does.
# Fails on a mismatch, a failure or a sanitizer's report.
#
# Usage: held-stress.sh <build directory> [seconds per strategy (60)] [KeepImageFilesOpen (Never)]
#                       [changes (renamed,chmod)]
# The build directory is one with the tests and examples (an AddressSanitizer or ThreadSanitizer
# build); its zeb_host, zeb_provider, mksid3 and library are built first. Delay and direct load
# are on, so that images read their files long after they were opened.
set -euo pipefail

[ "$#" -ge 1 ] || { echo "usage: $0 <build directory> [seconds] [Never|Always|MultiResOnly] [renamed,chmod]" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
seconds="${2:-60}"
keep="${3:-Never}"
IFS=, read -r -a changes <<<"${4:-renamed,chmod}"
for change in "${changes[@]}"; do
  case "$change" in
    renamed|chmod) ;;
    *) echo "$0: unknown change $change (renamed, chmod)" >&2; exit 2 ;;
  esac
done

cmake --build "$build" -j"${VELL_JOBS:-3}" --target zeb_host zeb_provider mksid3 ZebVELLSession >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/held-stress.XXXXXX")"
changer=""
cleanup() {
  if [ -n "$changer" ]; then
    kill "$changer" 2>/dev/null || true
    wait "$changer" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Two versions of each file: the sample GeoTIFF enlarged past a million pixels (so that delay load
# applies), and the same with every sample inverted.
export GDAL_PAM_ENABLED=NO
mkdir -p "$work/files" "$work/swap" "$work/lib"
cd "$work/files"
gdal_translate -q -outsize 1280 1024 -r bilinear "$root/examples/data/sample-utm11.tif" source0.tif
gdal_translate -q -scale 0 255 255 0 source0.tif source1.tif
names=(image.tif image.png image.jpg image.dem image.jp2 image.sid)
for v in 0 1; do
  s="source$v.tif"
  gdal_translate -q -co TILED=YES -co BLOCKXSIZE=128 -co BLOCKYSIZE=128 "$s" "image.v$v.tif"
  gdal_translate -q -of PNG "$s" "image.v$v.png"
  gdal_translate -q -of JPEG -co QUALITY=90 "$s" "image.v$v.jpg"
  gdal_translate -q -of USGSDEM -b 1 -ot Int16 -outsize 400 300 "$s" "image.v$v.dem"
  gdal_translate -q -of JP2OpenJPEG -co QUALITY=25 -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 "$s" "image.v$v.jp2"
  "$build/tests/mksid3" "$s" "image.v$v.sid" >/dev/null
done
# Renamed over: each image with the versions it may have. Mode toggled: each is only itself.
versioned=()
plain=()
for name in "${names[@]}"; do
  extension="${name##*.}"
  versioned+=("$work/files/$name=$work/files/image.v0.$extension,$work/files/image.v1.$extension")
  plain+=("$work/files/$name")
done

cp "$build/libZebVELLSession.so" "$build/libZebPlatform.so" "$work/lib/"
echo "deadlock:libgdal.so" >"$work/tsan.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$work/tsan.supp"

# Every second each file in turn gets a fresh copy of its other version, renamed over it
# (renamed), or the other of two modes (chmod).
change_forever() {
  local turn=1 name
  while :; do
    sleep 1
    for name in "${names[@]}"; do
      if [ "$1" = renamed ]; then
        cp "image.v$turn.${name##*.}" ".$name.new"
        mv -f ".$name.new" "$name"
      elif [ "$turn" = 1 ]; then
        chmod 0640 "$name"
      else
        chmod 0644 "$name"
      fi
    done
    turn=$((1 - turn))
  done
}

status=0
for change in "${changes[@]}"; do
  for strategy in NoCache FIFO Memory; do
    case "$strategy" in
      FIFO) size=4 ;;     # images
      Memory) size=16 ;;  # MiB
      *) size=0 ;;
    esac
    cat >"$work/lib/ZebVELLConfiguration.xml" <<EOF
<VellSessionConfiguration>
  <ImageCacheStrategy>$strategy</ImageCacheStrategy>
  <ImageCacheSize>$size</ImageCacheSize>
  <ImageCacheTimeout>2</ImageCacheTimeout>
  <DelayLoadBehaviour>Enable</DelayLoadBehaviour>
  <DisableDirectLoad>false</DisableDirectLoad>
  <KeepImageFilesOpen>$keep</KeepImageFilesOpen>
  <SwapFileDirectories>$work/swap/</SwapFileDirectories>
</VellSessionConfiguration>
EOF
    for name in "${names[@]}"; do
      cp "image.v0.${name##*.}" "$name"
      chmod 0644 "$name"
    done
    if [ "$change" = renamed ]; then
      images=("${versioned[@]}")
    else
      images=("${plain[@]}")
    fi
    change_forever "$change" &
    changer=$!
    set +e
    env -u LD_LIBRARY_PATH "$build/examples/zeb_host" "$work/lib" "$build/examples/libzeb_provider.so" \
      --threads 8 "$seconds" "${images[@]}" >"$work/out.txt" 2>"$work/err.txt"
    code=$?
    set -e
    kill "$changer"
    wait "$changer" 2>/dev/null || true
    changer=""
    report="$(grep -c -E "Sanitizer|runtime error" "$work/err.txt" || true)"
    refused="$(sed -n 's/.* refused \([0-9]*\).*/\1/p' "$work/out.txt")"
    echo "$change, $strategy (keep $keep): $(cat "$work/out.txt") exit $code sanitizer reports $report"
    if [ "$code" -ne 0 ] || [ "$report" -ne 0 ] || { [ "$change" = chmod ] && [ "${refused:-1}" -ne 0 ]; }; then
      status=1
      head -n 60 "$work/err.txt" >&2
    fi
  done
done
exit "$status"
