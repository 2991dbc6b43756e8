// Runs a piece of a test in a forked child process and answers how it exited.
#ifndef VELL_TESTS_CHILDEXIT_H
#define VELL_TESTS_CHILDEXIT_H

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace VellTest {

// The exit code of a forked child that runs `body`: body's result, 91 when it threw, -1 when the
// child did not end normally. The child leaves by _exit, running no destructor of the parent's.
inline int exitCodeInChild(std::function<int()> const& body)
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        int code = 91;
        try {
            code = body();
        } catch (...) {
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
