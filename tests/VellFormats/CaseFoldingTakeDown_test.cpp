// A folder that folds case is taken down however its program ends: by its object's destructor, and
// when the program is killed while it stands.
#include "CaseFoldingFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The pieces of a mounted folder that folds case.
struct Volume {
    std::string folder;
    std::string image;
    std::string device;
    std::string mountPoint;
};

Volume piecesOf(VellTest::CaseFoldingFolder const& volume)
{
    return {volume.folder(), volume.image(), volume.device(), volume.path()};
}

// A path as /proc/self/mountinfo writes it back: space, tab, newline and backslash as \ooo.
std::string unescaped(std::string const& field)
{
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            path += char(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// The names in `folder` that are `prefix` and a number (processes, loop devices).
std::vector<std::string> numberedEntries(char const* folder, char const* prefix)
{
    std::vector<std::string> names;
    std::size_t const length = std::strlen(prefix);
    for (std::string const& name : VellTest::directoryNames(folder))
        if (name.size() > length && name.compare(0, length, prefix) == 0 &&
            name.find_first_not_of("0123456789", length) == std::string::npos)
            names.push_back(name);
    return names;
}

// The command line in `cmdline`, a /proc/<pid>/cmdline, its arguments apart; none once the process
// has ended (any process listed may end before it is read).
std::vector<std::string> argumentsIn(std::string const& cmdline)
{
    std::vector<std::string> arguments;
    std::istringstream command(VellTest::readKernelFile(cmdline));
    for (std::string argument; std::getline(command, argument, '\0');)
        arguments.push_back(argument);
    return arguments;
}

std::vector<std::string> argumentsOf(std::string const& pid) { return argumentsIn("/proc/" + pid + "/cmdline"); }

// The parent named in `stat`, a /proc/<pid>/stat; 0 once the process has ended.
long parentIn(std::string const& stat)
{
    std::string const fields = VellTest::readKernelFile(stat);
    // The name in parentheses may hold spaces and parentheses itself.
    std::size_t const name = fields.rfind(')');
    std::istringstream after(name == std::string::npos ? std::string() : fields.substr(name + 1));
    std::string state;
    long parent = 0;
    return after >> state >> parent ? parent : 0;
}

std::string commandOf(std::string const& pid)
{
    std::string command;
    for (std::string const& argument : argumentsOf(pid))
        command += (command.empty() ? "" : " ") + argument;
    return command;
}

// What is still there of `volume`, a line for each piece; none once it is all gone.
std::vector<std::string> leftOf(Volume const& volume)
{
    std::vector<std::string> left;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        std::string const at = unescaped(field);
        if (at == volume.mountPoint || at.compare(0, volume.folder.size() + 1, volume.folder + "/") == 0)
            left.push_back("mounted: " + line);
    }
    for (std::string const& loop : numberedEntries("/sys/block", "loop")) {
        std::string backing = VellTest::readKernelFile("/sys/block/" + loop + "/loop/backing_file");
        if (!backing.empty() && backing.back() == '\n')
            backing.pop_back();
        if (backing == volume.image || backing == volume.image + " (deleted)")
            left.push_back("loop device /dev/" + loop + " on " + backing);
    }
    // exfat-fuse names the mount point among its arguments, losetup the image (a zombie has none).
    for (std::string const& pid : numberedEntries("/proc", "")) {
        for (std::string const& argument : argumentsOf(pid))
            if (argument == volume.mountPoint || argument == volume.image) {
                left.push_back("process " + pid + ": " + commandOf(pid));
                break;
            }
    }
    if (VellTest::exists(volume.image))
        left.push_back("the image " + volume.image);
    if (VellTest::exists(volume.folder))
        left.push_back("the folder " + volume.folder);
    return left;
}

std::string lines(std::vector<std::string> const& list)
{
    std::string text;
    for (std::string const& line : list)
        text += line + "\n";
    return text;
}

// What is left of `volume` once it has all gone or `seconds` have passed.
std::vector<std::string> leftAfter(Volume const& volume, int seconds)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> left = leftOf(volume);
    while (!left.empty() && std::chrono::steady_clock::now() < end) {
        ::usleep(50 * 1000);
        left = leftOf(volume);
    }
    return left;
}

