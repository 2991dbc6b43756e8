// Runs a piece of a test in a child process whose files cannot grow past a limit.
#ifndef VELL_TESTS_FILESIZELIMIT_H
#define VELL_TESTS_FILESIZELIMIT_H

#include "ChildExit.h"

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace VellTest {

// Runs `body` in a child process whose files cannot grow beyond `limit` bytes: with SIGXFSZ
// ignored, writes past it fail with EFBIG. Answers the child's exit code: body's result, 91 when
// it threw, -1 when the child did not end normally.
inline int withFileSizeLimit(rlim_t limit, std::function<int()> const& body)
{
    return exitCodeInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit const r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        return body();
    });
}

} // namespace VellTest

#endif
