// The system calls a forked child makes between marks of its own, counted through ptrace by the
// parent: a measure of work that does not move with the machine's load or the file system's speed.
// Left out: the memory management the sanitizers' allocators make (mmap, munmap, mprotect,
// madvise, brk, mremap) and futex, so that a bound holds in every build.
#ifndef VELL_TESTS_SUPPORT_SYSCALLCOUNT_H
#define VELL_TESTS_SUPPORT_SYSCALLCOUNT_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VellTest {

// The counted calls of one span: how many of each system call number.
struct SyscallTally {
    std::map<long, long> calls;

    long total() const
    {
        long sum = 0;
        for (auto const& c : calls)
            sum += c.second;
        return sum;
    }
};

struct SyscallTrace {
    std::string refused;            // why the child could not be traced; empty when it was
    std::string failed;             // why the trace did not end: the child outlived the deadline
    int exitCode = -1;              // the body's, 91 when it threw, -1 when the child did not end normally
    std::vector<SyscallTally> spans; // in the order the child marked them
};

namespace SyscallCountDetail {

// The marker: getppid, which ignores its arguments, given ones no other caller gives.
constexpr long kMark = 0x5e11ca11;

inline bool leftOut(long nr)
{
    switch (nr) {
    case SYS_mmap:
    case SYS_munmap:
    case SYS_mprotect:
    case SYS_madvise:
    case SYS_brk:
    case SYS_mremap:
    case SYS_futex:
        return true;
    default:
        return false;
    }
}

// Follows the traced child `pid` until it ends, counting the calls of each span it marks.
inline void followChild(pid_t pid, SyscallTrace& trace)
{
    auto const stop = [&](std::string const& why) {
        trace.refused = why;
        ::kill(pid, SIGKILL);
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
    };
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return stop(std::string("waitpid: ") + std::strerror(errno));
    if (WIFEXITED(status)) {
        int const code = WEXITSTATUS(status);
        trace.refused = code > 100 ? std::string("ptrace(PTRACE_TRACEME): ") + std::strerror(code - 100)
                                   : "the child ended before it was traced";
        return;
    }
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP)
        return stop("the child did not stop to be traced");
    // EXITKILL: a test killed meanwhile leaves no stopped child behind.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        return stop(std::string("ptrace(PTRACE_SETOPTIONS): ") + std::strerror(errno));

    bool open = false;
    int pending = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pending) != 0)
            return stop(std::string("ptrace(PTRACE_SYSCALL): ") + std::strerror(errno));
        pending = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return stop(std::string("waitpid: ") + std::strerror(errno));
        if (WIFEXITED(status)) {
            trace.exitCode = WEXITSTATUS(status);
            return;
        }
        if (WIFSIGNALED(status))
            return;
        if (!WIFSTOPPED(status))
            continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pending = WSTOPSIG(status); // the child's own signal, handed on
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
            return stop(std::string("ptrace(PTRACE_GET_SYSCALL_INFO): ") + std::strerror(errno));
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        long const nr = static_cast<long>(info.entry.nr);
        if (nr == SYS_getppid && info.entry.args[0] == kMark && info.entry.args[1] == kMark) {
            open = !open;
            if (open)
                trace.spans.emplace_back();
        } else if (open && !leftOut(nr)) {
            ++trace.spans.back().calls[nr];
        }
    }
}

// Waits for the process of `pidfd` to end until `deadline` has passed, then kills it. True when it
// had to kill. A pidfd names its process even once reaped, so a kill that comes late reaches no
// process that has taken the pid since.
inline bool killPastDeadline(int pidfd, std::chrono::seconds deadline)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    pollfd ended{pidfd, POLLIN, 0};
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        int const ready = ::poll(&ended, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0)
            return false;
        if (ready == 0 && left.count() <= 0)
            break;
        if (ready < 0 && errno != EINTR)
            return false; // no way to watch: no guard, as without one
    }
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    return true;
}

} // namespace SyscallCountDetail

// In the traced child: opens a counted span, or closes the open one.
inline void markSyscallSpan() { ::syscall(SYS_getppid, SyscallCountDetail::kMark, SyscallCountDetail::kMark); }

// Long past any count's need: a guard against a child that blocks, which would otherwise hang the
// test until CTest's own timeout.
constexpr std::chrono::seconds kSyscallTraceDeadline{120};

// Runs `body` in a forked child traced by this process, which counts the system calls the child
// makes in each span it marks. The child's other threads are not followed. A child still running
// at `deadline` is killed by a watchdog thread, and the trace fails.
inline SyscallTrace traceSystemCalls(std::function<int()> const& body,
                                     std::chrono::seconds deadline = kSyscallTraceDeadline)
{
    SyscallTrace trace;
    pid_t const pid = ::fork();
    if (pid < 0) {
        trace.refused = std::string("fork: ") + std::strerror(errno);
        return trace;
    }
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(100 + errno); // told to the parent through the exit code
        ::raise(SIGSTOP);
        int code = 91;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }

    // By the system call: glibc 2.36's header leaves its functions without C linkage.
    int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        trace.refused = std::string("pidfd_open: ") + std::strerror(errno);
        ::kill(pid, SIGKILL);
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        return trace;
    }
    // Every way out of followChild leaves the child ended, so the watchdog is back by then or at
    // the deadline.
    bool killed = false;
    std::thread watchdog([&] { killed = SyscallCountDetail::killPastDeadline(pidfd, deadline); });
    SyscallCountDetail::followChild(pid, trace);
    watchdog.join();
    ::close(pidfd);
    if (killed) {
        trace.refused.clear(); // a call that failed on the killed child says nothing of tracing
        trace.failed = "the child did not end within " + std::to_string(deadline.count()) + " s";
    }
    return trace;
}

