// The sessions of the loopback SFTP server are found through /proc as it is stopped, while any
// process listed there may end as its files are read.
#include "LoopbackSftp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Set for the copy of this program that preloads the failing reads, which runs the case below.
char const* const kEndingCopy = "VELL_ENDING_PROCESSES_COPY";
// Read by the preloaded library: the pids whose /proc files fail to read.
char const* const kEndedPids = "VELL_ENDED_PIDS";

// The sanitizer's runtime library this program loaded: preloaded again before anything else
// (AddressSanitizer refuses to start behind another library). "" when the program has none, or
// has it linked in.
std::string sanitizerRuntime()
{
    for (char const* entry : {"__asan_init", "__tsan_init"}) {
        void* const symbol = ::dlsym(RTLD_DEFAULT, entry);
        Dl_info where{};
        if (symbol != nullptr && ::dladdr(symbol, &where) != 0 && where.dli_fname != nullptr &&
            std::strstr(where.dli_fname, ".so") != nullptr)
            return where.dli_fname;
    }
    return std::string();
}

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

std::vector<pid_t> sortedPids(std::vector<pid_t> pids)
{
    std::sort(pids.begin(), pids.end());
    return pids;
}

// A copy of this program runs the case below with reads of chosen processes' /proc files failing,
// as they fail for processes that end between the open and the read: the listing neither throws
// nor dies, and leaves out just those processes and whoever only they lead to.
TEST(LoopbackSftpSessions, ListedWhileTheirProcessesEnd)
{
    VellTest::TempDir dir;
    std::string const output = dir.file("copy.out");
    std::string const self = VellTest::canonical("/proc/self/exe");
    std::string const filter = "--gtest_filter=LoopbackSftpSessions.ListedInACopyWhoseReadsFail";
    std::vector<char*> const arguments{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    // The failing reads last, behind the sanitizer's runtime and whatever this run preloads.
    std::string preload = sanitizerRuntime();
    char const* const already = std::getenv("LD_PRELOAD");
    for (char const* library : {already, VELL_ENDED_PROCESS_READS})
        if (library != nullptr && *library != '\0')
            preload += (preload.empty() ? "" : ":") + std::string(library);
    std::string const preloadVariable = "LD_PRELOAD=" + preload;
    std::string const copyVariable = std::string(kEndingCopy) + "=1";
    // GoogleTest's own settings (a shard, an XML report) are this run's, not the copy's.
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "GTEST_", 6) != 0 && std::strncmp(*variable, "LD_PRELOAD=", 11) != 0 &&
            std::strncmp(*variable, "VELL_END", 8) != 0)
            environment.push_back(*variable);
    environment.push_back(const_cast<char*>(preloadVariable.c_str()));
    environment.push_back(const_cast<char*>(copyVariable.c_str()));
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t copy = 0;
    int const spawned = ::posix_spawn(&copy, self.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    // 60 s at most: a sanitizer build starts slowly, and the machine may be busy.
    int status = 0;
    bool ended = false;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(ended = ::waitpid(copy, &status, WNOHANG) == copy) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        ::kill(copy, SIGKILL);
        ::waitpid(copy, &status, 0);
    }
    std::string const printed = VellTest::readAll(output);
    ASSERT_TRUE(ended) << "the copy ran past 60 s; it printed:\n" << printed;
    ASSERT_TRUE(WIFEXITED(status)) << "the copy was ended by signal " << WTERMSIG(status) << "; it printed:\n"
                                   << printed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    EXPECT_NE(printed.find("[  PASSED  ] 1 test."), std::string::npos) << "the case did not run:\n" << printed;
}

// Run by the case above in a copy that preloads the failing reads; skips in any other run.
TEST(LoopbackSftpSessions, ListedInACopyWhoseReadsFail)
{
    if (std::getenv(kEndingCopy) == nullptr)
        GTEST_SKIP() << "run only by ListedWhileTheirProcessesEnd, in a copy of this program";
    // Killed with the case that runs it, should that end first; its processes go with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    WaitingTree const tree;
    ASSERT_TRUE(tree.started()) << std::strerror(errno);
    pid_t const first = tree.first;
    pid_t const grandchild = tree.grandchild;
    pid_t const second = tree.second;

    ::setenv(kEndedPids, std::to_string(second).c_str(), 1);
    std::string const stat = "/proc/" + std::to_string(second) + "/stat";
    ASSERT_EQ(VellTest::readKernelFile(stat), "") << "the preloaded library lets " << stat << " be read";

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
    for (Ending const& ending : endings) {
        SCOPED_TRACE(ending.what);
        std::string pids;
        for (pid_t const pid : ending.ended)
            pids += (pids.empty() ? "" : ",") + std::to_string(pid);
        ::setenv(kEndedPids, pids.c_str(), 1);
        std::vector<pid_t> listed;
        EXPECT_NO_THROW(listed = VellTest::descendantsOf(::getpid()));
        EXPECT_EQ(sortedPids(listed), sortedPids(ending.listed));
    }
    ::unsetenv(kEndedPids);
}

} // namespace
