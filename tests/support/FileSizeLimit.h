// Runs a piece of a test in a child process whose files cannot grow past a limit.
#ifndef VELL_TESTS_FILESIZELIMIT_H
#define VELL_TESTS_FILESIZELIMIT_H

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VellTest {

// Runs `body` in a child process whose files cannot grow beyond `limit` bytes: with SIGXFSZ
// ignored, writes past it fail with EFBIG. Answers the child's exit code: body's result, 91 when
// it threw, -1 when the child did not end normally.
inline int withFileSizeLimit(rlim_t limit, std::function<int()> const& body)
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit const r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        int code = 90;
        try {
            code = body();
        } catch (...) {
            code = 91;
        }
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace VellTest

#endif
