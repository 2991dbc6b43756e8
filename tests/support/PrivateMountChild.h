// Runs a piece of a test in a forked child bounded in time, and one that mounts file systems in a
// mount namespace of its own, so that whatever it mounts goes with the child however it ends.
#ifndef VELL_TESTS_PRIVATEMOUNTCHILD_H
#define VELL_TESTS_PRIVATEMOUNTCHILD_H

#include "ChildExit.h"

#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace VellTest {

// What exitCodeWithOwnMounts answers when the child cannot have a mount namespace of its own
// (not root, or a system that refuses it).
constexpr int kNoOwnMounts = 76;

// exitCodeInChild, the child ended by SIGALRM (-1 answered) once `seconds` have passed.
inline int exitCodeInChildWithin(unsigned seconds, std::function<int()> const& body)
{
    return exitCodeInChild([&] {
        ::alarm(seconds);
        return body();
    });
}

// exitCodeInChildWithin, `body` run in a mount namespace of the child's own whose mounts reach no
// other process.
inline int exitCodeWithOwnMounts(unsigned seconds, std::function<int()> const& body)
{
    return exitCodeInChildWithin(seconds, [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kNoOwnMounts;
        return body();
    });
}

} // namespace VellTest

#endif
