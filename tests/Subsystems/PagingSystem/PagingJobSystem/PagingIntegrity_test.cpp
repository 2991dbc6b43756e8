/*
 * Pushes a configurable amount of data through the paging manager into a volume in a temporary
 * directory and checks it along three read paths: single blocks, runs of neighbours and whole
 * rows. Block content is generated from group, row and column, so a misplaced block can be told
 * from the right one without keeping a copy of the data. Reading starts only after the last store.
 */
#include "PagingTestSupport.h"

#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Vell::TemporaryPagingAndJobManager;
using Manager = TemporaryPagingAndJobManager;

// 1 GiB (a few seconds, sanitizers included); VELL_PAGING_INTEGRITY_MIB sets another size.
long long integrityBytes()
{
    // Text that is not a number reads as 0 and is raised to 4 MiB. That is 16 blocks, 4 per group,
    // so side is 2, the least the test accepts.
    if (char const* mib = std::getenv("VELL_PAGING_INTEGRITY_MIB"))
        return std::max(4LL, std::atoll(mib)) << 20;
    return 1LL << 30;
}

// Here group is an index from 0 to 3 into the test's groups array, not the id the manager gave
// out.
struct Position {
    int group;
    int row;
    int column;
};

// Tiles of 256 x 256 RGBA pixels in four square groups, stored row by row, then read back one
// by one in random order and row by row in order: every byte must come back as it went in.
TEST(PagingIntegrity, RandomBlocksInFourGroupsComeBackByteForByte)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    constexpr int kBlock = 256 * 256 * 4;
    long long const bytes = integrityBytes();
    // By default 1 GiB / 256 KiB / 4 is 1024 blocks per group, so side is 32. Other sizes round
    // down, so the blocks never add up to more than bytes.
    int const side = static_cast<int>(std::sqrt(static_cast<double>(bytes / kBlock / 4)));
    ASSERT_GE(side, 2);

    VellTest::TempDir dir;
    PagingTest::SpyRunTime runTime;
    {
        // The inner scope ends the manager before runTime, which it points to, and before the
        // directory holding its volume.
        Manager manager(&runTime);
        int index = -1;
        ASSERT_TRUE(manager.addVolume(PagingTest::fileIn(dir, "swap"), bytes + (16 << 20), index));

        long long groups[4];
        std::vector<unsigned char> row(static_cast<std::size_t>(side) * kBlock);
        std::vector<long long> ids(static_cast<std::size_t>(side));
        std::vector<Position> positions;
        for (int g = 0; g < 4; ++g) {
            groups[g] = manager.newGroup(side, side, kBlock);
            for (int r = 0; r < side; ++r) {
                for (int c = 0; c < side; ++c) {
                    ids[static_cast<std::size_t>(c)] = manager.newBlock(groups[g], r, c);
                    PagingTest::fill(&row[static_cast<std::size_t>(c) * kBlock], kBlock, groups[g], r, c);
                    positions.push_back(Position{g, r, c});
                }
                manager.storeBlocks(groups[g], ids.data(), side, row.data());
            }
        }

        std::mt19937 random(20261212);
        std::shuffle(positions.begin(), positions.end(), random);
        std::vector<unsigned char> block(kBlock);
        // The count is never reset, so a mismatch in one pass also fails the checks after it.
        int wrong = 0;
        for (Position const& p : positions) {
            // The id is rebuilt from row and column, so it has to equal what newBlock returned
            // when the block was stored.
            manager.getBlock(groups[p.group], Manager::blockId(p.row, p.column), block.data());
            if (!PagingTest::matches(block.data(), kBlock, groups[p.group], p.row, p.column))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "blocks read back in random order";

        // Random runs of a row, through the multi-block path.
        for (int i = 0; i < 64; ++i) {
            int g = static_cast<int>(random() % 4);
            int r = static_cast<int>(random() % side);
            int first = static_cast<int>(random() % side);
            // Keeps the run inside the row: with side 32 and first 30, count is 1 or 2.
            int count = 1 + static_cast<int>(random() % (side - first));
            for (int c = 0; c < count; ++c)
                ids[static_cast<std::size_t>(c)] = Manager::blockId(r, first + c);
            manager.getBlocks(groups[g], count, ids.data(), row.data());
            for (int c = 0; c < count; ++c)
                if (!PagingTest::matches(&row[static_cast<std::size_t>(c) * kBlock], kBlock, groups[g], r, first + c))
                    ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "random runs";

        for (int g = 0; g < 4; ++g) {
            for (int r = 0; r < side; ++r) {
                for (int c = 0; c < side; ++c)
                    ids[static_cast<std::size_t>(c)] = Manager::blockId(r, c);
                manager.getBlocks(groups[g], side, ids.data(), row.data());
                for (int c = 0; c < side; ++c)
                    if (!PagingTest::matches(&row[static_cast<std::size_t>(c) * kBlock], kBlock, groups[g], r, c))
                        ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "blocks read back in order";
    }
}

} // namespace
