#!/usr/bin/env bash
# Builds the fuzz corpus replays in a RelWithDebInfo build (build-rel) and runs each, over its
# corpus as CTest runs it, under valgrind's memcheck with tests/fuzz/valgrind.supp; prints one line
# per replay and fails if memcheck reported an error in any. Logs go to build-rel/valgrind/.
#
# Usage: scripts/valgrind-replays.sh [-j jobs] [-n] [-- valgrind options]
#   -j  replays run at once (default 2, or VELL_JOBS)
#   -n  do not configure or build
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="build-rel"
jobs="${VELL_JOBS:-2}"
make=1
while getopts "j:n" opt; do
  case "$opt" in
    j) jobs="$OPTARG" ;;
    n) make=0 ;;
    *) sed -n '6,8p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" != "--" ] || shift

targets=$(sed -n 's/^vell_fuzz_target(\([a-z0-9_]*\) .*/\1_replay/p' tests/fuzz/CMakeLists.txt)
if [ "$make" = 1 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $targets
fi

logs="$root/$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
# One line per replay: its name and the command CTest runs.
ctest --test-dir "$build" -R '^fuzz/' -N -V | sed -n 's/^[0-9]*: Test command: //p' | tr -d '"' |
  while read -r program corpora; do
    echo "$(basename "$program" _replay) $program $corpora"
  done >"$logs/jobs"

export VALGRIND_OPTIONS="--error-exitcode=1 --track-origins=yes --suppressions=$root/tests/fuzz/valgrind.supp $*"
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 sh -c '
  name=$1; shift
  if valgrind $VALGRIND_OPTIONS --log-file="'"$logs"'/$name.log" "$@" >"'"$logs"'/$name.out" 2>&1; then
    echo "clean  $name"
  else
    echo "ERRORS $name (see '"$logs"'/$name.log)"
  fi' sh <"$logs/jobs" | sort -k2 | tee "$logs/summary"
! grep -q '^ERRORS' "$logs/summary"