// The destructor returns once the volume is gone, nothing left to go after it.
TEST(CaseFoldingTakeDown, NothingIsLeftWhenTheObjectGoes)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Volume pieces;
    {
        VellTest::CaseFoldingFolder volume;
        if (!volume.mounted())
            GTEST_SKIP() << "no folder that folds case: " << volume.reason();
        pieces = piecesOf(volume);
        // Its mount, loop device, exfat-fuse, image and folder, so that none goes unseen below.
        std::vector<std::string> const standing = leftOf(pieces);
        ASSERT_EQ(standing.size(), 5u) << lines(standing);
        std::ofstream(volume.path() + "/Kept.TXT") << "kept";
    }
    EXPECT_EQ(lines(leftOf(pieces)), "");
}

// A process that ends between the listing of /proc and the reading of its files is no failure. Its
// files are opened while it runs and opened again through /proc/self/fd once it has been reaped: the
// open succeeds, and the read fails (ESRCH) as it would for a process that ended after its open.
TEST(CaseFoldingTakeDown, AProcessThatEndsAsItIsReadIsNoFailure)
{
    pid_t const child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    std::string const process = "/proc/" + std::to_string(child);
    int const stat = ::open((process + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    int const cmdline = ::open((process + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(stat, 0) << std::strerror(errno);
    EXPECT_GE(cmdline, 0) << std::strerror(errno);
    std::string const statAgain = "/proc/self/fd/" + std::to_string(stat);
    std::string const cmdlineAgain = "/proc/self/fd/" + std::to_string(cmdline);
    // Read whole while it runs: a fork of this program, its command line this program's.
    EXPECT_EQ(parentIn(statAgain), long(::getpid()));
    EXPECT_EQ(argumentsIn(cmdlineAgain), argumentsIn("/proc/self/cmdline"));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    long parent = -1;
    std::vector<std::string> arguments{"not read"};
    EXPECT_NO_THROW(parent = parentIn(statAgain));
    EXPECT_NO_THROW(arguments = argumentsIn(cmdlineAgain));
    EXPECT_EQ(parent, 0);
    EXPECT_EQ(arguments, std::vector<std::string>());
    ::close(stat);
    ::close(cmdline);
}

// The processes whose parent is `pid`.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    for (std::string const& entry : numberedEntries("/proc", ""))
        if (parentIn("/proc/" + entry + "/stat") == pid)
            children.push_back(pid_t(std::atol(entry.c_str())));
    return children;
}

// Kills `pid` as CTest kills a test that runs out of time: stopped, so that it starts no more, every
// process it is the parent of killed so, then itself.
void killTree(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    for (pid_t const child : childrenOf(pid))
        killTree(child);
    ::kill(pid, SIGKILL);
}

// The program that holds a volume until it is killed (HeldCaseFoldingFolder.cpp, built as this one
// is), telling what it mounted in `report`; its output to a pipe as a test runner reads it. Killed
// at the latest as the object goes.
class HeldProgram {
public:
    HeldProgram(std::string const& report, bool forksChild)
    {
        std::string const program = VELL_HELD_CASE_FOLDING;
        std::vector<char*> arguments{const_cast<char*>(program.c_str()), const_cast<char*>(report.c_str())};
        if (forksChild)
            arguments.push_back(const_cast<char*>("fork"));
        arguments.push_back(nullptr);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, output[1], 2);
        if (::posix_spawn(&mPid, program.c_str(), &actions, nullptr, arguments.data(), environ) != 0)
            mPid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        mOutput = output[0];
        ::fcntl(mOutput, F_SETFL, O_NONBLOCK);
    }
    ~HeldProgram()
    {
        if (running())
            end(false);
        ::close(mOutput);
    }
    HeldProgram(HeldProgram const&) = delete;
    HeldProgram& operator=(HeldProgram const&) = delete;

    bool started() const { return mPid > 0; }
    bool running() const { return mPid > 0 && !mEnded; }

    // Until `report` is there or the program has ended, 60 s at most (mounting runs three tools,
    // and a sanitizer build starts slowly).
    void waitFor(std::string const& report)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!VellTest::exists(report) && running() && std::chrono::steady_clock::now() < end) {
            int status = 0;
            mEnded = ::waitpid(mPid, &status, WNOHANG) == mPid;
            drain();
            ::usleep(20 * 1000);
        }
    }

    // The processes that hold the writing end of its output, but for itself and `besides`.
    std::vector<std::string> otherWriters(pid_t besides) const
    {
        struct stat pipe {};
        ::fstat(mOutput, &pipe);
        std::string const name = "pipe:[" + std::to_string(pipe.st_ino) + "]";
        std::vector<std::string> writers;
        for (std::string const& pid : numberedEntries("/proc", "")) {
            pid_t const process = pid_t(std::atol(pid.c_str()));
            if (process == mPid || process == besides || process == ::getpid())
                continue;
            std::string const fds = "/proc/" + pid + "/fd";
            for (std::string const& fd : VellTest::directoryNames(fds)) {
                std::error_code failed;
                if (std::filesystem::read_symlink(fds + "/" + fd, failed).string() == name)
                    writers.push_back("process " + pid + ": " + commandOf(pid));
            }
        }
        return writers;
    }

    // Killed alone, or with every process it is the parent of.
    void end(bool wholeTree)
    {
        if (wholeTree)
            killTree(mPid);
        else
            ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mEnded = true;
    }

    // What it printed, read until every holder of its output has closed it, 10 s at most.
    std::string const& printed()
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (drain() && std::chrono::steady_clock::now() < end) {
            pollfd output{mOutput, POLLIN, 0};
            ::poll(&output, 1, 100);
        }
        return mPrinted;
    }

