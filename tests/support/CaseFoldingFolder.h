// A folder on a file system that folds letter case (exFAT, mounted through FUSE), made with Debian's tools.
#ifndef VELL_TESTS_CASEFOLDINGFOLDER_H
#define VELL_TESTS_CASEFOLDINGFOLDER_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace VellTest {

// A 16 MiB exFAT file system on a loop device of its own, mounted by exfat-fuse on "<under>/folded"
// while the object stands (its image and the tools' output are kept in `under` too). The loop device
// is the first free one as it is taken (losetup -f), never a fixed one, so that programs running at
// once never share one. Needs root, /dev/fuse, a loop device, losetup, mkfs.exfat and
// mount.exfat-fuse: mounted() tells whether it stands and folds case, reason() why not (the
// missing piece, or the tool that failed, its exit status and what it printed). Whatever was done
// is undone when it goes, or as soon as a later step fails.
class CaseFoldingFolder {
public:
    explicit CaseFoldingFolder(std::string const& under)
        : mUnder(under), mImage(under + "/exfat.img"), mPath(under + "/folded")
    {
        mMounted = make();
        if (!mMounted)
            takeDown();
    }
    ~CaseFoldingFolder() { takeDown(); }
    CaseFoldingFolder(CaseFoldingFolder const&) = delete;
    CaseFoldingFolder& operator=(CaseFoldingFolder const&) = delete;

    bool mounted() const { return mMounted; }
    std::string const& reason() const { return mReason; }
    std::string const& path() const { return mPath; }

private:
    bool make()
    {
        if (::geteuid() != 0)
            return refused("not root: mounting a file system needs root");
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return refused(std::string("no /dev/fuse: ") + std::strerror(errno));
        if (::access("/dev/loop-control", F_OK) != 0)
            return refused(std::string("no loop device: /dev/loop-control: ") + std::strerror(errno));
        std::string losetup, mkfs, mount;
        if (!tool("losetup", "mount", losetup) || !tool("mkfs.exfat", "exfatprogs", mkfs) ||
            !tool("mount.exfat-fuse", "exfat-fuse", mount))
            return false;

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
        mFuse = true;
        return foldsCase();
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

    void takeDown()
    {
        std::string ignored;
        // Lazily when busy, so that a descriptor a failed test left open cannot keep it.
        if (mFuse && ::umount2(mPath.c_str(), 0) != 0)
            ::umount2(mPath.c_str(), MNT_DETACH);
        mFuse = false;
        mMounted = false;
        // The device is let go as soon as exfat-fuse closes it, should it still hold it.
        if (!mDevice.empty()) {
            std::string losetup;
            if (tool("losetup", "mount", losetup))
                run({losetup, "-d", mDevice}, ignored);
            mDevice.clear();
        }
    }

    bool refused(std::string reason)
    {
        if (mReason.empty())
            mReason = std::move(reason);
        return false;
    }

    // The path of `name` on PATH or in the folders root's tools are in.
    bool tool(char const* name, char const* package, std::string& path)
    {
        char const* const variable = std::getenv("PATH");
        std::string folders = std::string(variable != nullptr ? variable : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= folders.size()) {
            std::size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            std::string const candidate = folders.substr(start, end - start) + "/" + name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
                path = candidate;
                return true;
            }
            start = end + 1;
        }
        return refused(std::string(name) + " is not installed (Debian's " + package + ")");
    }

    // Runs `command`, its output and errors into a file of `under` (not a pipe: exfat-fuse leaves a
    // daemon behind); true when it exits with 0, `output` what it printed.
    bool run(std::vector<std::string> const& command, std::string& output)
    {
        std::string const log = mUnder + "/tool.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> arguments;
        for (std::string const& argument : command)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        pid_t child = 0;
        int const spawned = ::posix_spawn(&child, command[0].c_str(), &actions, nullptr, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        std::string line;
        for (std::string const& argument : command)
            line += (line.empty() ? "" : " ") + argument;
        if (spawned != 0)
            return refused("cannot run " + line + ": " + std::strerror(spawned));
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        std::ifstream in(log, std::ios::binary);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ::unlink(log.c_str());
        while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
            output.pop_back();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return true;
        std::string const how = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                                  : "was ended by signal " + std::to_string(WTERMSIG(status));
        return refused(line + " " + how + ": " + output);
    }

    std::string mUnder;
    std::string mImage;
    std::string mPath;
    std::string mDevice;
    bool mFuse = false;
    bool mMounted = false;
    std::string mReason;
};

} // namespace VellTest

#endif
