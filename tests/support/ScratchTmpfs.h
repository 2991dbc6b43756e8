// Mounts of a test's own, to meet a full file system, a full inode table or a mount point for real,
// made only in a forked child with a mount namespace of its own (PrivateMountChild.h,
// exitCodeWithOwnMounts), so that a test killed while one stands leaves none on the machine.
#ifndef VELL_TESTS_SCRATCHTMPFS_H
#define VELL_TESTS_SCRATCHTMPFS_H

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace VellTest {

// This process's mount namespace ("mnt:[<inode>]", the inode unique among namespaces that exist);
// "" when /proc does not tell it.
inline std::string mountNamespace()
{
    char link[64];
    ssize_t const length = ::readlink("/proc/self/ns/mnt", link, sizeof link);
    return length > 0 && static_cast<std::size_t>(length) < sizeof link ? std::string(link, std::size_t(length))
                                                                       : std::string();
}

// The namespace the program started in, read once before main; a forked child inherits the value.
inline std::string const kStartMountNamespace = mountNamespace();

// Whether this process has a mount namespace other than the program's at its start: only a child
// that took one of its own (or a child of that child, which shares it), whose mounts go with the
// namespace's last process however it ends. One readlink, and sound: the program holds its start's
// namespace, so no other namespace has its inode meanwhile.
inline bool inOwnMountNamespace()
{
    std::string const now = mountNamespace();
    return !now.empty() && !kStartMountNamespace.empty() && now != kStartMountNamespace;
}

// Why a mount is refused in the mount namespace the program started in.
constexpr char kNoMountHere[] =
    "no mount outside a mount namespace of the test's own (mount in a child made by exitCodeWithOwnMounts)";

// `source` mounted on `at` while the object stands (`type`, `flags` and `options` as mount(2)
// takes them), taken down when it goes. Mounting needs root, and is refused outright in the mount
// namespace the program started in (inOwnMountNamespace): mounted() tells whether it stands,
// reason() why not.
class ScratchMount {
public:
    ScratchMount(std::string const& source, std::string at, char const* type, unsigned long flags,
                 std::string const& options = std::string())
        : mPath(std::move(at))
    {
        if (!inOwnMountNamespace()) {
            mReason = kNoMountHere;
            return;
        }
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

// Copies the entries of `folder` but `skipped` into the folder `to`, made when missing (files by
// their bytes, a directory as an empty one): what a child's own mount held, for its parent to look
// at once the mount has gone with the child. False when any could not be copied.
inline bool copyFolderOut(std::string const& folder, std::string const& to,
                          std::vector<std::string> const& skipped = std::vector<std::string>())
{
    std::error_code failed;
    std::filesystem::create_directories(to, failed);
    bool copied = !failed;
    for (std::filesystem::directory_iterator entry(folder, failed), end; !failed && entry != end;
         entry.increment(failed)) {
        std::string const name = entry->path().filename().string();
        bool skip = false;
        for (std::string const& unwanted : skipped)
            skip = skip || name == unwanted;
        if (skip)
            continue;
        std::error_code one;
        if (entry->is_directory(one))
            std::filesystem::create_directory(to + "/" + name, one);
        else
            std::filesystem::copy_file(entry->path(), to + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing, one);
        copied = copied && !one;
    }
    return copied && !failed;
}

} // namespace VellTest

#endif
