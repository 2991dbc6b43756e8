#!/usr/bin/env bash
# Builds the test suites, the fuzz targets' corpus replays and the benchmark programs with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test and replay. The headers are
# checked by the ThreadSanitizer build, where the library's sources compile one by one.
exec "$(dirname "$0")/build-and-test.sh" build-asan -DVELL_SANITIZE=ON -DVELL_BUILD_BENCH=ON -DVELL_CHECK_HEADERS=OFF -- "$@"
