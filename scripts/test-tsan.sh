#!/usr/bin/env bash
# Builds the test suites with ThreadSanitizer and runs them all.
#
# Every test runs, those that move files by POSIX asynchronous I/O too. glibc runs such transfers
# on helper threads it starts out of ThreadSanitizer's sight, and a helper that starts another
# one crashes the program; in this build each test program limits glibc to one helper that never
# retires (tests/defaults/SanitizerDefaults.cpp), which ThreadSanitizer survives.
# The library's sources compile each on its own here, as the README's first command compiles them:
# the other sanitizer build compiles them in batches, where a source may lean on what a neighbour
# includes or defines. So the headers are checked here: a source compiled alone checks the header
# it includes first, and the check compiles the others alone.
exec "$(dirname "$0")/build-and-test.sh" build-tsan -DVELL_SANITIZE_THREAD=ON -DVELL_UNITY_LIBRARY=OFF -- "$@"
