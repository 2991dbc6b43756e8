// A folder on a file system that folds letter case (exFAT, mounted through FUSE), made with Debian's tools.
#ifndef VELL_TESTS_CASEFOLDINGFOLDER_H
#define VELL_TESTS_CASEFOLDINGFOLDER_H

#include "FuseProgram.h"
#include "SystemTools.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Code that runs between a fork and an exec: no sanitizer's hooks, which may wait for locks that a
// thread of the parent held as it forked.
#if defined(__GNUC__) || defined(__clang__)
#define VELL_TESTS_AFTER_FORK __attribute__((no_sanitize("address", "thread", "undefined")))
#else
#define VELL_TESTS_AFTER_FORK
#endif

namespace VellTest {

// A 16 MiB exFAT file system on a loop device of its own, mounted by exfat-fuse on path() while the
// object stands, in a folder of its own under the temporary directory (its image and the tools'
// output beside the mount point). The loop device is the first free one as it is taken (losetup -f),
// never a fixed one, so that programs running at once never share one. Needs root, /dev/fuse, a loop
// device, losetup, umount, mkfs.exfat and mount.exfat-fuse: mounted() tells whether it stands and
// folds case, reason() why not (the missing piece, or the tool that failed, its exit status and what
// it printed).
//
// Before anything is made, a guardian process starts that outlives this program: in a session of its
// own and no child of it (a time-out kills the process tree it finds by parent pid), its output on
// /dev/null and holding nothing else of the program's (a test runner waits for whoever holds the
// program's output). It watches the program through a pidfd, which the children a test forks cannot
// keep open as they would a pipe. When the program has ended, however it ended, or when told (the
// object goes, or a step failed), it unmounts the volume (lazily when busy), detaches its loop device,
// waits until exfat-fuse and the tools are gone and removes the folder. The destructor tells it and
// waits for it, 30 s at most, and says so on stderr when it gives up or something is left.
class CaseFoldingFolder {
public:
    CaseFoldingFolder() : mOwner(::getpid())
    {
        mMounted = make();
        if (!mMounted)
            takeDown();
    }
    ~CaseFoldingFolder()
    {
        // A forked child that leaves by exit() leaves the volume to its parent.
        if (::getpid() == mOwner)
            takeDown();
    }
    CaseFoldingFolder(CaseFoldingFolder const&) = delete;
    CaseFoldingFolder& operator=(CaseFoldingFolder const&) = delete;

    bool mounted() const { return mMounted; }
    std::string const& reason() const { return mReason; }
    // The mount point.
    std::string const& path() const { return mPath; }
    // The folder that holds the mount point and the image.
    std::string const& folder() const { return mFolder; }
    std::string const& image() const { return mImage; }
    // The loop device, once it is taken.
    std::string const& device() const { return mDevice; }

private:
    static constexpr int kTakeDownSeconds = 30;

    bool make()
    {
        std::string const fuse = fuseMountMissing();
        if (!fuse.empty())
            return refused(fuse);
        if (::access("/dev/loop-control", F_OK) != 0)
            return refused(std::string("no loop device: /dev/loop-control: ") + std::strerror(errno));
        std::string losetup, umount, mkfs, mount;
        if (!tool("losetup", "mount", losetup) || !tool("umount", "mount", umount) ||
            !tool("mkfs.exfat", "exfatprogs", mkfs) || !tool("mount.exfat-fuse", "exfat-fuse", mount))
            return false;
        nameFolder();
        // The folder is made once the guardian stands, so that it never outlives a killed program.
        if (!startGuardian(umount, losetup))
            return false;
        if (::mkdir(mFolder.c_str(), 0700) != 0) {
            int const error = errno;
            // Someone else's: the guardian must not remove it.
            if (error == EEXIST)
                dismissGuardian();
            return refused("cannot make the folder " + mFolder + ": " + std::strerror(error));
        }

        int const fd = ::open(mImage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool const sized = fd >= 0 && ::ftruncate(fd, 16 << 20) == 0;
        int const error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!sized)
            return refused("cannot make the file system's image " + mImage + ": " + std::strerror(error));

        std::string output;
        if (!run({losetup, "-f", "--show", mImage}, output))
            return false;
        if (output.compare(0, 9, "/dev/loop") != 0 || output.find('\n') != std::string::npos)
            return refused("losetup -f --show named no loop device: " + output);
        mDevice = output;
        if (!run({mkfs, mDevice}, output))
            return false;
        if (::mkdir(mPath.c_str(), 0755) != 0)
            return refused("cannot make the mount point " + mPath + ": " + std::strerror(errno));
        if (!run({mount, mDevice, mPath}, output))
            return false;
        return foldsCase();
    }

    // A new name in the temporary directory, its path without links, as /proc/self/mountinfo and
    // losetup give it back.
    void nameFolder()
    {
        std::error_code failed;
        std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
        if (failed)
            temporary = "/tmp";
        char* const real = ::realpath(temporary.c_str(), nullptr);
        if (real != nullptr)
            temporary = real;
        std::free(real);
        std::random_device random;
        char name[32];
        std::snprintf(name, sizeof name, "vell-exfat-%08x%08x", unsigned(random()), unsigned(random()));
        mFolder = (temporary / name).string();
        mImage = mFolder + "/exfat.img";
        mPath = mFolder + "/folded";
    }

