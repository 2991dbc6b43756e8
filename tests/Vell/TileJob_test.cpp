// Tile jobs: their protocol with the job manager and the page-in of a batch of tiles.

#include "Vell/DataBuffer.h"
#include "Vell/Job.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/Tile.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "SyncAio.h"
#include "TestSupport.h"
#include "TileFakes.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vell;
using VellTest::stamped;

namespace {

using DMA = DataModelAttributes;

// A job that pages in lines of an image into memory it is given or granted.
class LineJob : public Job {
public:
    // The job keeps the image by reference, so the image must outlive it. The batch also becomes
    // the column count in jobDimensions(), which is where the number of tiles the job can want is
    // stated.
    LineJob(TiledImage const& image, int batch) : mImage(image), mBatch(batch) { reserveBatch(batch); }

    int tileBytes() const override { return mImage.bytesPerTile(); }
    std::pair<int, int> jobDimensions() const override { return {1, mBatch}; }
    int jobTileProgression() const override { return 0; }
    void onRow(int& position, int& total) const override
    {
        position = 0;
        total = 0;
    }

    // Only the raw pointer goes to the job, so the vector must stay alive and must not be resized
    // while the job pages in or its slots are read.
    void give(std::vector<unsigned char>& memory, int tiles) { setMemory(tiles, memory.data()); }
    void pageIn(RowColumn const& first, bool down, int count) { pageInTiles(mImage, first, down, count); }
    // Finds tile k in the current grant: tiles lie back to back, so with 64-pixel tiles of 32 bits
    // (64 * 64 * 4 = 16384 bytes) slot 2 begins at byte 32768. The count is not checked, so k must
    // be below the number of tiles given.
    unsigned char const* slot(int k) const
    {
        int count = 0;
        void* data = nullptr;
        memory(count, data);
        return static_cast<unsigned char const*>(data) + static_cast<std::size_t>(k) * mImage.bytesPerTile();
    }
    int stampIn(int k) const { return VellTest::stampOf(slot(k), mImage.bytesPerTile()); }

private:
    TiledImage const& mImage;
    int mBatch;
};

// A job manager that records what jobs ask of it and grants from its own memory.
class RecordingManager : public JobManager {
public:
    std::vector<std::string> calls;
    // Room for three tiles of 16 bytes, which matches both the count granted in getMemory() and
    // the tile size of SixteenByteJob.
    std::vector<unsigned char> memory = std::vector<unsigned char>(3 * 16);

    void setMemoryLimit(int) override {}
    int memoryLimit() const override { return 0; }
    void registerJob(Job* job) override
    {
        calls.push_back("register");
        // A fixed id, so that the test can recognise it in the "unregister 7" entry.
        job->setJobId(7);
        job->setJobManager(this);
    }
    void unregisterJob(Job* job) override { calls.push_back("unregister " + std::to_string(job->jobId())); }
    void getMemory(Job* job) override
    {
        calls.push_back("get");
        // The grant is made inside the call, so the block that the job's own getMemory() returns
        // is already filled in.
        job->setMemory(3, memory.data());
    }
    void releaseMemory(Job*) override { calls.push_back("release"); }
};

class SixteenByteJob : public Job {
public:
    int tileBytes() const override { return 16; }
    std::pair<int, int> jobDimensions() const override { return {2, 3}; }
    int jobTileProgression() const override { return 0; }
    void onRow(int& position, int& total) const override { position = total = 0; }
};

// Walks one job through its whole life, before registration, registered, granted, released and
// destroyed, and then compares the manager's log with that order.
TEST(JobProtocol, GrantsAreRecordedAndTheJobUnregistersWhenItGoes)
{
    // Declared outside the inner scope because the job calls back into the manager as it is
    // destroyed, and the log is read after that.
    RecordingManager manager;
    {
        SixteenByteJob job;
        EXPECT_EQ(job.jobId(), -1);
        EXPECT_EQ(job.jobManager(), nullptr);
        // Nothing to ask of a manager the job does not have.
        TileMemoryBlock* none = job.getMemory();
        EXPECT_EQ(none->tiles, 0);
        EXPECT_EQ(none->data, nullptr);

        manager.registerJob(&job);
        EXPECT_EQ(job.jobId(), 7);
        TileMemoryBlock* block = job.getMemory();
        EXPECT_EQ(block->tiles, 3);
        // The manager passes just a count and a pointer, so this size has to come from the job's
        // side.
        EXPECT_EQ(block->tileBytes, 16);
        EXPECT_EQ(block->data, manager.memory.data());
        int count = 0;
        void* data = nullptr;
        job.memory(count, data);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(data, manager.memory.data());
        job.releaseMemory(block);
    }
    // The single "get" also shows that the request made before registration reached no manager,
    // and the single "release" that destruction did not release a second time.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"register", "get", "release", "unregister 7"}));
}

class TileJobTest : public VellTest::SessionTest {
protected:
    // A blank 32-bit image in 64-pixel tiles, clear colour 0x11 0x22 0x33 0x44.
    std::unique_ptr<TiledImage> blank(Size const& size)
    {
        ImagePixel clear(DMA::kPixel32);
        unsigned char const colour[4] = {0x11, 0x22, 0x33, 0x44};
        std::memcpy(clear.data(), colour, 4);
        std::unique_ptr<TiledImage> image(new TiledImage);
        image->construct(size, &mModel, clear, DataModel::kTileSize64);
        return image;
    }
    // The same image with its tiles over a new group of `pager`.
    std::unique_ptr<TiledImage> over(PagingSystemInterface& pager, Size const& size)
    {
        std::unique_ptr<TiledImage> image = blank(size);
        int rows = 0;
        int columns = 0;
        image->numTiles(rows, columns);
        // The group must have the same shape as the grid built on it: a 320 x 64 image has 1 row
        // of 5 columns, so 5 blocks of 16384 bytes. The grid gets the pager as a plain pointer, so
        // tests declare the pager before the image.
        long long const group = pager.newGroup(rows, columns, image->bytesPerTile());
        // The grid made by construct() is torn down first so that it can be built again on the new
        // pager and group.
        image->tileGrid().destruct();
        image->tileGrid().construct(size, DataModel::kTileSize64, DMA::kBits32, &pager, group);
        return image;
    }
    // Writes one tile under its write lock, filled with the stamp, or makes it blank when the
    // stamp is negative, by passing null data.
    static void write(TiledImage& image, RowColumn const& at, int stamp)
    {
        std::vector<unsigned char> bytes = stamped(stamp, image.bytesPerTile());
        Tile* tile = image.lockToWrite(at);
        image.writeTile(tile, stamp < 0 ? nullptr : bytes.data());
        image.releaseWriteLock(tile);
    }
    static bool holdsClearColour(TiledImage const& image, unsigned char const* slot)
    {
        std::vector<unsigned char> expected(static_cast<std::size_t>(image.bytesPerTile()));
        image.clear(expected.data(), image.bytesPerTile());
        return std::memcmp(slot, expected.data(), expected.size()) == 0;
    }
    std::vector<unsigned char> memoryFor(TiledImage const& image, int tiles)
    {
        // The 0xEE filler differs from the clear colour and from zero, so a slot that page-in
        // skipped cannot pass for a blank tile.
        return std::vector<unsigned char>(static_cast<std::size_t>(tiles) * image.bytesPerTile(), 0xEE);
    }

