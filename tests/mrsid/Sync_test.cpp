// Mutexes, critical sections, atomic operations, random numbers and smart pointers.

#include "MrSidTestSupport.h"

#include "mrsid/lt_utilCriticalSection.h"
#include "mrsid/lt_utilMutex.h"
#include "mrsid/lt_utilRandomNum.h"
#include "mrsid/lt_utilSmartPointer.h"
#include "mrsid/lt_utilSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

namespace Sync_test {

using namespace DororoDire;

namespace {

using VellTest::kThreadSanitizer;

// The status `f` answers when run on a thread of its own.
template <class F>
LT_STATUS onOtherThread(F&& f)
{
    LT_STATUS status = 0;
    std::thread t([&] { status = f(); });
    t.join();
    return status;
}

TEST(LTUtilMutex, LockCodes)
{
    LTUtilMutex normal(LTUtilMutex::Normal);
    EXPECT_EQ(normal.lock(), 0u);
    EXPECT_EQ(onOtherThread([&] { return normal.tryLock(); }), 3021u); // held elsewhere
    if (!kThreadSanitizer) {
        EXPECT_EQ(onOtherThread([&] { return normal.unlock(); }), 3022u); // not the holder
        EXPECT_EQ(normal.lock(), 3021u);                                  // no second lock, no hang
    }
    EXPECT_EQ(normal.unlock(), 0u);
    if (!kThreadSanitizer) {
        EXPECT_EQ(normal.unlock(), 3022u); // not held
    }
    EXPECT_EQ(normal.tryLock(), 0u);
    EXPECT_EQ(normal.unlock(), 0u);

    LTUtilMutex recursive(LTUtilMutex::Recursive);
    EXPECT_EQ(recursive.lock(), 0u);
    EXPECT_EQ(recursive.tryLock(), 0u);
    EXPECT_EQ(onOtherThread([&] { return recursive.tryLock(); }), 3021u);
    EXPECT_EQ(recursive.unlock(), 0u);
    EXPECT_EQ(recursive.unlock(), 0u);
    EXPECT_EQ(onOtherThread([&] { return recursive.tryLock() == 0 ? recursive.unlock() : 1u; }), 0u);

    // A mutex that could not be made.
    EXPECT_EQ(LTUtilMutex::lock(nullptr), 3021u);
    EXPECT_EQ(LTUtilMutex::tryLock(nullptr), 3021u);
    EXPECT_EQ(LTUtilMutex::unlock(nullptr), 3022u);
    EXPECT_EQ(LTUtilMutex::close(nullptr), 0u);
    void* made = LTUtilMutex::make(LTUtilMutex::Recursive);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(LTUtilMutex::lock(made), 0u);
    EXPECT_EQ(LTUtilMutex::unlock(made), 0u);
    EXPECT_EQ(LTUtilMutex::close(made), 0u);
}

TEST(LTUtilCriticalSection, StateCodesAndMonitor)
{
    LTUtilCriticalSection section;
    EXPECT_EQ(section.enter(), 3010u);
    EXPECT_EQ(section.exit(), 3010u);
    EXPECT_EQ(section.initialize(), 0u);
    EXPECT_EQ(section.initialize(), 3010u);
    EXPECT_EQ(section.enter(), 0u);
    if (!kThreadSanitizer) {
        EXPECT_EQ(section.enter(), 1u); // not recursive: refused rather than hung
    }
    EXPECT_EQ(section.exit(), 0u);
    if (!kThreadSanitizer) {
        EXPECT_EQ(section.exit(), 1u);
    }

    // Two threads adding under the monitor lose no update.
    long counter = 0;
    auto add = [&] {
        for (int i = 0; i < 20000; ++i) {
            LTUtilCriticalSectionMonitor inside(section);
            ++counter;
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(LTUtilSync, AtomicOperations)
{
    int i = INT_MAX - 1;
    unsigned int u = 0;
    EXPECT_EQ(LTUtilSync::atomicIncrement(i), 0u);
    EXPECT_EQ(i, INT_MAX);
    EXPECT_EQ(LTUtilSync::atomicIncrementAndReturn(i), INT_MIN); // wraps, no overflow
    EXPECT_EQ(LTUtilSync::atomicDecrementAndReturn(i), INT_MAX);
    EXPECT_EQ(LTUtilSync::atomicDecrement(i), 0u);
    EXPECT_EQ(i, INT_MAX - 1);
    EXPECT_EQ(LTUtilSync::atomicDecrement(u), 0u);
    EXPECT_EQ(u, UINT_MAX);
    EXPECT_EQ(LTUtilSync::atomicIncrement(u), 0u);
    EXPECT_EQ(u, 0u);

    int a = 1, b = 2;
    void* p = &a;
    EXPECT_EQ(LTUtilSync::atomicAssignPtr(p, &b), &a);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(LTUtilSync::atomicCompareAndAssignPtr(p, &a, &a), &b); // expected differs: unchanged
    EXPECT_EQ(p, &b);
    EXPECT_EQ(LTUtilSync::atomicCompareAndAssignPtr(p, &a, &b), &b);
    EXPECT_EQ(p, &a);

    // Eight threads counting together reach the exact total.
    int shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 5000; ++k)
                LTUtilSync::atomicIncrement(shared);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 40000);

    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(LTUtilSync::sleep(1020), 0u); // seconds and microseconds both used
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1020));
}

// The state that setSeed leaves after its two discarded draws is `state` itself when seeded with
// the state two steps before it: 16807^-2 mod (2^31 - 1) for state 1.
constexpr long kSeedBeforeState1 = 1475608308;

TEST(LTUtilRandomNum, MinimalStandardSequence)
{
    LTUtilRandomNum r(10);
    r.setSeed(kSeedBeforeState1);
    // From state 1: 16807, 282475249, 1622650073.
    EXPECT_EQ(r.getNext(), 7);
    EXPECT_EQ(r.getNext(), 9);
    EXPECT_EQ(r.getNext(), 3);

    // The published check: state 1043618065 after 10,000 steps from 1 (two of them in setSeed).
    r.setMax(0);
    r.setSeed(1);
    int last = 0;
    for (int i = 0; i < 9998; ++i)
        last = r.getNext();
    EXPECT_EQ(last, 1043618065);

    // Seeds that start from state 1.
    for (long seed : {0L, 2147483647L, -5L, 1L}) {
        r.setSeed(seed);
        EXPECT_EQ(r.getNext(), 1622650073) << seed;
    }
    // Large and negative seeds keep the sign of the remainder.
    r.setSeed(2147483647L * 3 + 16807);
    LTUtilRandomNum s(0);
    s.setSeed(16807);
    EXPECT_EQ(r.getNext(), s.getNext());

    // Results lie in 0 .. bound - 1; bounds that are not positive, or too large, mean 2^31 - 1.
    for (long bound : {1L, 2L, 255L, 1000L}) {
        r.setMax(bound);
        for (int i = 0; i < 2000; ++i) {
            int const v = r.getNext();
            ASSERT_GE(v, 0);
            ASSERT_LT(v, bound);
        }
    }
    for (long bound : {0L, -3L, 1L << 40}) {
        r.setMax(bound);
        r.setSeed(1);
        EXPECT_EQ(r.getNext(), 1622650073) << bound;
    }
    EXPECT_GT(LTUtilRandomNum::getTime(), 1600000000L);
}

// Counts the deletions of the objects it stands for.
struct Tracked {
    explicit Tracked(std::atomic<int>& deletions_) : deletions(deletions_) {}
    virtual ~Tracked() { ++deletions; }
    std::atomic<int>& deletions;
};
struct DerivedTracked : Tracked {
    using Tracked::Tracked;
};

TEST(LTUtilSmartPointer, CopiesShareOneObject)
{
    std::atomic<int> deletions{0};
    using Ptr = LTUtilSmartPointer<Tracked, false>;
    {
        Ptr a(new DerivedTracked(deletions)); // deleted through the virtual destructor
        Ptr b(a);
        Ptr c;
        EXPECT_TRUE(c.isNull());
        c = b;
        c = c; // self-assignment changes no count
        b = a; // same object: no count change either
        a.release();
        EXPECT_TRUE(a.isNull());
        a.release(); // releasing an empty pointer does nothing
        b.release();
        EXPECT_EQ(deletions.load(), 0);
        c.release();
        EXPECT_EQ(deletions.load(), 1); // at the last release
        Ptr d(new Tracked(deletions));
        d = new Tracked(deletions); // the old object goes at once
        EXPECT_EQ(deletions.load(), 2);
        Tracked* raw = new Tracked(deletions);
        d = raw;
        d = raw; // the held object again: kept
        EXPECT_EQ(deletions.load(), 3);
        EXPECT_FALSE(d.isNull());
    }
    EXPECT_EQ(deletions.load(), 4);

    LTUtilSmartPointer<unsigned char, true> bytes(new unsigned char[4]{1, 2, 3, 4});
    LTUtilSmartPointer<unsigned char, true> const alias(bytes);
    bytes[2] = 9;
    EXPECT_EQ(alias[2], 9);
    LTUtilSmartPointer<char, true> const empty;
    EXPECT_EQ(MrSidTest::thrownStatus([&] { empty[0]; }), 3001);
}

// Eight copies released at once from eight threads: exactly one deletes, many times over.
// Run once under ThreadSanitizer as well.
TEST(LTUtilSmartPointer, ReleasedFromEightThreadsDeletesOnce)
{
    std::atomic<int> deletions{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<LTUtilSmartPointer<Tracked, false>> copies;
        {
            LTUtilSmartPointer<Tracked, false> original(new Tracked(deletions));
            copies.assign(kThreads, original);
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                copies[t].release();
            });
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(deletions.load(), round + 1) << "round " << round;
    }
}

} // namespace

} // namespace Sync_test