// Prints one line of a count for the CI log, which shows a passing test's output only through
// these lines: scripts/build-and-test.sh finds them in CTest's log by their start.
inline void printSyscallLine(std::string const& line)
{
    std::printf("[ syscalls ] %s\n", line.c_str());
    std::fflush(stdout);
}

// The name of a system call the file and process code of the library may make, else its number.
inline std::string syscallName(long nr)
{
#define VELL_SYSCALL_NAME(name)                                                                        \
    case SYS_##name:                                                                                   \
        return #name;
    switch (nr) {
        VELL_SYSCALL_NAME(read)
        VELL_SYSCALL_NAME(write)
        VELL_SYSCALL_NAME(pread64)
        VELL_SYSCALL_NAME(pwrite64)
        VELL_SYSCALL_NAME(readv)
        VELL_SYSCALL_NAME(writev)
        VELL_SYSCALL_NAME(openat)
        VELL_SYSCALL_NAME(close)
        VELL_SYSCALL_NAME(lseek)
        VELL_SYSCALL_NAME(fstat)
        VELL_SYSCALL_NAME(newfstatat)
        VELL_SYSCALL_NAME(statx)
        VELL_SYSCALL_NAME(statfs)
        VELL_SYSCALL_NAME(fstatfs)
        VELL_SYSCALL_NAME(faccessat)
        VELL_SYSCALL_NAME(readlinkat)
        VELL_SYSCALL_NAME(getdents64)
        VELL_SYSCALL_NAME(mkdirat)
        VELL_SYSCALL_NAME(unlinkat)
        VELL_SYSCALL_NAME(renameat)
        VELL_SYSCALL_NAME(renameat2)
        VELL_SYSCALL_NAME(linkat)
        VELL_SYSCALL_NAME(symlinkat)
        VELL_SYSCALL_NAME(fchmod)
        VELL_SYSCALL_NAME(fchmodat)
        VELL_SYSCALL_NAME(fchown)
        VELL_SYSCALL_NAME(fchownat)
        VELL_SYSCALL_NAME(ftruncate)
        VELL_SYSCALL_NAME(fallocate)
        VELL_SYSCALL_NAME(fsync)
        VELL_SYSCALL_NAME(fdatasync)
        VELL_SYSCALL_NAME(fcntl)
        VELL_SYSCALL_NAME(ioctl)
        VELL_SYSCALL_NAME(dup)
        VELL_SYSCALL_NAME(dup3)
        VELL_SYSCALL_NAME(pipe2)
        VELL_SYSCALL_NAME(flock)
        VELL_SYSCALL_NAME(fgetxattr)
        VELL_SYSCALL_NAME(fsetxattr)
        VELL_SYSCALL_NAME(flistxattr)
        VELL_SYSCALL_NAME(fremovexattr)
        VELL_SYSCALL_NAME(getxattr)
        VELL_SYSCALL_NAME(lgetxattr)
        VELL_SYSCALL_NAME(listxattr)
        VELL_SYSCALL_NAME(llistxattr)
        VELL_SYSCALL_NAME(umask)
        VELL_SYSCALL_NAME(getcwd)
        VELL_SYSCALL_NAME(getpid)
        VELL_SYSCALL_NAME(gettid)
        VELL_SYSCALL_NAME(getuid)
        VELL_SYSCALL_NAME(geteuid)
        VELL_SYSCALL_NAME(getgid)
        VELL_SYSCALL_NAME(getegid)
        VELL_SYSCALL_NAME(getrandom)
        VELL_SYSCALL_NAME(clock_gettime)
        VELL_SYSCALL_NAME(gettimeofday)
        VELL_SYSCALL_NAME(sched_yield)
        VELL_SYSCALL_NAME(rt_sigaction)
        VELL_SYSCALL_NAME(rt_sigprocmask)
        VELL_SYSCALL_NAME(sigaltstack)
        VELL_SYSCALL_NAME(prctl)
        VELL_SYSCALL_NAME(getrlimit)
        VELL_SYSCALL_NAME(prlimit64)
#ifdef SYS_open // the older calls of x86-64, which newer ports do not have
        VELL_SYSCALL_NAME(open)
        VELL_SYSCALL_NAME(stat)
        VELL_SYSCALL_NAME(lstat)
        VELL_SYSCALL_NAME(access)
        VELL_SYSCALL_NAME(readlink)
        VELL_SYSCALL_NAME(mkdir)
        VELL_SYSCALL_NAME(rmdir)
        VELL_SYSCALL_NAME(unlink)
        VELL_SYSCALL_NAME(rename)
        VELL_SYSCALL_NAME(link)
        VELL_SYSCALL_NAME(symlink)
        VELL_SYSCALL_NAME(chmod)
        VELL_SYSCALL_NAME(getdents)
        VELL_SYSCALL_NAME(pipe)
        VELL_SYSCALL_NAME(dup2)
#endif
    default:
        return "#" + std::to_string(nr);
    }
#undef VELL_SYSCALL_NAME
}

// "name count, ..." for each call counted more often in `more` than in `fewer`, with the count
// more; "-" when none.
inline std::string syscallsAdded(SyscallTally const& more, SyscallTally const& fewer)
{
    std::string added;
    for (auto const& c : more.calls) {
        auto const other = fewer.calls.find(c.first);
        long const extra = c.second - (other == fewer.calls.end() ? 0 : other->second);
        if (extra > 0)
            added += (added.empty() ? "" : ", ") + syscallName(c.first) + " " + std::to_string(extra);
    }
    return added.empty() ? "-" : added;
}

// "name count, ..." for every call of a span.
inline std::string syscallList(SyscallTally const& tally) { return syscallsAdded(tally, SyscallTally()); }

} // namespace VellTest

#endif