    // Whether a file made under one spelling is found under another.
    bool foldsCase()
    {
        std::string const made = mPath + "/Fold.probe";
        int const fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return refused("cannot make a file in " + mPath + ": " + std::strerror(errno));
        ::close(fd);
        struct stat status {};
        bool const found = ::stat((mPath + "/FOLD.PROBE").c_str(), &status) == 0;
        if (::unlink(made.c_str()) != 0)
            return refused("cannot remove " + made + ": " + std::strerror(errno));
        return found || refused(mPath + " does not fold case: FOLD.PROBE is not Fold.probe");
    }

    // The guardian's clean-up, run by /bin/sh: $1 the folder, $2 and $3 the names of the mount point
    // and the image in it, $4 umount, $5 losetup. Its own arguments never name the mount point or the
    // image, so that it finds only others that do (the list of processes is taken before grep starts,
    // which names them): exfat-fuse, or a tool still making the volume (a kill does not reach them),
    // whose mount or device it takes down again as it ends. One that still serves a lazily unmounted
    // volume after 5 s is killed, so that its device is let go.
    static constexpr char const* kCleanUp = R"sh(
folder=$1 mnt=$1/$2 image=$1/$3 umount=$4 losetup=$5
devices() { "$losetup" -n -O NAME -j "$image"; }
users() {
  set -- /proc/[0-9]*/cmdline
  grep -lzxF -e "$mnt" -e "$image" "$@" | sed 's,^/proc/\([0-9]*\)/cmdline$,\1,'
}
i=0
while [ $i -lt 100 ]; do
  "$umount" "$mnt" || "$umount" -l "$mnt"
  for device in $(devices); do "$losetup" -d "$device"; done
  [ -z "$(devices)$(users)" ] && break
  [ $i = 50 ] && kill -9 $(users)
  sleep 0.1
  i=$((i + 1))
done
rm -rf --one-file-system -- "$folder"
)sh";

    // What the processes between fork and exec use, all made before the fork: they only make system
    // calls.
    struct Guard {
        int program = -1; // pidfd of this program
        int told = -1;    // socket the object tells the clean-up through
        int report = -1;  // pipe the guardian's pid comes back through
        int descriptors = 0;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
    };

    bool startGuardian(std::string const& umount, std::string const& losetup)
    {
        std::vector<std::string> const words{"/bin/sh", "-c",        kCleanUp, "sh",   mFolder,
                                             "folded",  "exfat.img", umount,   losetup};
        std::vector<char*> argv = argumentVector(words);
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* envp[] = {path, nullptr};
        rlimit limit{};
        bool const limited = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;

        Guard guard;
        guard.argv = argv.data();
        guard.envp = envp;
        guard.descriptors = limited ? int(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) : 1 << 20;
        // Opened while this program is known to live, before anything is made.
        guard.program = aboveStdio(int(::syscall(SYS_pidfd_open, ::getpid(), 0)));
        if (guard.program < 0)
            return refused(std::string("cannot watch this program (pidfd_open): ") + std::strerror(errno));
        int told[2] = {-1, -1};
        int report[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, told) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            int const error = errno;
            closeAll({guard.program, told[0], told[1]});
            return refused(std::string("cannot start the guardian: ") + std::strerror(error));
        }
        guard.told = aboveStdio(told[1]);
        guard.report = report[1];
        if (guard.told < 0) {
            int const error = errno;
            closeAll({guard.program, told[0], report[0], report[1]});
            return refused(std::string("cannot start the guardian: ") + std::strerror(error));
        }