    DataModel mModel{DMA::kDataTypeUnsigned, DMA::kBits32, 32};
};

TEST_F(TileJobTest, BlankTilesReadAsTheClearColourWithoutReachingAPager)
{
    VellTest::SyncAio aio;
    std::unique_ptr<TiledImage> image = blank(Size(256, 64));
    // Tile 2 had data once: its block still holds it, but the tile reads as blank.
    write(*image, RowColumn(0, 2), 5);
    // A negative stamp turns the tile blank again.
    write(*image, RowColumn(0, 2), -1);
    // Drops whatever the writes above counted, so the final check sees only page-in.
    VellTest::SyncAio::reset();

    LineJob job(*image, 4);
    std::vector<unsigned char> memory = memoryFor(*image, 4);
    job.give(memory, 4);
    job.pageIn(RowColumn(0, 0), false, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(holdsClearColour(*image, job.slot(k))) << k;
    EXPECT_EQ(VellTest::SyncAio::reads(), 0);
}

TEST_F(TileJobTest, DataTilesBetweenBlankOnesAreReadOneCallEach)
{
    VellTest::CountingPager counting(session->defaultPagingSystem());
    std::unique_ptr<TiledImage> image = over(counting, Size(320, 64));
    for (int c = 0; c < 5; ++c)
        write(*image, RowColumn(0, c), c % 2 == 0 ? 30 + c : -1);
    // Forgets the calls made while setting up. Tiles 0, 2 and 4 now hold stamps 30, 32 and 34, and
    // tiles 1 and 3 are blank.
    counting.forget();

    LineJob job(*image, 5);
    std::vector<unsigned char> memory = memoryFor(*image, 5);
    job.give(memory, 5);
    job.pageIn(RowColumn(0, 0), false, 5);
    // A blank tile ends a run, so the three data tiles cannot share a call even though they belong
    // to one group.
    EXPECT_EQ(counting.gets.size(), 3u);
    for (auto const& call : counting.gets)
        EXPECT_EQ(call.blocks.size(), 1u);
    EXPECT_EQ(job.stampIn(0), 30);
    EXPECT_TRUE(holdsClearColour(*image, job.slot(1)));
    EXPECT_EQ(job.stampIn(2), 32);
    EXPECT_TRUE(holdsClearColour(*image, job.slot(3)));
    EXPECT_EQ(job.stampIn(4), 34);
}

TEST_F(TileJobTest, EachRunOfOnePagerAndGroupIsReadWithOneCall)
{
    VellTest::SyncAio aio;
    VellTest::CountingPager counting(session->defaultPagingSystem());
    std::unique_ptr<TiledImage> source = over(counting, Size(384, 64));
    std::vector<unsigned char> row = VellTest::stampedTiles(1, 6, source->bytesPerTile());
    source->writeTiles(0, 0, 6, row.data());
    // The copy writes tiles 2 and 3 into its own group in the default pager; the others stay
    // shared in the decorated pager's group.
    std::unique_ptr<TiledImage> copy(new TiledImage);
    copy->construct(source.get());
    std::vector<unsigned char> middle = VellTest::stampedTiles(40, 2, copy->bytesPerTile());
    copy->writeTiles(0, 2, 2, middle.data());
    counting.forget();
    VellTest::SyncAio::reset();

    LineJob job(*copy, 6);
    std::vector<unsigned char> memory = memoryFor(*copy, 6);
    job.give(memory, 6);
    job.pageIn(RowColumn(0, 0), false, 6);

    // The decorated pager sees tiles 0-1 and 4-5. Tiles 2-3 go straight to the default pager, so
    // they are missing here but do count among the transfers below. The assert guards the two
    // indexed checks that follow.
    ASSERT_EQ(counting.gets.size(), 2u);
    EXPECT_EQ(counting.gets[0].blocks.size(), 2u);
    EXPECT_EQ(counting.gets[1].blocks.size(), 2u);
    // Three runs of adjacent blocks: three transfers.
    EXPECT_EQ(VellTest::SyncAio::reads(), 3);
    // The copy's stamps 40 and 41 replace the source's 3 and 4; the rest are the shared tiles.
    int const expected[6] = {1, 2, 40, 41, 5, 6};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(job.stampIn(k), expected[k]) << k;

    // A whole line in one group is one call, down a tile column as along a row.
    std::unique_ptr<TiledImage> tall = over(counting, Size(64, 192));
    std::vector<unsigned char> column = VellTest::stampedTiles(60, 3, tall->bytesPerTile());
    tall->writeColumnTiles(0, 0, 3, column.data());
    counting.forget();
    LineJob down(*tall, 3);
    std::vector<unsigned char> downMemory = memoryFor(*tall, 3);
    down.give(downMemory, 3);
    down.pageIn(RowColumn(0, 0), true, 3);
    EXPECT_EQ(counting.gets.size(), 1u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(down.stampIn(k), 60 + k) << k;
}

TEST_F(TileJobTest, PageInRefusesWhatTheGrantCannotHoldAndLeavesNoTileLocked)
{
    std::unique_ptr<TiledImage> image = blank(Size(192, 64));
    LineJob job(*image, 3);
    std::vector<unsigned char> memory = memoryFor(*image, 3);
    EXPECT_ANY_VELL_THROW(job.pageIn(RowColumn(0, 0), false, 1)); // no grant yet
    job.give(memory, 2);
    // Two tiles are granted and three asked for.
    EXPECT_ANY_VELL_THROW(job.pageIn(RowColumn(0, 0), false, 3));
    job.give(memory, 3);
    // The grant is large enough this time, but the image has 192 / 64 = 3 columns, so columns 1
    // and 2 exist and column 3 does not. The failure comes partway along the line, where locks on
    // earlier tiles could be left behind.
    EXPECT_ANY_VELL_THROW(job.pageIn(RowColumn(0, 1), false, 3)); // leaves the grid after two tiles

    // Every tile can be written by another thread: no read lock was left behind.
    std::atomic<bool> written(false);
    // The writes run on their own thread so that a tile still locked shows up as a wait the main
    // thread can time. The flag is set only after all three writes are done.
    std::thread writer([&] {
        for (int c = 0; c < 3; ++c)
            write(*image, RowColumn(0, c), 1);
        written = true;
    });
    // Polls for about five seconds (500 waits of 10 ms) instead of joining at once, which would
    // hang on a locked tile.
    for (int i = 0; i < 500 && !written.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(written.load()) << "a tile stayed locked";
    writer.join();
}

// With the session's own job manager: a job that goes unregisters, and what it held is free
// for the next job.
TEST_F(TileJobTest, ADestroyedJobGivesItsMemoryBack)
{
    session->setTileMemoryLimit(8 * 16); // eight 16 KiB tiles
    std::unique_ptr<TiledImage> image = blank(Size(512, 64));
    std::vector<unsigned char> row = VellTest::stampedTiles(1, 8, image->bytesPerTile());
    image->writeTiles(0, 0, 8, row.data());
    {
        // This job takes all eight tiles the limit allows and never releases them itself, so only
        // its destruction can return them.
        LineJob first(*image, 8);
        session->jobManager()->registerJob(&first);
        EXPECT_EQ(first.jobManager(), session->jobManager());
        EXPECT_GE(first.jobId(), 0);
        EXPECT_EQ(first.getMemory()->tiles, 8);
    }
    LineJob second(*image, 8);
    session->jobManager()->registerJob(&second);
    TileMemoryBlock* block = second.getMemory();
    // Eight tiles again means the first job's whole share came back. Checked before page-in, which
    // needs room for the full line.
    ASSERT_EQ(block->tiles, 8);
    EXPECT_EQ(block->tileBytes, image->bytesPerTile());
    second.pageIn(RowColumn(0, 0), false, 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(second.stampIn(k), 1 + k) << k;
    second.releaseMemory(block);
}

} // namespace
