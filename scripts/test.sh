#!/usr/bin/env bash
# Builds the test suites with AddressSanitizer and UndefinedBehaviorSanitizer and runs them all.
exec "$(dirname "$0")/build-and-test.sh" build-asan -DVELL_SANITIZE=ON -- "$@"
