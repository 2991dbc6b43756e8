// The process-wide codec mutex of the internal codecs, and their empty resource texts.
#include "InternalFormats/InternalFormatsMutex.h"
#include "InternalFormats/InternalFormatsResourceFinder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Threads released together, each making its first locker on `holder` (or the default one).
std::vector<Vell::MutexLock*> firstLockers(int threads, std::unique_ptr<Vell::MutexLock>* holder)
{
    // Starting gate: each thread counts itself in and spins until the count reaches `threads`, so
    // the lockers are constructed as close together as possible.
    std::atomic<int> ready{0};
    // Sized before the threads start and never resized; each thread writes only its own slot, so
    // the vector needs no lock.
    std::vector<Vell::MutexLock*> seen(static_cast<std::size_t>(threads), nullptr);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            if (holder == nullptr) {
                InternalFormats::AutoMutexLocker locker;
                seen[static_cast<std::size_t>(i)] = InternalFormats::sgoMutexLock.get();
            } else {
                InternalFormats::AutoMutexLocker locker(*holder);
                seen[static_cast<std::size_t>(i)] = holder->get();
            }
        });
    for (auto& t : pool)
        t.join();
    return seen;
}

// A null entry counts as a failure, so a holder that was never filled cannot pass as "the same
// everywhere".
bool allSame(std::vector<Vell::MutexLock*> const& seen)
{
    for (Vell::MutexLock* lock : seen)
        if (lock == nullptr || lock != seen.front())
            return false;
    return true;
}

// Run in a process of its own, where no locker was made yet.
TEST(CodecMutexDeathTest, FirstDefaultLockersOnManyThreadsMakeOneMutex)
{
    // The threadsafe style runs the test binary afresh for the child, so mutexes made by earlier
    // tests do not exist there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool const emptyBefore = InternalFormats::sgoMutexLock == nullptr;
            std::exit(emptyBefore && allSame(firstLockers(32, nullptr)) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CodecMutex, CallersHolderIsFilledOnceAndLockersExclude)
{
    std::unique_ptr<Vell::MutexLock> holder;
    EXPECT_TRUE(allSame(firstLockers(16, &holder)));
    // The locker filled the caller's empty holder itself, and with a Light_Mutex.
    EXPECT_NE(dynamic_cast<InternalFormats::Light_Mutex*>(holder.get()), nullptr);

    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < 8; ++i)
        pool.emplace_back([&] {
            for (int n = 0; n < 200; ++n) {
                InternalFormats::AutoMutexLocker locker;
                // The count includes this thread, so a second thread inside the locked region
                // would make it 2.
                int const now = ++inside;
                if (now > most.load())
                    most = now;
                // Gives up the processor while holding the mutex, so that other threads get a
                // chance to enter if the lock does not exclude them.
                std::this_thread::yield();
                --inside;
            }
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_NE(InternalFormats::sgoMutexLock, nullptr);
}

TEST(CodecMutex, NullLockClaimsNothing)
{
    // The cast picks the constructor that takes a plain pointer. Nesting two lockers shows that
    // neither waits for the other.
    InternalFormats::AutoMutexLocker outer(static_cast<Vell::MutexLock*>(nullptr));
    InternalFormats::AutoMutexLocker inner(static_cast<Vell::MutexLock*>(nullptr));
    SUCCEED();
}

TEST(InternalFormatsResourceFinder, EveryIdIsTheEmptyText)
{
    for (unsigned int id : {0u, 2100u, 17100u, 17128u, 19100u, 4294967295u}) {
        // Starts with other text, so the checks below prove that the call replaced it. The single
        // remaining byte is the terminator.
        Vell::StringBuffer text(Vell::AsciiStringBuffer("previous"));
        EXPECT_TRUE(InternalFormatsResourceFinder::formatLoadString(id, text));
        EXPECT_EQ(text.numDataBytes(), 1);
        EXPECT_EQ(text.data()[0], 0);
        EXPECT_EQ(text.type(), Vell::StringBuffer::kSingleByte);
    }
    InternalFormatsResourceFinder::setResourceFilePath("/nowhere");
}

} // namespace
