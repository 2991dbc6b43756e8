// Mounts of a test's own, to meet a full file system, a full inode table or a mount point for real.
#ifndef VELL_TESTS_SCRATCHTMPFS_H
#define VELL_TESTS_SCRATCHTMPFS_H

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace VellTest {

// `source` mounted on `at` while the object stands (`type`, `flags` and `options` as mount(2)
// takes them), taken down when it goes. Mounting needs root (or a mount namespace of one's own):
// mounted() tells whether it stands, reason() why not.
class ScratchMount {
public:
    ScratchMount(std::string const& source, std::string at, char const* type, unsigned long flags,
                 std::string const& options = std::string())
        : mPath(std::move(at))
    {
        mMounted = ::mount(source.c_str(), mPath.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) == 0;
        if (!mMounted)
            mReason = std::strerror(errno);
    }
    ~ScratchMount()
    {
        // Lazily, so that a descriptor a failed test left open cannot keep it.
        if (mMounted)
            ::umount2(mPath.c_str(), MNT_DETACH);
    }
    ScratchMount(ScratchMount const&) = delete;
    ScratchMount& operator=(ScratchMount const&) = delete;

    bool mounted() const { return mMounted; }
    std::string const& reason() const { return mReason; }
    std::string const& path() const { return mPath; }

private:
    std::string mPath;
    bool mMounted = false;
    std::string mReason;
};

// `source` bind-mounted over the file or directory `at`.
class BindMount : public ScratchMount {
public:
    BindMount(std::string const& source, std::string at) : ScratchMount(source, std::move(at), nullptr, MS_BIND) {}
};

// A tmpfs mounted with `options` (such as "size=1m,nr_inodes=16") on `path`, made when missing.
class ScratchTmpfs : public ScratchMount {
public:
    ScratchTmpfs(std::string path, std::string const& options)
        : ScratchMount("tmpfs", madeDirectory(std::move(path)), "tmpfs", MS_NOSUID | MS_NODEV, options)
    {
    }

    std::string file(std::string const& name) const { return path() + "/" + name; }

    // Takes all but `room` bytes of the free space with the file `name`; false when it cannot.
    bool fillSpace(std::string const& name, long long room) const
    {
        struct statvfs status {};
        if (::statvfs(path().c_str(), &status) != 0)
            return false;
        long long const free = static_cast<long long>(status.f_bavail) * static_cast<long long>(status.f_frsize);
        int const fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool const filled = free <= room || ::posix_fallocate(fd, 0, free - room) == 0;
        ::close(fd);
        return filled;
    }

    // Takes every free inode with empty files named `prefix`0, `prefix`1, ...; the count made.
    int fillInodes(std::string const& prefix) const
    {
        int made = 0;
        // A bound, should the options have been ignored.
        for (; made < 100000; ++made) {
            int const fd = ::open(file(prefix + std::to_string(made)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return made;
            ::close(fd);
        }
        return made;
    }

private:
    static std::string madeDirectory(std::string path)
    {
        ::mkdir(path.c_str(), 0755);
        return path;
    }
};

} // namespace VellTest

#endif
