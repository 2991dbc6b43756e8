// A folder on ext4 served through FUSE by fuse2fs, whose libfuse answers requests on several
// threads: there the release of a closed file, which the kernel sends once the close has returned,
// may be answered after a later request for its name.
#ifndef VELL_TESTS_FUSE2FSFOLDER_H
#define VELL_TESTS_FUSE2FSFOLDER_H

#include "FuseProgram.h"
#include "ScratchTmpfs.h"
#include "SystemTools.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace VellTest {

// A 64 MiB ext4 file system made in the image `folder`/ext4.img (mkfs.ext4; `folder` exists) and
// mounted by fuse2fs, in the foreground and with its default threads, on `folder`/ext4, made for it,
// while the object stands (FuseProgram). Mount only in a forked child with a mount namespace of its own
// (exitCodeWithOwnMounts): it refuses any other. Throws nothing: mounted() tells whether it stands,
// reason() why not.
class Fuse2fsFolder {
public:
    explicit Fuse2fsFolder(std::string const& folder) : mPath(folder + "/ext4")
    {
        mReason = missing();
        if (!mReason.empty())
            return;
        if (!inOwnMountNamespace()) {
            mReason = kNoMountHere;
            return;
        }
        std::string const image = folder + "/ext4.img";
        std::string output;
        mReason = runTool({toolPath("mkfs.ext4"), "-q", "-F", image, "64M"}, folder + "/mkfs.out", output);
        if (!mReason.empty())
            return;
        if (::mkdir(mPath.c_str(), 0755) != 0) {
            mReason = "cannot make the mount point " + mPath + ": " + std::strerror(errno);
            return;
        }
        mProgram.reset(new FuseProgram({toolPath("fuse2fs"), image, mPath, "-f"}, mPath));
        mReason = mProgram->reason();
    }

    bool mounted() const { return mProgram != nullptr && mProgram->mounted(); }
    std::string const& reason() const { return mReason; }
    // The mount point, which holds ext4's lost+found.
    std::string const& path() const { return mPath; }

    // What mounting one needs that this machine lacks ("" when nothing), to be asked before the
    // child is forked: root, /dev/fuse, mkfs.ext4 and fuse2fs.
    static std::string missing()
    {
        std::string const fuse = fuseMountMissing();
        if (!fuse.empty())
            return fuse;
        if (toolPath("mkfs.ext4").empty())
            return "mkfs.ext4 is not installed (Debian's e2fsprogs)";
        if (toolPath("fuse2fs").empty())
            return "fuse2fs is not installed (Debian's fuse2fs)";
        return std::string();
    }

private:
    std::string mPath;
    std::string mReason;
    std::unique_ptr<FuseProgram> mProgram;
};

} // namespace VellTest

#endif
