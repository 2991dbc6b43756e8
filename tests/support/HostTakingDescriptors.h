// A host's thread that takes every file descriptor it can, again and again, keeping them, as the
// threads of a busy host open files beside a library: the numbers it got and the limits it saw
// tell whether anything else changed the process's descriptor limit meanwhile.
#ifndef VELL_TESTS_HOSTTAKINGDESCRIPTORS_H
#define VELL_TESTS_HOSTTAKINGDESCRIPTORS_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace VellTest {

// Run it in a forked child: it leaves the process no descriptor free, and with Own::Raised it
// changes the process's limit. Another thread may give it a turn at a moment of its choosing
// (turn()). Not copied; stop() ends the thread and gives back what it took.
class HostTakingDescriptors {
public:
    // What the host does with its own soft limit: keeps it; or raises it by kStep once it has
    // taken every descriptor the first time, and by kStep over what it saw the first time it sees a
    // limit it did not set (a host may set its own at any moment, that one too).
    enum class Own { Kept, Raised };
    static constexpr rlim_t kStep = 768;

    // The thread looks at the limit from now on, and takes descriptors only from take() on.
    explicit HostTakingDescriptors(Own own) : mOwn(own)
    {
        mSource = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::getrlimit(RLIMIT_NOFILE, &mStarted);
        mExpected = mStarted;
        if (mSource >= 0)
            mThread = std::thread([this] { run(); });
        else
            mPhase = kStopped;
    }
    ~HostTakingDescriptors() { stop(); }
    HostTakingDescriptors(HostTakingDescriptors const&) = delete;
    HostTakingDescriptors& operator=(HostTakingDescriptors const&) = delete;

    // Has it take descriptors from now on; true once it has taken every one it can (under its own
    // limit where it raises it) within `seconds`.
    bool take(int seconds)
    {
        int waiting = kWaiting;
        mPhase.compare_exchange_strong(waiting, kTaking);
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!mReady && mPhase == kTaking && std::chrono::steady_clock::now() < end)
            ::usleep(1000);
        return mReady;
    }

    // Has the thread look at the limit and take what it can once more from now on, and waits for
    // it up to `seconds`: for another thread, as the process's limit changes, a host's thread
    // running at that very moment. The errno of the caller is kept.
    void turn(int seconds)
    {
        int const saved = errno;
        long const ticket = ++mTurnsAsked;
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (mTurnsDone < ticket && mPhase != kStopped && std::chrono::steady_clock::now() < end)
            ::sched_yield();
        errno = saved;
    }

    // Whether the calling thread is a host's.
    static bool onHostThread() { return hostThread(); }

    // Ends the thread and gives back what it took; what it found stays to be read.
    void stop()
    {
        mPhase = kStopped;
        if (mThread.joinable())
            mThread.join();
        for (int fd : mTaken)
            ::close(fd);
        mTaken.clear();
        if (mSource >= 0)
            ::close(mSource);
        mSource = -1;
    }

    // Once stopped: the limit as it started; what the limit is to be (as it started, or the host's
    // own last setting); the highest number it got (-1 none); the limits it saw that it did not
    // set, and its settings the system refused ("" none).
    rlimit started() const { return mStarted; }
    rlimit expected() const { return mExpected; }
    int highest() const { return mHighest; }
    std::string const& seen() const { return mSeen; }

private:
    static constexpr int kWaiting = 0;
    static constexpr int kTaking = 1;
    static constexpr int kStopped = 2;
    // Its first setting and the one it makes on seeing another's.
    static constexpr int kMostSettings = 2;

    static bool& hostThread()
    {
        static thread_local bool host = false;
        return host;
    }

    void run()
    {
        hostThread() = true;
        int passes = 0;
        rlimit last = mExpected;
        while (mPhase != kStopped) {
            long const asked = mTurnsAsked;
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            bool const other = now.rlim_cur != mExpected.rlim_cur || now.rlim_max != mExpected.rlim_max;
            // Told once as long as it stays.
            if (other && (now.rlim_cur != last.rlim_cur || now.rlim_max != last.rlim_max)) {
                note("saw soft " + std::to_string(now.rlim_cur) + ", hard " + std::to_string(now.rlim_max));
                if (mOwn == Own::Raised)
                    raise(std::max(now.rlim_cur, mExpected.rlim_cur), now.rlim_max);
            }
            last = now;
            if (mPhase == kWaiting) {
                mTurnsDone = asked;
                ::usleep(1000);
                continue;
            }
            for (int fd; (fd = ::fcntl(mSource, F_DUPFD_CLOEXEC, 0)) >= 0;) {
                mTaken.push_back(fd);
                mHighest = std::max(mHighest, fd);
            }
            if (errno != EMFILE)
                note(std::string("took none: ") + std::strerror(errno));
            ++passes;
            if (passes == 1 && mOwn == Own::Raised)
                raise(mExpected.rlim_cur, mExpected.rlim_max);
            else
                mReady = true;
            mTurnsDone = asked;
            ::sched_yield();
        }
    }

    void raise(rlim_t from, rlim_t hard)
    {
        if (mSettings == kMostSettings)
            return;
        ++mSettings;
        rlimit const own{std::min(from + kStep, hard), hard};
        if (::setrlimit(RLIMIT_NOFILE, &own) == 0)
            mExpected = own;
        else
            note(std::string("its own setting refused: ") + std::strerror(errno));
    }

    void note(std::string const& what)
    {
        if (mSeen.size() < 400)
            mSeen += (mSeen.empty() ? "" : "; ") + what;
    }

    Own const mOwn;
    int mSource = -1;
    rlimit mStarted{};
    std::atomic<int> mPhase{kWaiting};
    std::atomic<bool> mReady{false};
    std::atomic<long> mTurnsAsked{0};
    std::atomic<long> mTurnsDone{0};
    std::thread mThread;
    // The thread's own until it is joined.
    rlimit mExpected{};
    int mSettings = 0;
    std::vector<int> mTaken;
    int mHighest = -1;
    std::string mSeen;
};

} // namespace VellTest

#endif
