// The sessions of the loopback SFTP server are found through /proc as it is stopped, while any
// process listed there may end as its files are read.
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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The last line the listing program prints once every listing was as told.
char const* const kListedAsTold = "every listing as told\n";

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

// A program of the tests' own (ListingEndingProcesses.cpp, built as this one is) lists its
// descendants with reads of chosen processes' /proc files failing, as they fail for processes that
// end between the open and the read: the listing neither throws nor dies, and leaves out just those
// processes and whoever only they lead to.
TEST(LoopbackSftpSessions, ListedWhileTheirProcessesEnd)
{
    VellTest::TempDir dir;
    std::string const output = dir.file("listing.out");
    std::string const program = VELL_LISTING_ENDING_PROCESSES;
    std::vector<char*> const arguments{const_cast<char*>(program.c_str()), nullptr};

    // The failing reads last, behind the sanitizer's runtime and whatever this run preloads.
    std::string preload = sanitizerRuntime();
    char const* const already = std::getenv("LD_PRELOAD");
    for (char const* library : {already, VELL_ENDED_PROCESS_READS})
        if (library != nullptr && *library != '\0')
            preload += (preload.empty() ? "" : ":") + std::string(library);
    std::string const preloadVariable = "LD_PRELOAD=" + preload;
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0 && std::strncmp(*variable, "VELL_END", 8) != 0)
            environment.push_back(*variable);
    environment.push_back(const_cast<char*>(preloadVariable.c_str()));
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t listing = 0;
    int const spawned =
        ::posix_spawn(&listing, program.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << program << ": " << std::strerror(spawned);
    // 60 s at most: a sanitizer build starts slowly, and the machine may be busy.
    int status = 0;
    bool ended = false;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(ended = ::waitpid(listing, &status, WNOHANG) == listing) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        ::kill(listing, SIGKILL);
        ::waitpid(listing, &status, 0);
    }
    std::string const printed = VellTest::readAll(output);
    ASSERT_TRUE(ended) << "the listing ran past 60 s; it printed:\n" << printed;
    ASSERT_TRUE(WIFEXITED(status)) << "the listing was ended by signal " << WTERMSIG(status) << "; it printed:\n"
                                   << printed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    // Printed last, once every listing was as told.
    std::size_t const last = printed.size() - std::min(printed.size(), std::strlen(kListedAsTold));
    EXPECT_EQ(printed.substr(last), kListedAsTold) << "the listings did not all run; it printed:\n" << printed;
}

} // namespace
