#!/usr/bin/env bash
# Builds the libFuzzer targets over the wholly instrumented library (clang, build-fuzz) and runs each
# target named, or every one, for a while from its seed corpus, several at a time; then prints per
# target the runs, seconds and coverage, and fails if any target found a crash, a leak, a timeout
# or ran out of memory, or left files in its TMPDIR.
#
# Usage: scripts/fuzz.sh [-t seconds] [-j jobs] [-o dir] [-n] [target ...] [-- libFuzzer options]
#   -t  seconds each target runs (default 600)
#   -j  targets run at once (default: the build's job count, at most 3, or VELL_JOBS)
#   -o  where each target keeps its corpus of new inputs, log and findings
#       (default build-fuzz/fuzz-out; the corpora grow from run to run)
#   -n  do not build
# Targets are named as in tests/fuzz/CMakeLists.txt, with or without "_fuzz" (png, tiff_rows_fuzz).
# Each runs with TMPDIR and its working directory set to a fresh empty directory, which must be
# empty again when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

seconds=600
jobs="$(nproc)"
[ "$jobs" -le 3 ] || jobs=3
jobs="${VELL_JOBS:-$jobs}"
build=build-fuzz
out=""
make=1
while getopts "t:j:o:n" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    o) out="$OPTARG" ;;
    n) make=0 ;;
    *) sed -n '7,15p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
out="$(mkdir -p "${out:-$build/fuzz-out}" && cd "${out:-$build/fuzz-out}" && pwd)"

names=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  names+=("${1%_fuzz}_fuzz")
  shift
done
[ "$#" -eq 0 ] || shift
extra=("$@")

# Each target's seed corpora, as the fuzz CMakeLists.txt names them.
declare -A corpus
while read -r name folders; do
  corpus[$name]="$folders"
done < <(awk '/^vell_fuzz_target\(/ { sub(/\)$/, ""); sub(/^vell_fuzz_target\(/, ""); seeds = ""
           for (i = 3; i <= NF && $i != "SOURCES" && $i != "LIBS"; ++i) seeds = seeds " " $i
           print $1 seeds }' tests/fuzz/CMakeLists.txt)
if [ "${#names[@]}" -eq 0 ]; then
  mapfile -t names < <(printf '%s\n' "${!corpus[@]}" | sort)
fi
for name in "${names[@]}"; do
  [ -n "${corpus[$name]:-}" ] || { echo "fuzz: no target $name" >&2; exit 2; }
done

if [ "$make" -eq 1 ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # -O1 with line tables, as fuzzing builds usually are: fast enough, and every report names its line.
  CC=clang CXX=clang++ cmake -S . -B "$build" -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF \
    -DVELL_BUILD_EXAMPLES=OFF -DVELL_CHECK_HEADERS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"$jobs" --target "${names[@]}"
fi

# One target: its log, corpus and findings in $out/<target>/, its result line in result.
run() {
  local name="$1" dir="$out/$1"
  local tmp="$dir/tmp"
  rm -rf "$tmp" "$dir/result"
  mkdir -p "$dir/corpus" "$tmp"
  local options=(-max_total_time="$seconds" -timeout=60 -print_final_stats=1 -artifact_prefix="$dir/")
  case "$name" in
    xml_fuzz | zebxml_fuzz) options+=(-dict="$root/tests/fuzz/xml.dict") ;;
    # A tile the reader accepts may have OpenJPEG lay out up to 5 x 2^20 code-blocks and precinct
    # bands, about 2 GB, as large single-tile files need; a few hundred bytes of header can ask for
    # that, and ASan's quarantine and red zones come on top.
    jpeg2000_fuzz) options+=(-rss_limit_mb=4096) ;;
  esac
  local started status=0
  started=$(date +%s)
  local seeds=()
  for folder in ${corpus[$name]}; do seeds+=("$root/tests/fuzz/corpus/$folder"); done
  (cd "$tmp" && TMPDIR="$tmp" exec "$root/$build/tests/fuzz/$name" "${options[@]}" "${extra[@]}" \
     "$dir/corpus" "${seeds[@]}") >"$dir/log" 2>&1 || status=$?
  local took=$(($(date +%s) - started))

  local runs cov verdict
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2 || true)
  local left
  left=$(cd "$tmp" && find . -mindepth 1 -maxdepth 2 | head -5 | tr '\n' ' ')
  if [ "$status" -ne 0 ]; then
    local unit summary
    unit=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$dir/log" | tail -1)
    summary=$( (grep -m1 '^SUMMARY: ' "$dir/log" || true; grep -m1 -o 'fuzz check failed at .*' "$dir/log" || true) |
      sed 's/^SUMMARY: //' | paste -sd';' -)
    verdict="FOUND ${summary:-exit status $status}${unit:+ -> $unit}"
    [ -n "$unit" ] || grep -q 'INFO: Seed: ' "$dir/log" || verdict="FAILED to start (exit status $status)"
  elif [ -n "$left" ]; then
    verdict="LEFT FILES in TMPDIR: $left"
  else
    verdict="ok"
  fi
  rm -rf "$tmp"
  printf '%-22s %12s %6s %7s  %s\n' "$name" "${runs:-?}" "$took" "${cov:-?}" "$verdict" >"$dir/result"
}

echo "fuzz: ${#names[@]} targets, $seconds s each, $jobs at a time; logs, corpora and findings in $out"
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run "$name" &
  running=$((running + 1))
done
wait || true

failed=0
printf '%-22s %12s %6s %7s  %s\n' target runs secs cov result
for name in "${names[@]}"; do
  if [ -f "$out/$name/result" ]; then
    cat "$out/$name/result"
    grep -q ' ok$' "$out/$name/result" || failed=$((failed + 1))
  else
    printf '%-22s  no result (see %s)\n' "$name" "$out/$name/log"
    failed=$((failed + 1))
  fi
done
if [ "$failed" -gt 0 ]; then
  echo "fuzz: $failed of ${#names[@]} targets failed; their logs are $out/<target>/log"
  echo "fuzz: to run a finding again: TMPDIR=\$(mktemp -d) $build/tests/fuzz/<target> <file>"
  exit 1
fi
echo "fuzz: all ${#names[@]} targets ran clean"
