#include "PagingTestSupport.h"

#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Vell/VELLSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using Vell::TemporaryPagingAndJobManager;
using PagingTest::FakeHeap;
using PagingTest::FakeJob;
using PagingTest::SpyRunTime;

// One tile is one 16 KiB heap page.
constexpr int kTile = 16384;

class JobMemory : public ::testing::Test {
protected:
    JobMemory() : manager(new TemporaryPagingAndJobManager(&runTime)) {}

    // Heaps made from here on are fake heaps of `pages` pages; returns the one made now.
    FakeHeap* useFakeHeap(int pages)
    {
        runTime.heapMaker = [this, pages](unsigned, unsigned) {
            heap = new FakeHeap(pages);
            return heap;
        };
        manager->setMemoryLimit(16 * pages);
        return heap;
    }

    SpyRunTime runTime;
    FakeHeap* heap = nullptr; // owned by the manager
    std::unique_ptr<TemporaryPagingAndJobManager> manager;
};

TEST_F(JobMemory, TheLimitIsKeptInWholePages)
{
    EXPECT_EQ(manager->memoryLimit(), 0);
    manager->setMemoryLimit(1000);
    EXPECT_EQ(manager->memoryLimit(), 992);
    EXPECT_NE(VellTest::caught<Vell::VELLException>([&] { manager->setMemoryLimit(-1); }), nullptr);
    EXPECT_EQ(manager->memoryLimit(), 992);
}

TEST_F(JobMemory, AFirstRequestBeforeAnyLimitMakesTheAutomaticHeap)
{
    FakeJob job(kTile, 10, 20);
    manager->registerJob(&job);
    job.getMemory();
    EXPECT_EQ(job.tiles(), 20) << "the Linux heap does not refuse on its budget";
    ASSERT_NE(job.data(), nullptr);
    job.data()[20 * kTile - 1] = 1;
    EXPECT_GT(manager->memoryLimit(), 0);
}

struct TrimCase {
    int freePages;
    int otherJobs;
    bool forceAllowed;
    int expectedTiles;
};

class JobMemoryTrim : public JobMemory, public ::testing::WithParamInterface<TrimCase> {};

