// Lists its own descendants while reads of chosen ones' /proc files fail, for LoopbackSftpSessions:
// run with vell_ended_process_reads preloaded, which fails the reads of the processes that
// VELL_ENDED_PIDS names as the kernel fails them once they have ended after the open. The listing
// neither throws nor dies, and leaves out just those processes and whoever only they lead to. It
// says what it found wrong, a line each, and exits 1; or prints kListedAsTold and exits 0.
#include "LoopbackSftp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The last line, printed once every listing was as told: the case that runs this looks for it.
char const* const kListedAsTold = "every listing as told";

// Read by the preloaded library: the pids whose /proc files fail to read.
char const* const kEndedPids = "VELL_ENDED_PIDS";

// Processes that wait to be killed: `first` and `second`, children of this one, and `grandchild`,
// the child of `first`. Each is killed as the object goes, or as its parent ends.
class WaitingTree {
public:
    WaitingTree()
    {
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0)
            return;
        pid_t const self = ::getpid();
        first = ::fork();
        if (first == 0) {
            endWithParent(self);
            pid_t const parent = ::getpid();
            pid_t const child = ::fork();
            if (child == 0) {
                endWithParent(parent);
                waitForKill();
            }
            ssize_t const written = ::write(told[1], &child, sizeof child);
            (void)written;
            waitForKill();
        }
        ::close(told[1]);
        if (first > 0)
            while (::read(told[0], &grandchild, sizeof grandchild) < 0 && errno == EINTR) {
            }
        ::close(told[0]);
        second = ::fork();
        if (second == 0) {
            endWithParent(self);
            waitForKill();
        }
    }
    ~WaitingTree()
    {
        for (pid_t const pid : {grandchild, first, second})
            if (pid > 0)
                ::kill(pid, SIGKILL);
        for (pid_t const pid : {first, second})
            if (pid > 0)
                ::waitpid(pid, nullptr, 0);
    }
    WaitingTree(WaitingTree const&) = delete;
    WaitingTree& operator=(WaitingTree const&) = delete;

    bool started() const { return first > 0 && grandchild > 0 && second > 0; }

    pid_t first = -1;
    pid_t grandchild = -1;
    pid_t second = -1;

private:
    // In a forked child of `parent`: killed as the parent ends, or ended at once should the parent
    // have ended before it asked for that.
    static void endWithParent(pid_t parent)
    {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
    }

    [[noreturn]] static void waitForKill()
    {
        for (;;)
            ::pause();
    }
};

std::string shown(std::vector<pid_t> pids)
{
    std::sort(pids.begin(), pids.end());
    std::string text;
    for (pid_t const pid : pids)
        text += (text.empty() ? "" : ",") + std::to_string(pid);
    return text;
}

// What was found wrong, a line each; "" when all held.
std::string listingsWrong()
{
    WaitingTree const tree;
    if (!tree.started())
        return "cannot start the processes to list: " + std::string(std::strerror(errno)) + "\n";
    pid_t const first = tree.first;
    pid_t const grandchild = tree.grandchild;
    pid_t const second = tree.second;

    ::setenv(kEndedPids, std::to_string(second).c_str(), 1);
    std::string const stat = "/proc/" + std::to_string(second) + "/stat";
    if (!VellTest::readKernelFile(stat).empty())
        return "the preloaded library lets " + stat + " be read\n";

    struct Ending {
        char const* what;
        std::vector<pid_t> ended;
        std::vector<pid_t> listed;
    };
    Ending const endings[] = {
        {"none ends", {}, {first, grandchild, second}},
        {"one without a child ends", {second}, {first, grandchild}},
        {"a parent ends: its child, reached through it alone, is left out", {first}, {second}},
        {"all end", {first, grandchild, second}, {}},
    };
    std::string wrong;
    for (Ending const& ending : endings) {
        ::setenv(kEndedPids, shown(ending.ended).c_str(), 1);
        try {
            std::string const listed = shown(VellTest::descendantsOf(::getpid()));
            if (listed != shown(ending.listed))
                wrong += std::string(ending.what) + ": listed " + listed + ", not " + shown(ending.listed) + "\n";
        } catch (std::exception const& e) {
            wrong += std::string(ending.what) + ": the listing threw: " + e.what() + "\n";
        }
    }
    ::unsetenv(kEndedPids);
    return wrong;
}

} // namespace

int main()
{
    // Killed with the case that runs it, should that end first; its processes go with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string const wrong = listingsWrong();
    std::fputs(wrong.empty() ? (std::string(kListedAsTold) + "\n").c_str() : wrong.c_str(), stdout);
    return wrong.empty() ? 0 : 1;
}
