// Preloaded into a copy of a test program: a read of /proc/<pid>/... of a process that VELL_ENDED_PIDS
// names (pids apart by commas) fails with ESRCH, as the kernel fails it once the process has ended
// after the file was opened, a moment no test could meet on purpose. Only system calls and getenv:
// it runs under whatever calls read, behind a sanitizer's runtime too.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The pid whose /proc file `fd` was opened on, by its path; 0 for any other file.
long procFileOwner(int fd)
{
    if (fd < 0)
        return 0;
    // "/proc/self/fd/<fd>", written without snprintf, which a signal handler's read must not reach.
    char link[32] = "/proc/self/fd/";
    char digits[16];
    int count = 0;
    for (unsigned value = unsigned(fd); count == 0 || value != 0; value /= 10)
        digits[count++] = char('0' + value % 10);
    std::size_t at = std::strlen(link);
    while (count > 0)
        link[at++] = digits[--count];
    link[at] = '\0';
    char path[64];
    long const length = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    if (std::strncmp(path, "/proc/", 6) != 0)
        return 0;
    char* end = nullptr;
    long const pid = std::strtol(path + 6, &end, 10);
    return end != path + 6 && *end == '/' ? pid : 0;
}

bool ended(long pid)
{
    char const* named = std::getenv("VELL_ENDED_PIDS");
    while (pid > 0 && named != nullptr && *named != '\0') {
        char* end = nullptr;
        if (std::strtol(named, &end, 10) == pid && end != named)
            return true;
        named = end == named ? named + 1 : end;
        if (*named == ',')
            ++named;
    }
    return false;
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count)
{
    if (ended(procFileOwner(fd))) {
        errno = ESRCH;
        return -1;
    }
    return ::syscall(SYS_read, fd, buffer, count);
}

// What a fortified build calls for read.
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t room)
{
    if (count > room)
        std::abort();
    return read(fd, buffer, count);
}

}
