// A real seccomp filter, as container managers install one, that answers one system call with an
// error of its choosing: for a forked child only, as it cannot be taken back.
#ifndef VELL_TESTS_REFUSEDSYSTEMCALL_H
#define VELL_TESTS_REFUSEDSYSTEMCALL_H

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace VellTest {

#if defined(__x86_64__)
constexpr unsigned int kFilteredArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned int kFilteredArchitecture = AUDIT_ARCH_AARCH64;
#endif

// Has every thread of the process answer system call `number` with `error` from now on, every other
// call of this architecture let through (another architecture's calls are refused EPERM, as a
// container's filter refuses them). False, errno set, where the kernel takes no filter.
inline bool refuseSystemCall(long number, int error)
{
#ifdef __x86_64__
    // The x32 ABI shares the architecture and marks its calls with a high bit.
    constexpr unsigned int kX32 = 0x40000000U;
#else
    constexpr unsigned int kX32 = 0;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFilteredArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(number), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(number) | kX32, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned int>(error) & SECCOMP_RET_DATA)),
    };
    sock_fprog const program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only once it can gain no privileges.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

} // namespace VellTest

#endif