// A job wanting 20 tiles from a heap that refuses requests beyond its free pages.
TEST_P(JobMemoryTrim, AFirstRequestTakesTheFirstTrimmedSizeThatFits)
{
    TrimCase const& c = GetParam();
    useFakeHeap(c.freePages)->setForceAllowed(c.forceAllowed);
    std::vector<std::unique_ptr<FakeJob>> others;
    for (int i = 0; i < c.otherJobs; ++i) {
        others.emplace_back(new FakeJob(kTile, 10, 20));
        manager->registerJob(others.back().get());
    }
    FakeJob job(kTile, 10, 20);
    manager->registerJob(&job);
    job.getMemory();
    EXPECT_EQ(job.tiles(), c.expectedTiles);
    EXPECT_TRUE(heap->holds(job.data()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, JobMemoryTrim,
                         ::testing::Values(TrimCase{20, 2, false, 20},  // everything fits
                                           TrimCase{15, 2, false, 10},  // (20 + 1) / 2
                                           TrimCase{8, 2, false, 7},    // 20 / 3 + 1
                                           TrimCase{6, 2, false, 5},    // (20 + 3) / 4
                                           TrimCase{4, 2, false, 3},    // (20 + 7) / 8
                                           TrimCase{3, 2, false, 2},    // (20 + 9) / 10, below 3
                                           TrimCase{1, 2, false, 1},    // never more than is free
                                           TrimCase{0, 0, true, 2}));   // forced for a lone job

TEST_F(JobMemory, ALaterRequestWithFewerFreeTilesKeepsTheBlock)
{
    useFakeHeap(10);
    FakeJob job(kTile, 10, 20);
    manager->registerJob(&job);
    job.getMemory();
    ASSERT_EQ(job.tiles(), 7);
    void* first = job.data();
    job.getMemory(); // 3 tiles free, fewer than the 7 held
    EXPECT_EQ(job.data(), first);
    EXPECT_EQ(job.tiles(), 7);
}

TEST_F(JobMemory, GrowingAsksForTheNewBlockBeforeGivingTheOldOneBack)
{
    useFakeHeap(15);
    FakeJob job(kTile, 10, 20);
    manager->registerJob(&job);
    job.getMemory();
    ASSERT_EQ(job.tiles(), 10);
    void* first = job.data();

    // 10 free, as many as held: growth to 20 is refused, and the job keeps its block.
    heap->setBudget(20);
    job.getMemory();
    EXPECT_EQ(job.data(), first);
    EXPECT_EQ(job.tiles(), 10);
    EXPECT_TRUE(heap->holds(first));

    // 11 free: 20 is refused, 11 is granted.
    heap->setBudget(21);
    job.getMemory();
    EXPECT_EQ(job.tiles(), 11);
    EXPECT_TRUE(heap->holds(job.data()));
    EXPECT_EQ(heap->blocksOut(), 1);

    // Plenty free: all 20.
    heap->setBudget(100);
    job.getMemory();
    EXPECT_EQ(job.tiles(), 20);
    EXPECT_TRUE(heap->holds(job.data()));
    EXPECT_EQ(heap->blocksOut(), 1);
}

TEST_F(JobMemory, ReleasingKeepsTheBlockUnlessMemoryIsTight)
{
    manager->setMemoryLimit(16 * 1024);
    FakeJob job(kTile, 10, 20);
    manager->registerJob(&job);
    job.getMemory();
    void* first = job.data();
    job.releaseMemory(nullptr);
    job.getMemory();
    EXPECT_EQ(job.data(), first);

    // Tight: fewer than 5 tiles free and more than 2 jobs.
    useFakeHeap(22);
    FakeJob a(kTile, 10, 1), b(kTile, 10, 1);
    manager->registerJob(&a);
    manager->registerJob(&b);
    FakeJob tight(kTile, 10, 20);
    manager->registerJob(&tight);
    tight.getMemory();
    ASSERT_EQ(tight.tiles(), 20);
    tight.releaseMemory(nullptr);
    EXPECT_EQ(tight.data(), nullptr) << "the job must not keep memory it gave back";
    EXPECT_EQ(heap->blocksOut(), 0);
    tight.getMemory();
    EXPECT_EQ(tight.tiles(), 20);
    EXPECT_TRUE(heap->holds(tight.data()));
}

TEST_F(JobMemory, UnregisteredJobsAreLeftAlone)
{
    FakeJob job(kTile, 10, 20);
    job.setJobManager(manager.get());
    job.getMemory();
    EXPECT_EQ(job.data(), nullptr);
    manager->unregisterJob(&job);
    manager->releaseMemory(&job);

    manager->registerJob(&job);
    int id = job.jobId();
    EXPECT_GE(id, 0);
    manager->unregisterJob(&job);
    EXPECT_EQ(job.jobId(), -1);
    manager->unregisterJob(&job);
}

TEST_F(JobMemory, HeapsReplacedWhileBlocksAreOutKeepThemValid)
{
    FakeJob job(kTile, 10, 4);
    manager->registerJob(&job);
    job.getMemory();
    job.data()[4 * kTile - 1] = 7;
    manager->setMemoryLimit(16 * 64); // a new heap; the old one lives until the block returns
    job.getMemory();
    EXPECT_EQ(job.data()[4 * kTile - 1], 7);
}

// A job that finds no memory waits, without the main lock, until another job gives memory up.
class JobMemoryWait : public JobMemory, public ::testing::WithParamInterface<bool> {};

TEST_P(JobMemoryWait, AWaitingRequestWakesWhenMemoryIsGivenUp)
{
    bool byUnregister = GetParam();
    useFakeHeap(40)->setForceAllowed(false);
    auto holder = std::make_unique<FakeJob>(kTile, 10, 40);
    FakeJob other(kTile, 10, 1);
    manager->registerJob(holder.get());
    manager->registerJob(&other);
    holder->getMemory();
    ASSERT_EQ(holder->tiles(), 40);

    FakeJob waiter(kTile, 10, 20);
    manager->registerJob(&waiter);
    int refusals = heap->refusals();
    std::thread thread([&] { waiter.getMemory(); });
    // Refused with nothing free, and 3 jobs: the thread waits (or is about to); the signal below
    // must reach it either way. Signalling takes the main lock, so the waiter cannot hold it.
    heap->waitForRefusals(refusals + 1);

    if (byUnregister)
        holder.reset();
    else {
        heap->setBudget(15 + 40);
        manager->releaseMemory(holder.get());
    }
    thread.join();
    EXPECT_EQ(waiter.tiles(), byUnregister ? 20 : 10);
    EXPECT_TRUE(heap->holds(waiter.data()));
}

INSTANTIATE_TEST_SUITE_P(Signals, JobMemoryWait, ::testing::Bool(),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return info.param ? "Unregister" : "ReleaseMemory";
                         });

TEST(JobManagerEntryPoints, NeedASession)
{
    ASSERT_EQ(Vell::VELLSession::Session(), nullptr);
    EXPECT_EQ(makeTemporaryFilePagingSystem(nullptr), nullptr);
    destroyJobManager(nullptr);
    destroyTemporaryFilePagingSystem(nullptr);
    EXPECT_NE(VellTest::caught<Vell::VELLException>([] { makeJobManager(); }), nullptr);
}

} // namespace
