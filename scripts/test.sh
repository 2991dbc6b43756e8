#!/usr/bin/env bash
# Builds the test suites, the fuzz targets' corpus replays and the benchmark programs with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test and replay.
exec "$(dirname "$0")/build-and-test.sh" build-asan -DVELL_SANITIZE=ON -DVELL_BUILD_BENCH=ON -- "$@"