private:
    // Reads what is there; false at the end of the output.
    bool drain()
    {
        char buffer[4096];
        for (;;) {
            ssize_t const got = ::read(mOutput, buffer, sizeof buffer);
            if (got > 0)
                mPrinted.append(buffer, std::size_t(got));
            else
                return got < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }

    pid_t mPid = 0;
    bool mEnded = false;
    int mOutput = -1;
    std::string mPrinted;
};

// How the program holding a volume is killed.
struct Kill {
    char const* what;
    bool wholeTree;
    bool forkedChild;
};

// The held program mounts a folder and waits, and is killed as a test runner's time-out or a
// sanitizer's abort would end a test program: everything of its volume goes within 30 s.
// While it stands, nothing that it left running (the guardian, exfat-fuse) holds its output, for
// which a test runner would wait.
TEST(CaseFoldingTakeDown, NothingIsLeftWhenTheProgramIsKilled)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Kill const kills[] = {
        {"killed alone, as kill -9 or an abort ends it", false, false},
        {"killed with the processes it is the parent of, as CTest's time-out kills it", true, false},
        // A pipe it holds would stay open in the child, which has all that it had.
        {"killed while a child it forked runs on", false, true},
    };
    for (Kill const& way : kills) {
        SCOPED_TRACE(way.what);
        VellTest::TempDir dir;
        std::string const report = dir.file("held");
        HeldProgram held(report, way.forkedChild);
        ASSERT_TRUE(held.started());
        held.waitFor(report);

        std::istringstream toldBack(VellTest::readAll(report));
        std::string state;
        std::getline(toldBack, state);
        if (state == "not mounted") {
            std::string reason;
            std::getline(toldBack, reason);
            GTEST_SKIP() << "no folder that folds case: " << reason;
        }
        Volume pieces;
        std::string child;
        ASSERT_EQ(state, "mounted") << "the held program told nothing; it printed:\n" << held.printed();
        std::getline(toldBack, pieces.folder);
        std::getline(toldBack, pieces.image);
        std::getline(toldBack, pieces.device);
        std::getline(toldBack, pieces.mountPoint);
        std::getline(toldBack, child);
        pid_t const forked = pid_t(std::atol(child.c_str()));
        ASSERT_TRUE(held.running()) << "it ended before it was killed; it printed:\n" << held.printed();
        ASSERT_NE(lines(leftOf(pieces)), "") << "not mounted when told so";
        EXPECT_EQ(lines(held.otherWriters(forked)), "") << "holding its output";

        held.end(way.wholeTree);
        std::vector<std::string> const left = leftAfter(pieces, 30);
        if (forked > 0)
            ::kill(forked, SIGKILL);
        EXPECT_EQ(lines(left), "") << "left 30 s after the kill; it printed:\n" << held.printed();
    }
}

} // namespace
