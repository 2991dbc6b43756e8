// Which file a descriptor or a name holds: the one comparison by which every file of the writer's
// is known, by its handle where the system gives one, else by its device, inode and birth time.
#include "VellFormats/Output/WriterOutput.h"

#include "VellFormats/Output/WriterOutputParts.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace WriterOutput {

namespace {

// A look's device, inode, birth time and mount's lasting id, where it has them.
constexpr unsigned int kNodeLook = STATX_BASIC_STATS | STATX_BTIME | kUniqueMount;

// name_to_handle_at's flag for the mount's lasting id (Linux 6.12 on), which older headers lack.
constexpr int kHandleUniqueMount = 0x001;

// Whether the kernel refused that flag: it is not asked again.
std::atomic<bool> gUniqueMountRefused{false};

bool sameTime(struct timespec const& a, struct timespec const& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two identities' handles, both had, are one.
bool equalHandles(FileIdentity const& one, FileIdentity const& other)
{
    auto const* const a = reinterpret_cast<file_handle const*>(one.handle);
    auto const* const b = reinterpret_cast<file_handle const*>(other.handle);
    return a->handle_type == b->handle_type && a->handle_bytes == b->handle_bytes &&
           std::memcmp(a->f_handle, b->f_handle, a->handle_bytes) == 0;
}

// A descriptor (an empty path) or a name, its links not followed.
struct Where {
    int fd;
    char const* path;
};

int lookAt(Where where, struct statx& status)
{
    return ::statx(where.fd, where.path, where.path[0] == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW, kNodeLook,
                   &status);
}

// Whether `a` and `b` hold one file: 1 they do, 0 they do not, -1 (errno set) where a look fails.
// `looked`, where given, is told the look at `b` where they do; `mount`, the lasting id of the
// mount of `a`'s file where a look had it, else 0. Two calls where the handles tell, as two looks
// at their devices and inodes cost; those looks where they do not.
int oneFile(Where a, Where b, struct statx* looked, unsigned long long* mount)
{
    FileIdentity first;
    FileIdentity second;
    struct statx ownLook {};
    struct statx& seen = looked != nullptr ? *looked : ownLook;
    if (mount != nullptr)
        *mount = 0;
    if (first.takeHandle(a.fd, a.path) && second.takeHandle(b.fd, b.path) && first.handlesTell(second)) {
        if (mount != nullptr)
            *mount = first.lastingMount();
        if (!first.same(second))
            return 0;
        return looked == nullptr || lookAt(b, seen) == 0 ? 1 : -1;
    }
    struct statx other {};
    if (lookAt(b, seen) != 0 || lookAt(a, other) != 0)
        return -1;
    if (mount != nullptr && (other.stx_mask & kUniqueMount) != 0)
        *mount = other.stx_mnt_id;
    first.takeNode(other);
    second.takeNode(seen);
    return first.same(second) ? 1 : 0;
}

} // namespace

bool FileIdentity::takeHandle(int fd, char const* path)
{
    auto* const head = reinterpret_cast<file_handle*>(handle);
    int const flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
    // The mount's lasting id where the kernel gives it with the handle, in the same call.
    if (!gUniqueMountRefused.load(std::memory_order_relaxed)) {
        head->handle_bytes = MAX_HANDLE_SZ;
        std::uint64_t lasting = 0;
        hasHandle = ::name_to_handle_at(fd, path, head, reinterpret_cast<int*>(&lasting), flags | kHandleUniqueMount) == 0;
        mountLasts = hasHandle;
        mount = hasHandle ? lasting : 0;
        if (hasHandle || errno != EINVAL)
            return hasHandle;
        gUniqueMountRefused.store(true, std::memory_order_relaxed);
    }
    // Any failure (a sandbox's refusal, a file system that gives none) leaves the node to tell.
    head->handle_bytes = MAX_HANDLE_SZ;
    int now = -1;
    hasHandle = ::name_to_handle_at(fd, path, head, &now, flags) == 0;
    mountLasts = false;
    mount = hasHandle ? static_cast<unsigned int>(now) : 0;
    return hasHandle;
}

void FileIdentity::takeNode(struct statx const& status)
{
    hasNode = true;
    device = makedev(status.stx_dev_major, status.stx_dev_minor);
    inode = status.stx_ino;
    hasBirth = (status.stx_mask & STATX_BTIME) != 0;
    born.tv_sec = hasBirth ? status.stx_btime.tv_sec : 0;
    born.tv_nsec = hasBirth ? status.stx_btime.tv_nsec : 0;
}

void FileIdentity::takeNode(struct stat const& status)
{
    hasNode = true;
    device = status.st_dev;
    inode = status.st_ino;
    hasBirth = false;
}

bool FileIdentity::handlesTell(FileIdentity const& other) const
{
    // One handle is one file only within one file system: through another mount (a folder bound
    // over itself) the nodes tell.
    return hasHandle && other.hasHandle && (mount == other.mount || !equalHandles(*this, other));
}

bool FileIdentity::same(FileIdentity const& other) const
{
    if (handlesTell(other))
        return mount == other.mount && equalHandles(*this, other);
    return hasNode && other.hasNode && device == other.device && inode == other.inode &&
           (!hasBirth || !other.hasBirth || sameTime(born, other.born));
}

int holdsFile(std::string const& name, int fd, struct statx* named, unsigned long long* mount)
{
    return oneFile(Where{fd, ""}, Where{AT_FDCWD, name.c_str()}, named, mount);
}

bool holdOneFile(int a, int b) { return oneFile(Where{a, ""}, Where{b, ""}, nullptr, nullptr) == 1; }

} // namespace WriterOutput
