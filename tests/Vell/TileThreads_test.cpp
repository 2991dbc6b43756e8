// Two threads locking, writing and paging in tiles of one image that shares its tiles with a copy.
// Transfers go through synchronous stand-ins so that ThreadSanitizer can follow every one.

#include "Vell/DataBuffer.h"
#include "Vell/Job.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/Tile.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "SyncAio.h"
#include "TestSupport.h"
#include "TileFakes.h"

#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

using DMA = DataModelAttributes;

// The image is 4 x 64 = 256 pixels on each side, so both threads draw from the same 16 tiles and
// keep meeting on them.
constexpr int kTilesAcross = 4; // tiles across and down
constexpr int kRounds = 120;

// Gives the second thread tile memory from the session's job manager and opens pageInTiles to the
// test. It does no work of its own: progress is reported as zero of zero. It holds the image by
// reference, so the image has to outlive it.
class RowJob : public Job {
public:
    // The batch is one row of tiles, the most the test ever pages in at a time.
    explicit RowJob(TiledImage const& image) : mImage(image) { reserveBatch(kTilesAcross); }
    int tileBytes() const override { return mImage.bytesPerTile(); }
    std::pair<int, int> jobDimensions() const override { return {kTilesAcross, kTilesAcross}; }
    int jobTileProgression() const override { return 0; }
    void onRow(int& position, int& total) const override { position = total = 0; }
    // Starts at column 0, so a count above kTilesAcross would run past the row. The test reads the
    // tiles from the block that getMemory returned, so a block has to be obtained first.
    void pageIn(int tileRow, int count) { pageInTiles(mImage, RowColumn(tileRow, 0), false, count); }

private:
    TiledImage const& mImage;
};

class TileThreadsTest : public VellTest::SessionTest {};

// Every tile carries one stamp, and a negative stampOf means its bytes do not belong to one write.
// The writers use separate ranges: 0 to 3 at the start, 1 to 100 from the single-tile thread, 101
// to 193 from the line thread.
TEST_F(TileThreadsTest, TwoThreadsLockAndWriteTilesOfOneImage)
{
    VellTest::SyncAio aio;
    DataModel const model(DMA::kDataTypeUnsigned, DMA::kBits32, 32);
    std::unique_ptr<TiledImage> image(new TiledImage);
    image->construct(Size(kTilesAcross * 64, kTilesAcross * 64), &model, ImagePixel(DMA::kPixel32),
                     DataModel::kTileSize64);
    int const tileBytes = image->bytesPerTile();
    for (int r = 0; r < kTilesAcross; ++r) {
        // Stamps 0, 1, 2, 3 by column, the same in each row; the final loop expects the copy to
        // hold exactly these.
        std::vector<unsigned char> row = VellTest::stampedTiles(0, kTilesAcross, tileBytes);
        image->writeTiles(r, 0, kTilesAcross, row.data());
    }
    std::unique_ptr<TiledImage> copy(new TiledImage);
    // The copy is taken after the stamps are written and before the threads start, so it shares
    // all 16 tiles at first.
    copy->construct(image.get());
    // Each thread counts on its own: shared counters would order the threads for the sanitizer.
    int tornSingle = 0;
    int tornLines = 0;

    // Single tiles through lockToWrite, with reads of other tiles between.
    std::thread single([&] {
        // Fixed seeds repeat each thread's choices from run to run; only the interleaving varies.
        std::mt19937 random(1);
        DataBuffer buffer(tileBytes);
        for (int i = 0; i < kRounds; ++i) {
            RowColumn const at(static_cast<int>(random() % kTilesAcross), static_cast<int>(random() % kTilesAcross));
            std::vector<unsigned char> bytes = VellTest::stamped(1 + i % 100, tileBytes);
            Tile* tile = image->lockToWrite(at);
            image->writeTile(tile, bytes.data());
            image->releaseWriteLock(tile);
            // This may pick the tile just written. Its write lock is already released, so the
            // thread holds one lock at a time.
            RowColumn const other(static_cast<int>(random() % kTilesAcross), static_cast<int>(random() % kTilesAcross));
            Tile* read = image->lockToRead(other);
            // A read without data is not judged here, as the other thread may be busy with the
            // tile.
            if (read->getData(buffer) && VellTest::stampOf(buffer.dataPtr(), tileBytes) < 0)
                ++tornSingle;
            image->unlock(read);
        }
    });
    // Whole rows and columns, and rows paged in through the session's job manager.
    std::thread lines([&] {
        std::mt19937 random(2);
        RowJob job(*image);
        session->jobManager()->registerJob(&job);
        for (int i = 0; i < kRounds; ++i) {
            int const line = static_cast<int>(random() % kTilesAcross);
            // The first tile gets 101 to 190 and the last up to 193, clear of the other thread's
            // stamps.
            std::vector<unsigned char> tiles = VellTest::stampedTiles(101 + i % 90, kTilesAcross, tileBytes);
            if (i % 2 == 0)
                image->writeTiles(line, 0, kTilesAcross, tiles.data());
            else
                image->writeColumnTiles(line, 0, kTilesAcross, tiles.data());
            TileMemoryBlock* block = job.getMemory();
            // A grant may be smaller or larger than a row, so the count is cut to what fits both.
            int const count = block->tiles < kTilesAcross ? block->tiles : kTilesAcross;
            job.pageIn(static_cast<int>(random() % kTilesAcross), count);
            for (int k = 0; k < count; ++k) {
                if (VellTest::stampOf(static_cast<unsigned char*>(block->data) + k * tileBytes, tileBytes) < 0)
                    ++tornLines;
            }
            job.releaseMemory(block);
        }
    });
    // The counters are plain ints; joining both threads first is what makes reading them here well
    // defined.
    single.join();
    lines.join();

    EXPECT_EQ(tornSingle, 0);
    EXPECT_EQ(tornLines, 0);
    // A tile stops being shared when it is written, so this also requires that the rounds reached
    // all 16 tiles.
    EXPECT_FALSE(image->tileGrid().hasSharedTile());
    DataBuffer buffer(tileBytes);
    for (int r = 0; r < kTilesAcross; ++r) {
        for (int c = 0; c < kTilesAcross; ++c) {
            Tile* tile = copy->lockToRead(RowColumn(r, c));
            ASSERT_TRUE(tile->getData(buffer));
            EXPECT_EQ(VellTest::stampOf(buffer.dataPtr(), tileBytes), c) << "the copy's tile changed";
            copy->unlock(tile);
            tile = image->lockToRead(RowColumn(r, c));
            ASSERT_TRUE(tile->getData(buffer));
            // Which thread wrote a tile last is not fixed, so any whole stamp will do.
            EXPECT_GE(VellTest::stampOf(buffer.dataPtr(), tileBytes), 0);
            image->unlock(tile);
        }
    }
}

} // namespace
