/*
 * Checks from real threads that the Linux event, mutex and read-write lock hold threads back and
 * let them go when they should, and checks the id list from a single thread. Blocking is shown by
 * calling settle() and finding a counter or flag unmoved. Release is shown by joining the threads,
 * so a lost wake-up hangs the test instead of failing an expectation.
 */
#include "Subsystems/RunTime/RunTimeLinux/LinuxIdList.h"
#include "Subsystems/RunTime/RunTimeLinux/LinuxLocks.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Gives a distinct non-null address for each n from 1 up, so ptr(3) is 48. The list tests only
// compare these values; nothing is stored there.
void* ptr(std::uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

using VellTest::settle;

// Waiters on one event, each counting itself once it is through.
class EventWaiters {
public:
    // The threads start here and keep a reference to the event, so the event must outlive this
    // object.
    EventWaiters(LinuxEvent& event, int count, bool timed)
    {
        for (int i = 0; i < count; ++i)
            mThreads.emplace_back([this, &event, timed] {
                EXPECT_TRUE(timed ? event.wait(5) : event.wait());
                // Counted only once the wait has returned, so a count of 0 means that no waiter
                // has got through.
                ++through;
            });
    }
    // Destroying a joinable std::thread ends the process, hence the join. The event must be
    // signalled by then, or this blocks for good.
    ~EventWaiters() { join(); }
    void join()
    {
        for (auto& t : mThreads)
            if (t.joinable())
                t.join();
    }
    std::atomic<int> through{0};

private:
    std::vector<std::thread> mThreads;
};

TEST(LinuxEvent, SetReleasesEveryWaiterAndStaysSignalledUntilReset)
{
    LinuxEvent event;
    {
        EventWaiters waiters(event, 4, false);
        settle();
        EXPECT_EQ(waiters.through.load(), 0);
        event.set(true);
        waiters.join();
        EXPECT_EQ(waiters.through.load(), 4);
    }

    // Signalled: waits return at once, also after a second set(true).
    event.set(true);
    EXPECT_TRUE(event.wait());
    EXPECT_TRUE(event.wait(5));

    // Reset: new waiters block again, including the one with a time-out argument (no limit).
    event.set(false);
    EventWaiters waiters(event, 3, true);
    settle();
    EXPECT_EQ(waiters.through.load(), 0);
    // Resetting an event that is already reset must not let a waiter through.
    event.set(false);
    settle();
    EXPECT_EQ(waiters.through.load(), 0);
    event.set(true);
    waiters.join();
    EXPECT_EQ(waiters.through.load(), 3);
}

TEST(LinuxMutexLock, ExcludesOtherThreads)
{
    LinuxMutexLock lock;
    // A plain long on purpose: overlapping increments could lose updates and leave less than 4 *
    // 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lock.claim();
                ++counter;
                lock.release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(LinuxReadWriteLock, ReadersShareAndAWriterWaitsForThem)
{
    LinuxReadWriteLock lock;
    EXPECT_TRUE(lock.claimRead(0));

    bool secondReader = false;
    // The main thread still holds its read claim, so this join returns only if readers can share.
    std::thread reader([&] {
        secondReader = lock.claimRead(0);
        lock.releaseRead();
    });
    reader.join();
    EXPECT_TRUE(secondReader);

    std::atomic<bool> written(false);
    std::thread writer([&] {
        EXPECT_TRUE(lock.claimWrite(0));
        written = true;
        lock.releaseWrite();
    });
    settle();
    EXPECT_FALSE(written.load());
    lock.releaseRead();
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST(LinuxIdList, IdsStartAtOneAndTheLastRemovedIsReissuedFirst)
{
    LinuxIdList list(2147483647);
    EXPECT_EQ(list.add(ptr(1)), 1);
    EXPECT_EQ(list.add(ptr(2)), 2);
    EXPECT_EQ(list.add(ptr(3)), 3);

    EXPECT_EQ(list.remove(1), ptr(1));
    EXPECT_EQ(list.get(1), nullptr);
    EXPECT_EQ(list.remove(1), nullptr);
    EXPECT_EQ(list.add(ptr(4)), 1);
    EXPECT_EQ(list.get(1), ptr(4));

    // Freed ids come back last in, first out: removing 2 and then 3 gives 3, then 2, and only then
    // the unused 4.
    EXPECT_EQ(list.remove(2), ptr(2));
    EXPECT_EQ(list.remove(3), ptr(3));
    EXPECT_EQ(list.numInList(), 1);
    EXPECT_EQ(list.add(ptr(5)), 3);
    EXPECT_EQ(list.add(ptr(6)), 2);
    EXPECT_EQ(list.add(ptr(7)), 4);
    EXPECT_EQ(list.numInList(), 4);
    EXPECT_EQ(list.maxInList(), 2147483647);
}

TEST(LinuxIdList, IndexVisitsTheMostRecentFirst)
{
    LinuxIdList list(10);
    list.add(ptr(1));
    list.add(ptr(2));
    list.add(ptr(3));
    // With the middle entry gone the index closes the gap: position 0 is the third pointer,
    // position 1 the first, and position 2 is past the end.
    list.remove(2);
    EXPECT_EQ(list[0], ptr(3));
    EXPECT_EQ(list[1], ptr(1));
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(list[-1], nullptr);
    EXPECT_EQ(list.get(0), nullptr);
    EXPECT_EQ(list.get(-1), nullptr);

    // The list's own lock is usable from the first call on.
    list.lockList();
    list.unlockList();
}

} // namespace
