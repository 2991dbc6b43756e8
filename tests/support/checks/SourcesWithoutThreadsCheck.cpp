// Fails a test of a source listed in tests/SourcesWithoutThreads.cmake that starts a thread: the
// ThreadSanitizer build leaves listed sources out and would never see it.
//
// Neither witness sees every thread alone:
// - pthread_create, defined here: every call through the dynamic symbol (std::thread, libraries'
//   pools) counts, then goes on to the next definition (the sanitizer's, where there is one), so a
//   thread that starts and ends within a test is seen. The count is in memory forked children
//   share: a read run in a child process counts too.
// - tasks in /proc/self/task at the end that were not at the start: a thread glibc starts without
//   the dynamic symbol (an asynchronous I/O helper) and that still runs.
// Threads running before a test (a pool an earlier test started) count for neither; the sanitizers
// start theirs at start-up and without pthread_create. Watched: each test, fixture included, and
// each suite's set-up and tear-down.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

namespace {

// The sources, relative to tests/, as CMake writes them from the list.
char const* const kListedSources[] = {
#include "SourcesWithoutThreads.inc"
};

using Counter = std::atomic<std::uint64_t>;
static_assert(Counter::is_always_lock_free, "the count is shared with forked children");

Counter& threadsCreated()
{
    static Counter* const counter = [] {
        void* shared = mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            std::fprintf(stderr, "SourcesWithoutThreadsCheck: no shared page for the thread count\n");
            std::abort();
        }
        return new (shared) Counter(0);
    }();
    return *counter;
}

using Create = int (*)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);

Create nextCreate()
{
    static Create const next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

std::vector<long> tasks()
{
    std::vector<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent const* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ids.push_back(std::atol(entry->d_name));
        closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// What started between a window's opening and now.
struct Window {
    std::uint64_t created = 0;
    std::vector<long> tasks;

    static Window now() { return {threadsCreated().load(), ::tasks()}; }

    std::uint64_t createdSince(Window const& start) const { return created - start.created; }

    std::vector<long> tasksSince(Window const& start) const
    {
        std::vector<long> added;
        std::set_difference(tasks.begin(), tasks.end(), start.tasks.begin(), start.tasks.end(),
                            std::back_inserter(added));
        return added;
    }
};

// The listed source that `file` is, or null. Test files are named by absolute path, the list's
// relative to tests/.
char const* listedSource(char const* file)
{
    std::string const path(file != nullptr ? file : "");
    for (char const* listed : kListedSources) {
        std::string const tail = std::string("/") + listed;
        if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            return listed;
    }
    return nullptr;
}

std::string whatStarted(std::uint64_t created, std::size_t runningTasks)
{
    std::ostringstream out;
    if (created > 0)
        out << "started " << created << " thread(s) by pthread_create";
    if (created > 0 && runningTasks > 0)
        out << " and ";
    if (runningTasks > 0)
        out << "left " << runningTasks << " new thread(s) running";
    return out.str();
}

void fail(char const* file, int line, std::string const& who, char const* source, std::string const& what)
{
    ADD_FAILURE_AT(file, line) << who << " " << what << ", but its source " << source
                               << " is listed in tests/SourcesWithoutThreads.cmake, which the ThreadSanitizer"
                               << " build leaves out: take " << source << " off that list.";
}

class SourcesWithoutThreadsCheck : public testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(testing::TestSuite const& suite) override
    {
        mSuiteSource = nullptr;
        for (int i = 0; i < suite.total_test_count() && mSuiteSource == nullptr; ++i)
            mSuiteSource = listedSource(suite.GetTestInfo(i)->file());
        if (mSuiteSource == nullptr)
            return;
        checkWitness();
        mSuiteStart = Window::now();
        mInTests = 0;
        mTestTasks.clear();
    }

    void OnTestStart(testing::TestInfo const& test) override
    {
        mTestSource = listedSource(test.file());
        if (mTestSource == nullptr && mSuiteSource == nullptr)
            return;
        checkWitness();
        mTestStart = Window::now();
    }

    void OnTestEnd(testing::TestInfo const& test) override
    {
        if (mTestSource == nullptr && mSuiteSource == nullptr)
            return;
        Window const end = Window::now();
        std::uint64_t const created = end.createdSince(mTestStart);
        std::vector<long> const running = end.tasksSince(mTestStart);
        mInTests += created;
        mTestTasks.insert(running.begin(), running.end());
        if (mTestSource != nullptr && (created > 0 || !running.empty()))
            fail(test.file(), test.line(), std::string(test.test_suite_name()) + "." + test.name(), mTestSource,
                 whatStarted(created, running.size()));
    }

    void OnTestSuiteEnd(testing::TestSuite const& suite) override
    {
        if (mSuiteSource == nullptr)
            return;
        Window const end = Window::now();
        std::uint64_t const created = end.createdSince(mSuiteStart) - mInTests;
        std::size_t running = 0;
        for (long task : end.tasksSince(mSuiteStart))
            running += mTestTasks.count(task) == 0;
        if (created > 0 || running > 0)
            fail(suite.GetTestInfo(0)->file(), suite.GetTestInfo(0)->line(),
                 std::string("the set-up or tear-down of ") + suite.name(), mSuiteSource,
                 whatStarted(created, running));
        mSuiteSource = nullptr;
    }

private:
    // Once a program, before its first watched window: a thread of our own must be counted, or the
    // check would pass whatever the tests did (a linker that no longer lets this file's
    // pthread_create stand before the C library's).
    void checkWitness()
    {
        if (mWitnessChecked)
            return;
        mWitnessChecked = true;
        std::uint64_t const before = threadsCreated().load();
        // Through libstdc++, as most threads start: a call from this file would reach this file's
        // pthread_create whatever the dynamic linker chose.
        std::thread([] {}).join();
        if (threadsCreated().load() == before)
            ADD_FAILURE() << "tests/support/checks/SourcesWithoutThreadsCheck.cpp saw no thread start: its "
                             "pthread_create is not the one the program calls, so it cannot tell whether a "
                             "source listed in tests/SourcesWithoutThreads.cmake starts a thread.";
    }

    bool mWitnessChecked = false;
    char const* mSuiteSource = nullptr;
    char const* mTestSource = nullptr;
    Window mSuiteStart;
    Window mTestStart;
    std::uint64_t mInTests = 0;
    std::set<long> mTestTasks;
};

// Before main, so that the shared count exists before any test forks; the listener is appended
// after GoogleTest's printer, so it reports a test's failure before the printer ends the test.
struct Registration {
    Registration()
    {
        threadsCreated();
        nextCreate();
        testing::UnitTest::GetInstance()->listeners().Append(new SourcesWithoutThreadsCheck);
    }
} const registration;

} // namespace

extern "C" int pthread_create(pthread_t* thread, pthread_attr_t const* attributes, void* (*start)(void*),
                              void* argument) noexcept
{
    Create const next = nextCreate();
    if (next == nullptr)
        return EAGAIN;
    int const result = next(thread, attributes, start, argument);
    if (result == 0)
        threadsCreated().fetch_add(1);
    return result;
}
