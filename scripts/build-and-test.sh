#!/usr/bin/env bash
# Builds the test suites (Debug, -O1) in the build directory given and runs every test.
# Usage: build-and-test.sh <build dir> [CMake options] [-- ctest options]
set -euo pipefail
cd "$(dirname "$0")/.."

build="$1"
shift
cmake_options=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  cmake_options+=("$1")
  shift
done
[ "$#" -eq 0 ] || shift

# One job more than there are cores, as tests and compilers wait on the disk and on processes of
# their own, but at most three (the machine may be shared), unless VELL_JOBS says otherwise.
jobs="$(( $(nproc) + 1 ))"
[ "$jobs" -le 3 ] || jobs=3
jobs="${VELL_JOBS:-$jobs}"
# Ninja, where installed, for a new build directory: it schedules the many small programs with less
# overhead than Make. A build directory keeps the generator it was made with.
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  cmake_options+=(-G Ninja)
fi
# A compiler cache, where one is installed, lets several checkouts share their objects.
if command -v ccache >/dev/null 2>&1; then
  cmake_options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Line tables only: the sanitizers' reports still name the library's files and lines (test programs
# carry none: cmake/VellWarnings.cmake), and the build is a third faster than with full debug
# information.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DVELL_BUILD_TESTS=ON "${cmake_options[@]}"
cmake --build "$build" -j"$jobs"
# Without ctest options, every test program runs once whole (label "suite"); with options (such as
# -L case -R <name>) the caller chooses.
[ "$#" -gt 0 ] || set -- -L suite
# CTest's log of this run, which holds every test's output, a passing test's too.
log="$build/Testing/Temporary/LastTest.log"
rm -f "$log"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$jobs" "$@" || status=$?
# The system-call counts, which a passing test would not show, and what a test that could not count
# says: a skip looks as a pass does.
if [ -f "$log" ]; then
  grep -h '^\[ syscalls \]' "$log" || true
fi
exit "$status"
