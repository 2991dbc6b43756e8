// The fuzz targets' own checks of what the library promises.
#ifndef VELL_TESTS_FUZZ_FUZZCHECK_H
#define VELL_TESTS_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

// Ends the run when `condition` fails, naming the check: the optimiser folds a target's calls to
// abort into one, so the fuzzer's stack trace alone cannot tell which check it was.
inline void check(bool condition, char const* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed at %s:%d\n", file, line);
    std::abort();
}

#endif
