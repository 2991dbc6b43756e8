// A folder shown by a FUSE file system's own program (rclone, bindfs, fuse2fs), for what the tests' own
// FUSE file system only imitates.
#ifndef VELL_TESTS_FUSEPROGRAM_H
#define VELL_TESTS_FUSEPROGRAM_H

#include "SystemTools.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace VellTest {

// What mounting any FUSE file system needs that this process lacks ("" when nothing): root and
// /dev/fuse.
inline std::string fuseMountMissing()
{
    if (::geteuid() != 0)
        return "not root: mounting a file system needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("no /dev/fuse: ") + std::strerror(errno);
    return std::string();
}

// Runs `command` (a program that mounts at `mountPoint` and serves it in the foreground), its
// output on /dev/null, until the object goes: then unmounts it and ends the program. The program is
// killed as the process that started it ends, however that ends. Mount only in a forked child with
// a mount namespace of its own (PrivateMountChild.h), so that the mount goes with it. Throws
// nothing: mounted() tells whether it stands, reason() why not.
class FuseProgram {
public:
    FuseProgram(std::vector<std::string> const& command, std::string mountPoint) : mMountPoint(std::move(mountPoint))
    {
        if (command.empty() || ::access(command.front().c_str(), X_OK) != 0) {
            mReason = (command.empty() ? std::string("no program") : command.front()) + " is not installed";
            return;
        }
        // Everything exec needs is made before the fork.
        std::vector<char*> const arguments = argumentVector(command);
        pid_t const parent = ::getpid();
        mProgram = ::fork();
        if (mProgram == 0) {
            int const quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || quiet < 0 ||
                ::dup2(quiet, 0) < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0)
                ::_exit(127);
            ::execv(arguments[0], arguments.data());
            ::_exit(127);
        }
        if (mProgram < 0) {
            mReason = "cannot start " + command.front() + ": " + std::strerror(errno);
            return;
        }
        // Mounted once the folder is a FUSE file system's; 200 looks at most.
        for (int look = 0; look < 200; ++look) {
            struct statfs status {};
            if (::statfs(mMountPoint.c_str(), &status) == 0 && status.f_type == FUSE_SUPER_MAGIC)
                return;
            int state = 0;
            if (::waitpid(mProgram, &state, WNOHANG) == mProgram) {
                mProgram = -1;
                mReason = command.front() + " ended without mounting " + mMountPoint;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        mReason = command.front() + " did not mount " + mMountPoint + " within 10 s";
        stop();
    }

    ~FuseProgram()
    {
        // A forked child does not own the program.
        if (::getpid() == mOwner)
            stop();
    }

    FuseProgram(FuseProgram const&) = delete;
    FuseProgram& operator=(FuseProgram const&) = delete;

    bool mounted() const { return mProgram > 0; }
    std::string const& reason() const { return mReason; }

private:
    void stop()
    {
        if (mProgram <= 0)
            return;
        // Lazily: a descriptor left open on it cannot keep it.
        ::umount2(mMountPoint.c_str(), MNT_DETACH);
        ::kill(mProgram, SIGKILL);
        while (::waitpid(mProgram, nullptr, 0) < 0 && errno == EINTR) {
        }
        mProgram = -1;
    }

    std::string const mMountPoint;
    pid_t const mOwner = ::getpid();
    pid_t mProgram = -1;
    std::string mReason;
};

} // namespace VellTest

#endif
