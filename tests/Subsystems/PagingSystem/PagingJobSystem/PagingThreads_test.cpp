/*
 * Six threads drive one paging manager at once, each taking images through a whole life of
 * creation, row-wise writing and reading by jobs, single-block rewrites and deletion. Mismatched
 * blocks are counted and summed in an atomic, which the main thread checks after joining. The
 * manager's scope closes before the run time is asked for its outstanding tickets, so whatever the
 * manager gives back on destruction is included.
 */
#include "PagingTestSupport.h"

#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Subsystems/RunTime/RunTimeLinux/LinuxRunTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using Vell::TemporaryPagingAndJobManager;
using Manager = TemporaryPagingAndJobManager;

constexpr int kBlock = 4096;
constexpr int kRows = 6;
constexpr int kColumns = 8;

std::vector<long long> rowIds(int row)
{
    std::vector<long long> ids;
    for (int c = 0; c < kColumns; ++c)
        ids.push_back(Manager::blockId(row, c));
    return ids;
}

// One image's life on one thread: a job writes it row by row (write-behind), another reads it
// back (read-ahead), single blocks are read and rewritten, and the blocks are deleted.
int imageLife(Manager& manager, long long salt, std::mt19937& random)
{
    int wrong = 0;
    // Patterns are salted by the caller rather than by this id: ids come back into use after
    // deletion, and bytes left over from an earlier image with the same id must not pass as
    // correct.
    long long group = manager.newGroup(kRows, kColumns, kBlock);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            manager.newBlock(group, r, c);
    {
        PagingTest::FakeJob writer(kBlock, kRows, kColumns);
        manager.registerJob(&writer);
        for (int r = 0; r < kRows; ++r) {
            // Called for each row, because storing from the job's memory may take that buffer away
            // for writing; data() is likewise asked again afterwards.
            writer.getMemory();
            for (int c = 0; c < kColumns; ++c)
                PagingTest::fill(writer.data() + static_cast<std::size_t>(c) * kBlock, kBlock, salt, r, c);
            manager.storeBlocks(group, rowIds(r).data(), kColumns, writer.data());
        }
    }
    {
        PagingTest::FakeJob reader(kBlock, kRows, kColumns);
        manager.registerJob(&reader);
        reader.getMemory();
        for (int r = 0; r < kRows; ++r) {
            manager.getBlocks(group, kColumns, rowIds(r).data(), reader.data());
            for (int c = 0; c < kColumns; ++c)
                if (!PagingTest::matches(reader.data() + static_cast<std::size_t>(c) * kBlock, kBlock, salt, r, c))
                    ++wrong;
        }
    }
    std::vector<unsigned char> block(kBlock);
    for (int i = 0; i < 8; ++i) {
        int r = static_cast<int>(random() % kRows);
        int c = static_cast<int>(random() % kColumns);
        // salt + 1 tells a rewritten block from its first version. The caller steps salts by 2, so
        // thread 0 uses 1000 and 1001 in round 0 and 1002 and 1003 in round 1, and no two images
        // share a pattern.
        PagingTest::fill(block.data(), kBlock, salt + 1, r, c);
        manager.storeBlock(group, Manager::blockId(r, c), block.data());
        manager.getBlock(group, Manager::blockId(r, c), block.data());
        if (!PagingTest::matches(block.data(), kBlock, salt + 1, r, c))
            ++wrong;
    }
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            manager.deleteBlock(group, Manager::blockId(r, c));
    return wrong;
}

TEST(PagingThreads, JobsAndSingleBlockCallersShareOneManager)
{
    VellTest::TempDir dir;
    PagingTest::SpyRunTime runTime;
    {
        Manager manager(&runTime);
        int index = -1;
        // One image takes 6 x 8 x 4096 = 196608 bytes, so six threads hold about 1.2 MB of image
        // rows at a time, far below this limit.
        ASSERT_TRUE(manager.addVolume(PagingTest::fileIn(dir, "swap"), 64 << 20, index));

        constexpr int kThreads = 6;
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(t));
                // Groups that stay while others come and go: the group table grows under readers.
                std::vector<long long> ballast;
                for (int i = 0; i < 16; ++i)
                    ballast.push_back(manager.newGroup(1, 1, 64));
                for (int round = 0; round < 12; ++round)
                    wrong += imageLife(manager, 1000LL * (t + 1) + 2 * round, random);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
    }
    EXPECT_EQ(static_cast<LinuxRunTime*>(runTime.real())->ticketsTaken(), 0);
}

} // namespace