        pid_t const middle = ::fork();
        if (middle == 0)
            startGuardianProcess(guard);
        std::string failure = middle < 0 ? std::string("fork: ") + std::strerror(errno) : "";
        closeAll({guard.program, guard.told, guard.report});
        pid_t guardian = 0;
        if (middle > 0) {
            // The middle process only forks and writes.
            int status = 0;
            while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
            }
            while (::read(report[0], &guardian, sizeof guardian) < 0 && errno == EINTR) {
            }
            if (guardian <= 0)
                failure = "the middle process could not fork";
        }
        ::close(report[0]);
        if (guardian > 0 && (mGuardian = int(::syscall(SYS_pidfd_open, guardian, 0))) < 0)
            failure = std::string("pidfd_open: ") + std::strerror(errno);
        if (mGuardian < 0) {
            // A guardian that was started cleans up as the socket closes.
            ::close(told[0]);
            return refused("cannot start the guardian: " + failure);
        }
        mTell = told[0];
        return true;
    }

    // Forks the guardian from a session of its own and tells its pid: the guardian is no child of
    // this program once the middle process has gone.
    [[noreturn]] VELL_TESTS_AFTER_FORK static void startGuardianProcess(Guard const& guard)
    {
        ::syscall(SYS_setsid);
        long const guardian = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (guardian == 0)
            keepGuard(guard);
        pid_t const pid = guardian > 0 ? pid_t(guardian) : 0;
        ::syscall(SYS_write, guard.report, &pid, sizeof pid);
        for (;;)
            ::syscall(SYS_exit_group, 0);
    }

    // Waits until this program has ended or the object tells it, then becomes the clean-up.
    [[noreturn]] VELL_TESTS_AFTER_FORK static void keepGuard(Guard const& guard)
    {
        int const null = int(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR));
        for (int fd = 0; fd < 3; ++fd)
            if (null >= 0 && null != fd)
                ::syscall(SYS_dup3, null, fd, 0);
        int const low = guard.program < guard.told ? guard.program : guard.told;
        int const high = guard.program < guard.told ? guard.told : guard.program;
        closeRange(3, low - 1, guard.descriptors);
        closeRange(low + 1, high - 1, guard.descriptors);
        closeRange(high + 1, INT_MAX, guard.descriptors);
        // Default dispositions (a zeroed kernel sigaction is SIG_DFL) and no signal blocked, which
        // the shell would otherwise inherit.
        unsigned long defaults[8] = {};
        for (int signal = 1; signal < 65; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::syscall(SYS_rt_sigaction, signal, defaults, nullptr, 8);
        unsigned long const none = 0;
        ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);

        pollfd watched[2] = {{guard.program, POLLIN, 0}, {guard.told, POLLIN, 0}};
        timespec const pause{0, 100 * 1000 * 1000};
        // A failed wait is tried again: cleaning up under a live program would take its volume away.
        while (::syscall(SYS_ppoll, watched, 2, nullptr, nullptr, 8) < 0)
            ::syscall(SYS_nanosleep, &pause, nullptr);
        ::syscall(SYS_execve, "/bin/sh", guard.argv, guard.envp);
        for (;;)
            ::syscall(SYS_exit_group, 127);
    }

    // Closes [first, last]; one by one below `descriptors` where the kernel cannot close a range.
    VELL_TESTS_AFTER_FORK static void closeRange(int first, int last, int descriptors)
    {
        if (first > last || ::syscall(SYS_close_range, unsigned(first), unsigned(last), 0) == 0)
            return;
        for (int fd = first; fd <= last && fd < descriptors; ++fd)
            ::syscall(SYS_close, fd);
    }

    // `fd` moved to 3 or above, so that the guardian's /dev/null on 0 to 2 never closes it.
    static int aboveStdio(int fd)
    {
        if (fd < 0 || fd > 2)
            return fd;
        int const moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int const error = errno;
        ::close(fd);
        errno = error;
        return moved;
    }

    static void closeAll(std::initializer_list<int> fds)
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }

    // Tells the guardian to clean up and waits until it has.
    void takeDown()
    {
        mMounted = false;
        if (mGuardian < 0)
            return;
        char const now = 1;
        // A guardian gone already cannot read it; no SIGPIPE for that.
        ::send(mTell, &now, 1, MSG_NOSIGNAL);
        ::close(mTell);
        mTell = -1;
        bool const ended = waitForGuardian();
        ::close(mGuardian);
        mGuardian = -1;
        if (!ended)
            std::fprintf(stderr, "CaseFoldingFolder: the clean-up of %s has not ended within %d s: left to it\n",
                         mFolder.c_str(), kTakeDownSeconds);
        else if (::access(mFolder.c_str(), F_OK) == 0)
            std::fprintf(stderr, "CaseFoldingFolder: the clean-up of %s has ended and left it\n", mFolder.c_str());
    }

    // Ends the guardian before it has done anything.
    void dismissGuardian()
    {
        ::syscall(SYS_pidfd_send_signal, mGuardian, SIGKILL, nullptr, 0);
        waitForGuardian();
        ::close(mGuardian);
        ::close(mTell);
        mGuardian = -1;
        mTell = -1;
    }

    bool waitForGuardian() const
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(kTakeDownSeconds);
        for (;;) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd guardian{mGuardian, POLLIN, 0};
            int const ready = ::poll(&guardian, 1, int(left));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    bool refused(std::string reason)
    {
        if (mReason.empty())
            mReason = std::move(reason);
        return false;
    }

    // The path of `name`, or the reason it is missing.
    bool tool(char const* name, char const* package, std::string& path)
    {
        path = toolPath(name);
        return !path.empty() || refused(std::string(name) + " is not installed (Debian's " + package + ")");
    }

    // Runs `command`, its output into a file of the folder (exfat-fuse leaves a daemon behind);
    // true when it exits with 0, `output` what it printed.
    bool run(std::vector<std::string> const& command, std::string& output)
    {
        std::string const failure = runTool(command, mFolder + "/tool.out", output);
        return failure.empty() || refused(failure);
    }

    pid_t mOwner;
    std::string mFolder;
    std::string mImage;
    std::string mPath;
    std::string mDevice;
    int mGuardian = -1; // pidfd of the guardian
    int mTell = -1;
    bool mMounted = false;
    std::string mReason;
};

} // namespace VellTest

#endif
