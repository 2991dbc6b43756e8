// A small tmpfs of a test's own, to meet a full file system or a full inode table for real.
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

// Mounts a tmpfs with `options` (such as "size=1m,nr_inodes=16") on `path`, made when missing,
// and takes it down when the object goes. Mounting needs root (or a mount namespace of one's
// own): mounted() tells whether it stands, reason() why not.
class ScratchTmpfs {
public:
    ScratchTmpfs(std::string path, std::string const& options) : mPath(std::move(path))
    {
        ::mkdir(mPath.c_str(), 0755);
        mMounted = ::mount("tmpfs", mPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mMounted)
            mReason = std::strerror(errno);
    }
    ~ScratchTmpfs()
    {
        // Lazily, so that a descriptor a failed test left open cannot keep it.
        if (mMounted)
            ::umount2(mPath.c_str(), MNT_DETACH);
    }
    ScratchTmpfs(ScratchTmpfs const&) = delete;
    ScratchTmpfs& operator=(ScratchTmpfs const&) = delete;

    bool mounted() const { return mMounted; }
    std::string const& reason() const { return mReason; }
    std::string const& path() const { return mPath; }
    std::string file(std::string const& name) const { return mPath + "/" + name; }

    // Takes all but `room` bytes of the free space with the file `name`; false when it cannot.
    bool fillSpace(std::string const& name, long long room) const
    {
        struct statvfs status {};
        if (::statvfs(mPath.c_str(), &status) != 0)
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
    std::string mPath;
    bool mMounted = false;
    std::string mReason;
};

} // namespace VellTest

#endif
