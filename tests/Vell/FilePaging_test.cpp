// Delay-load and direct-read paging over the scripted codec: tiles decoded in runs and padded
// with zero, kept tiles, tile grids and jobs over the pagers, the move to the default pager and
// the closing of image files through the session.

#include "Vell/DataBuffer.h"
#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ImagePixel.h"
#include "Vell/Job.h"
#include "Vell/Locks.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/Tile.h"
#include "Vell/TileGrid.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "ByteStream.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"
#include "TileFakes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vell;
using VellTest::frameOf;
using VellTest::pathSpec;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;
using Bytes = std::vector<unsigned char>;

// The tests' images are 300 x 200 pixels, which makes 3 columns and 2 rows of tiles with this
// side. Slots count along the rows, so tile (1, 2) is slot 1 * 3 + 2 = 5. The last column holds
// 300 - 256 = 44 image pixels and the last row 200 - 128 = 72.
constexpr int kSide = 128;

// Tile (row, column) of a frame's raster in tiles of `side`: image pixels, zero beyond the image.
Bytes expectedTile(ScriptedFrame const& frame, int tileRow, int tileColumn, int side)
{
    int const bits = frame.pixelBits();
    // Tile rows and raster rows have separate lengths: the tile's comes from its side, the
    // raster's from the frame's stride. Mixing them up would shear the expected tile.
    std::size_t const rowBytes = static_cast<std::size_t>(DataModel::bytesPerRow(side, frame.bpp));
    Bytes tile(rowBytes * static_cast<std::size_t>(side), 0);
    // Both loops stop at the tile's side or at the image's edge, whichever comes first, and leave
    // the zeros from the fill in place beyond it.
    for (int r = 0; r < side && tileRow * side + r < frame.rows; ++r) {
        unsigned char const* in = frame.raster.data() + static_cast<std::size_t>(tileRow * side + r) * frame.stride();
        unsigned char* out = tile.data() + static_cast<std::size_t>(r) * rowBytes;
        for (int c = 0; c < side && tileColumn * side + c < frame.columns; ++c) {
            int const x = tileColumn * side + c;
            if (bits == 1) {
                // The highest bit of a byte is the leftmost pixel. In tile column 1, c = 3 gives x
                // = 131: the source is byte 16, bit 7 - 3 = 4, and the target is byte 0 with mask
                // 0x80 >> 3 = 0x10.
                if ((in[x / 8] >> (7 - x % 8)) & 1)
                    out[c / 8] = static_cast<unsigned char>(out[c / 8] | (0x80 >> (c % 8)));
            } else {
                std::memcpy(out + static_cast<std::size_t>(c) * (bits / 8), in + static_cast<std::size_t>(x) * (bits / 8),
                            static_cast<std::size_t>(bits / 8));
            }
        }
    }
    return tile;
}

// Copies tile number index out of tiles laid end to end, which is how getBlocks and the job's
// memory hold them.
Bytes slice(Bytes const& tiles, int index, int tileBytes)
{
    return Bytes(tiles.begin() + static_cast<long>(index) * tileBytes, tiles.begin() + static_cast<long>(index + 1) * tileBytes);
}

// For 32-bit pixels this is 128 * 4 * 128 = 65536 bytes, for 8-bit pixels 16384.
int tileBytesOf(DMA::BitsPerPixel bpp) { return DataModel::bytesPerRow(kSide, bpp) * kSide; }

// A job that pages a line of tiles of an image into memory of its own.
class PagedLineJob : public Job {
public:
    PagedLineJob(TiledImage const& image, int count)
        : mImage(image), mMemory(static_cast<std::size_t>(image.bytesPerTile()) * static_cast<std::size_t>(count))
    {
        reserveBatch(count);
        // The job keeps working in this memory, so mMemory gets its full size in the initializer
        // list and must not be resized later.
        setMemory(count, mMemory.data());
    }
    int tileBytes() const override { return mImage.bytesPerTile(); }
    std::pair<int, int> jobDimensions() const override { return {1, 1}; }
    int jobTileProgression() const override { return 0; }
    void onRow(int& position, int& total) const override
    {
        position = 0;
        total = 0;
    }
    // Calls the paging step directly, without running the job. Tile k of the run lands at k *
    // bytesPerTile, where tile(k) reads it back.
    void pageIn(RowColumn const& first, int count) { pageInTiles(mImage, first, false, count); }
    Bytes tile(int k) const { return slice(mMemory, k, mImage.bytesPerTile()); }

private:
    TiledImage const& mImage;
    Bytes mMemory;
};

class FilePagingTest : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        // The override hides the base version, so the base has to be called by hand before
        // anything is added to it.
        SessionTest::SetUp();
        file = pathSpec(dir.file("a.scr"));
        // The file starts with the same four letters the codec below is made with.
        ScriptedCodec::writeFile(VellTest::text(file.string()), "SCRA");
    }

    // A 300 x 200 frame read by windows (by whole tiles when `tileEdge` is above 0).
    void script(DMA::DataModelType model, DMA::BitsPerPixel bpp, int bitsUsed, int tileEdge = 0)
    {
        ScriptedFrame frame = frameOf(200, 300, model, bpp, bitsUsed, 21);
        // The two ways of reading exclude each other: a frame offers windows for delay loading or
        // whole tiles for direct reading.
        frame.subRegion = tileEdge == 0;
        frame.tileEdge = tileEdge;
        // This replaces the codec's frames, so references to frames[0], and settings made on it,
        // have to come after the call.
        codec.frames = {frame};
    }
    // Block ids of the slots, in order.
    static std::vector<long long> blocks(std::initializer_list<long long> ids) { return ids; }
    Bytes getBlocks(PagingSystemInterface& pager, long long group, std::vector<long long> const& ids, int tileBytes)
    {
        // The fill of 0xA5 makes bytes the pager failed to write stand out, since zero is a valid
        // expected value. The tiles come back in the order of the ids, one after the other.
        Bytes data(static_cast<std::size_t>(tileBytes) * ids.size(), 0xA5);
        pager.getBlocks(group, static_cast<int>(ids.size()), ids.data(), data.data());
        return data;
    }
    // The journal gets one "begin" for each window read, so differences of this count show how
    // many times tiles were decoded.
    int decodePasses() const { return codec.journal.count("begin"); }
    static int stampAt(TileGrid const& grid, RowColumn const& at)
    {
        DataBuffer buffer(grid.bytesPerTile());
        grid.tileAt(at)->getData(buffer);
        return VellTest::stampOf(buffer.dataPtr(), buffer.numBytes());
    }
    static Bytes tileAt(TileGrid const& grid, RowColumn const& at)
    {
        DataBuffer buffer(grid.bytesPerTile());
        EXPECT_TRUE(grid.tileAt(at)->getData(buffer));
        return Bytes(buffer.dataPtr(), buffer.dataPtr() + buffer.numBytes());
    }

    ScriptedCodec codec{"SCRA", {}};
    FileSpecifier file;
};

TEST_F(FilePagingTest, DelayLoadedTilesHoldTheImageAndZeroBeyondIt)
{
    struct Case {
        char const* what;
        DMA::DataModelType model;
        DMA::BitsPerPixel bpp;
        int bitsUsed;
    } const cases[] = {
        {"bitonal: 44 columns end inside a byte", DMA::kBitonalModel, DMA::kBits1, 1},
        {"gray", DMA::kRgbGrayModel, DMA::kBits8, 8},
        {"RGBA", DMA::kRgbModel, DMA::kBits32, 32},
        {"64-bit plain", DMA::kPlainDataModel, DMA::kBits64, 64},
    };
    // The same pager serves all four cases. Each case therefore has to leave it without groups,
    // which the count at the end of the loop checks.
    DelayLoadPageSystem* pager = session->delayLoadPagingSystem();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        script(c.model, c.bpp, c.bitsUsed);
        // Padding the codec writes beyond a row must not reach the tiles.
        codec.frames[0].extraRowBytes = 9;
        FileReadDescriptor descriptor(file, &codec);
        int const tileBytes = tileBytesOf(c.bpp);
        // The last argument says whether decoded tiles are kept. Without keeping there is nowhere
        // to write to, so the group reports itself as not writeable.
        long long const group = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), c.bpp, false);
        EXPECT_FALSE(pager->isWriteable(group));
        EXPECT_EQ(pager->newBlock(group, 1, 2), 5) << "2 tile rows of 3: block (1, 2) is slot 5";

        // Starting from 0xA5 proves that the pager writes the zeros around the image itself and
        // does not count on cleared memory.
        Bytes corner(static_cast<std::size_t>(tileBytes), 0xA5);
        pager->getBlock(group, 5, corner.data());
        ScriptedFrame const& frame = codec.frames[0];
        EXPECT_EQ(corner, expectedTile(frame, 1, 2, kSide)) << "44 x 72 image pixels, zero around them";
        if (c.bpp == DMA::kBits8) {
            // The last image pixel, column 299 and row 199, is column 299 - 256 = 43 and row 199 -
            // 128 = 71 of the corner tile. In the raster it sits at 199 * 304 + 299, as a row of
            // 300 bytes is rounded up to 304.
            EXPECT_EQ(corner[71 * kSide + 43], frame.raster[199 * 304 + 299]) << "the last image pixel";
            EXPECT_EQ(corner[71 * kSide + 44], 0);
            EXPECT_EQ(corner[72 * kSide], 0);
        }

        // The same tiles through a grid over the group.
        pager->deleteBlock(group, 5);
        // Slot 5 was the only block taken, so giving it back ended the first group, and the grid
        // needs a new one.
        long long const gridGroup = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), c.bpp, false);
        TileGrid grid;
        grid.construct(Size(300, 200), DataModel::kTileSize128, c.bpp, pager, gridGroup);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(tileAt(grid, RowColumn(i / 3, i % 3)), expectedTile(frame, i / 3, i % 3, kSide)) << i;
        // The grid gives back its six blocks here, and the group goes with the last of them.
        grid.destruct();
        EXPECT_EQ(pager->numGroups(), 0) << "groups go with their last block";
    }
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
    // A group reads through its own copy of the descriptor. A count above zero would mean that a
    // copy outlived its group and kept the file open.
    EXPECT_EQ(codec.journal.liveReadFiles, 0) << "the groups' descriptor copies are gone";
}

TEST_F(FilePagingTest, AdjacentTilesDecodeInOnePassAndKeptTilesOnlyOnce)
{
    script(DMA::kRgbModel, DMA::kBits32, 32);
    ScriptedFrame const& frame = codec.frames[0];
    int const tileBytes = tileBytesOf(DMA::kBits32);
    FileReadDescriptor descriptor(file, &codec);
    std::vector<Bytes> expected;
    for (int i = 0; i < 6; ++i)
        expected.push_back(expectedTile(frame, i / 3, i % 3, kSide));

    // Without keeping: every read decodes, a run of one tile row in one pass.
    DelayLoadPageSystem* pager = session->delayLoadPagingSystem();
    long long const plain = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits32, false);
    // A run is a stretch of rising, adjacent ids within one tile row, and each run costs one pass.
    // {4, 3} goes backwards and makes two runs; {3, 4, 5, 0} makes one of 3 to 5 and one of the
    // lone 0. Repeating {0, 1, 2} costs a pass again because nothing is kept.
    struct Read {
        std::vector<long long> ids;
        int passes;
    } const reads[] = {
        {{0, 1, 2}, 1},
        {{0, 1, 2}, 1},
        {{2, 3}, 2}, // 3 starts the next tile row
        {{4, 3}, 2},
        {{3, 4, 5, 0}, 2},
    };
    for (auto const& read : reads) {
        int const before = decodePasses();
        Bytes const data = getBlocks(*pager, plain, read.ids, tileBytes);
        EXPECT_EQ(decodePasses() - before, read.passes);
        for (std::size_t k = 0; k < read.ids.size(); ++k)
            EXPECT_EQ(slice(data, static_cast<int>(k), tileBytes), expected[static_cast<std::size_t>(read.ids[k])]) << k;
    }

    // Keeping decoded tiles: a counting pager between the group and the default pager.
    VellTest::CountingPager counting(session->defaultPagingSystem());
    DelayLoadPageSystem keeping(&counting);
    long long const kept = keeping.getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits32, true);
    EXPECT_TRUE(keeping.isWriteable(kept));
    // Each slot is taken before the first read; the deletes at the end give the same six back.
    for (int i = 0; i < 6; ++i)
        keeping.newBlock(kept, i / 3, i % 3);
    int before = decodePasses();
    getBlocks(keeping, kept, blocks({0, 1, 2}), tileBytes);
    EXPECT_EQ(decodePasses() - before, 1);
    ASSERT_EQ(counting.stores.size(), 1u) << "the run is kept with one store";
    EXPECT_EQ(counting.stores[0].blocks.size(), 3u);

    Bytes const again = getBlocks(keeping, kept, blocks({0, 1, 2}), tileBytes);
    EXPECT_EQ(decodePasses() - before, 1) << "kept tiles are not decoded again";
    // The second read is answered from the default pager, and as a single request for all three
    // tiles, not one for each.
    ASSERT_EQ(counting.gets.size(), 1u) << "one read of the default pager for the run";
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(slice(again, k, tileBytes), expected[static_cast<std::size_t>(k)]) << k;
    Bytes single(static_cast<std::size_t>(tileBytes));
    keeping.getBlock(kept, 1, single.data());
    EXPECT_EQ(single, expected[1]);
    EXPECT_EQ(decodePasses() - before, 1);

    // Stored tiles count as kept: slots 4 and 5, and no others.
    Bytes const written = VellTest::stampedTiles(40, 2, tileBytes);
    long long const stored[] = {4, 5};
    // storeBlocks takes a plain pointer, hence the cast. The vector is const, so the pager may
    // only read from it.
    keeping.storeBlocks(kept, stored, 2, const_cast<unsigned char*>(written.data()));
    before = decodePasses();
    // One request mixes both sources: slot 3 is decoded from the file, while slots 4 and 5 must
    // return the stamps 40 and 41 stored above, not the image's pixels.
    Bytes const mixed = getBlocks(keeping, kept, blocks({3, 4, 5}), tileBytes);
    EXPECT_EQ(decodePasses() - before, 1) << "only slot 3 is decoded";
    EXPECT_EQ(slice(mixed, 0, tileBytes), expected[3]);
    EXPECT_EQ(VellTest::stampOf(mixed.data() + tileBytes, tileBytes), 40);
    EXPECT_EQ(VellTest::stampOf(mixed.data() + 2 * tileBytes, tileBytes), 41);
    // Giving back all six slots ends this group, so the count of groups at the end of the test
    // depends on it as well.
    for (long long i = 0; i < 6; ++i)
        keeping.deleteBlock(kept, i);

    // Every slot gives its default-pager block back, decoded or not, and the group goes.
    long long const fresh = keeping.getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits32, true);
    for (int i = 0; i < 6; ++i)
        keeping.newBlock(fresh, i / 3, i % 3);
    // Only slot 0 is decoded, which leaves five slots that were taken but never filled. Their
    // blocks must be given back too.
    getBlocks(keeping, fresh, blocks({0}), tileBytes);
    // Clears the counts of the earlier group, so that the six deletes below come from this group
    // alone.
    counting.forget();
    for (long long i = 0; i < 6; ++i)
        keeping.deleteBlock(fresh, i);
    EXPECT_EQ(counting.deletes, 6);
    EXPECT_EQ(keeping.numGroups(), 0);
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
}

TEST_F(FilePagingTest, TilesOfOneImageReadFromSeveralThreadsShareTheCodecFrameInTurn)
{
    // The image locks tiles, not the file: readers of different tiles meet in the frame.
    script(DMA::kRgbGrayModel, DMA::kBits8, 8);
    FileReadDescriptor descriptor(file, &codec);
    DelayLoadPageSystem* pager = session->delayLoadPagingSystem();
    // With keeping off, each of the 4 * 30 reads has to decode, which gives the 120 passes
    // expected below and keeps the threads meeting in the codec.
    long long const group = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits8, false);
    int const tileBytes = tileBytesOf(DMA::kBits8);
    std::vector<Bytes> expected;
    for (int i = 0; i < 6; ++i)
        expected.push_back(expectedTile(codec.frames[0], i / 3, i % 3, kSide));
    // The threads only count their mismatches; the check itself is made after they are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            Bytes tile(static_cast<std::size_t>(tileBytes));
            for (int k = 0; k < 30; ++k) {
                // Each thread starts on a different tile and walks through all six, so at any
                // moment the threads tend to want different tiles of the same frame.
                long long const block = (t + k) % 6;
                pager->getBlock(group, block, tile.data());
                if (tile != expected[static_cast<std::size_t>(block)])
                    ++wrong;
            }
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(decodePasses(), 120);
    // The codec's journal is where overlapping use of the frame would be noted; correct pixels
    // alone would not prove that the reads took turns.
    EXPECT_TRUE(codec.journal.violations.empty());
}

TEST_F(FilePagingTest, TileJobsPageARunInWithOneDecodingPass)
{
    script(DMA::kRgbModel, DMA::kBits32, 32);
    FileReadDescriptor descriptor(file, &codec);
    RgbModel const rgba;
    TiledImage image;
    image.construct(Size(300, 200), &rgba, ImagePixel(rgba.pixelType()), DataModel::kTileSize128);
    // Until images are built over files, the image's grid is put over a group of the pager.
    DelayLoadPageSystem* pager = session->delayLoadPagingSystem();
    long long const group = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits32, false);
    // The grid that construct made is taken down first, so that its own blocks go back before the
    // same object is set up over the file's group.
    image.tileGrid().destruct();
    image.tileGrid().construct(Size(300, 200), DataModel::kTileSize128, DMA::kBits32, pager, group);

    PagedLineJob job(image, 3);
    int const before = decodePasses();
    // The run covers slots 3 to 5, the whole second tile row. One pass shows that the job asks the
    // pager for the run at once and not tile by tile.
    job.pageIn(RowColumn(1, 0), 3);
    EXPECT_EQ(decodePasses() - before, 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(job.tile(k), expectedTile(codec.frames[0], 1, k, kSide)) << k;
}

TEST_F(FilePagingTest, ClosingAnImageFileMovesItsFamilysTilesToTheDefaultPager)
{
    script(DMA::kRgbModel, DMA::kBits32, 32);
    FileReadDescriptor descriptor(file, &codec);
    RgbModel const rgba;
    DelayLoadPageSystem* pager = session->delayLoadPagingSystem();
    PagingSystemInterface* defaultPager = session->defaultPagingSystem();

    // Two families over groups of the pager, one keeping decoded tiles and one not.
    auto overFile = [&](bool keep) {
        // Building the image first gives it an ordinary grid, which is then replaced by one over a
        // group of its own. The session is told of the image, but the test still deletes it at the
        // end.
        auto* image = new TiledImage;
        image->construct(Size(300, 200), &rgba, ImagePixel(rgba.pixelType()), DataModel::kTileSize128);
        long long const group = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits32, keep);
        image->tileGrid().destruct();
        image->tileGrid().construct(Size(300, 200), DataModel::kTileSize128, DMA::kBits32, pager, group);
        session->appendImage(image);
        return image;
    };
    TiledImage* source = overFile(true);
    auto* copy = new TiledImage;
    // The copy shares the tiles of its source and adds no group, which is why three images make
    // only two groups below.
    copy->construct(source);
    session->appendImage(copy);
    TiledImage* other = overFile(false);
    EXPECT_EQ(pager->numGroups(), 2);

    // A tile read before the move: a kept tile is handed over without decoding again.
    EXPECT_EQ(tileAt(source->tileGrid(), RowColumn(1, 0)), expectedTile(codec.frames[0], 1, 0, kSide));
    int const before = decodePasses();
    // Closing moves all six tiles of the family. Tile (1, 0) was kept when it was read above, so
    // only the other five are decoded.
    session->closeImageFile(source);
    EXPECT_EQ(decodePasses() - before, 5);
    EXPECT_EQ(pager->numGroups(), 1) << "the family's group is gone";
    for (TiledImage* image : {source, copy, other}) {
        for (int i = 0; i < 6; ++i) {
            RowColumn const at(i / 3, i % 3);
            VellTest::PageInfo const info = VellTest::pageInfo(image->tileGrid().tileAt(at));
            // The image of the other family must still be on the delay-load pager. The cast gives
            // both branches of the conditional the same pointer type.
            EXPECT_EQ(info.pager, image == other ? static_cast<PagingSystemInterface*>(pager) : defaultPager) << i;
            EXPECT_EQ(tileAt(image->tileGrid(), at), expectedTile(codec.frames[0], i / 3, i % 3, kSide)) << i;
        }
    }
    // This family kept nothing, so all its tiles have to come from the file during the move. The
    // loop above has already checked them through the file's pager.
    session->closeImageFile(other);
    EXPECT_EQ(pager->numGroups(), 0);
    for (TiledImage* image : {source, copy, other}) {
        // Each image leaves the session before it is deleted, so that the session never holds a
        // pointer to a deleted image.
        session->removeImage(image);
        delete image;
    }
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
}

TEST_F(FilePagingTest, ClosingAnImageFileMayDecodeThroughACodecThatMakesItsLockOnFirstUse)
{
    // Locks made on first use are made under the session mutex: the move must not hold it.
    script(DMA::kRgbGrayModel, DMA::kBits8, 8);
    MutexLockSlot codecLock;
    // The slot is empty at this point. The codec's first read makes the lock, and that read
    // happens inside closeImageFile, because no tile is touched before.
    codec.frames[0].readLock = &codecLock;
    FileReadDescriptor descriptor(file, &codec);
    RgbGrayModel const gray;
    auto* image = new TiledImage;
    image->construct(Size(300, 200), &gray, ImagePixel(gray.pixelType()), DataModel::kTileSize128);
    DelayLoadPageSystem* pager = session->delayLoadPagingSystem();
    long long const group = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits8, true);
    image->tileGrid().destruct();
    image->tileGrid().construct(Size(300, 200), DataModel::kTileSize128, DMA::kBits8, pager, group);
    session->appendImage(image);

    // The close runs on another thread, and get() waits for it and passes on an exception it may
    // throw.
    auto closing = std::async(std::launch::async, [&] { session->closeImageFile(image); });
    // A close that deadlocks holds the test until CTest's time limit.
    closing.get();
    // Shows that the lock really was made during the close; otherwise the test would pass without
    // having tried the case.
    EXPECT_NE(codecLock, nullptr);
    EXPECT_EQ(pager->numGroups(), 0);
    EXPECT_EQ(tileAt(image->tileGrid(), RowColumn(1, 2)), expectedTile(codec.frames[0], 1, 2, kSide));
    session->removeImage(image);
    delete image;
}

TEST_F(FilePagingTest, DirectReadPassesStoredTilesThroughUnchanged)
{
    // The file's own tiles have the same side as the grid's. Direct reading hands them over whole
    // and so depends on this match.
    script(DMA::kRgbModel, DMA::kBits32, 32, kSide);
    ScriptedFrame const& frame = codec.frames[0];
    int const tileBytes = tileBytesOf(DMA::kBits32);
    FileReadDescriptor descriptor(file, &codec);
    DirectReadPagingSystem* pager = session->directReadPagingSystem();
    EXPECT_EQ(session->directReadPagingSystem(), pager);
    EXPECT_FALSE(pager->decodesOnDemand());
    long long const group = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits32);
    EXPECT_FALSE(pager->isWriteable(group));
    // A group here must stand for a file, so asking for a bare one gives the invalid id -1 and no
    // exception.
    EXPECT_EQ(pager->newGroup(2, 3, tileBytes), -1);

    TileGrid grid;
    grid.construct(Size(300, 200), DataModel::kTileSize128, DMA::kBits32, pager, group);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tileAt(grid, RowColumn(i / 3, i % 3)), expectedTile(frame, i / 3, i % 3, kSide)) << i;
    // The ids run backwards, and the tiles must still come back in the order asked for: slot 5
    // first, then slot 0.
    Bytes const listed = getBlocks(*pager, group, blocks({5, 0}), tileBytes);
    EXPECT_EQ(slice(listed, 0, tileBytes), expectedTile(frame, 1, 2, kSide));
    EXPECT_EQ(slice(listed, 1, tileBytes), expectedTile(frame, 0, 0, kSide));

    // Stores change nothing: the next read is the file's tile again.
    Bytes scribble(static_cast<std::size_t>(tileBytes), 0x77);
    // Storing is ignored here without an error, unlike a delay-load group that keeps nothing,
    // where storeBlock throws.
    pager->storeBlock(group, 4, scribble.data());
    long long const four[] = {4};
    pager->storeBlocks(group, four, 1, scribble.data());
    EXPECT_EQ(tileAt(grid, RowColumn(1, 1)), expectedTile(frame, 1, 1, kSide));

    // A tile the file cannot give reads as the frame leaves it, cleared, never as stale bytes, and
    // stops no read.
    codec.frames[0].unreadableTile = 2;
    EXPECT_EQ(tileAt(grid, RowColumn(0, 2)), Bytes(static_cast<std::size_t>(tileBytes), 0));
    // Slot 2 cannot be read but stands first in the list, so a correct slot 1 behind it shows that
    // the failure did not end the request.
    EXPECT_EQ(slice(getBlocks(*pager, group, blocks({2, 1}), tileBytes), 1, tileBytes),
              expectedTile(frame, 0, 1, kSide));
    codec.frames[0].unreadableTile = -1;
    long long handed = 0;
    EXPECT_ANY_VELL_THROW(pager->moveBlockToDefaultPager(group, 0, scribble.data(), handed));
    grid.destruct();
    EXPECT_EQ(pager->numGroups(), 0);
    // The grid's release closed the group's copy of the descriptor, which leaves the one opened at
    // the start of the test.
    EXPECT_EQ(codec.journal.liveReadFiles, 1) << "only the test's own descriptor is open";
}

// A direct-read grid takes the blocks of all its tiles in one call and gives back in one call
// those no other grid shares; the group goes with the last of them, and a refused grid takes none.
TEST_F(FilePagingTest, DirectReadGridsTakeAndGiveBackTheirBlocksTogether)
{
    script(DMA::kRgbModel, DMA::kBits32, 32, kSide);
    FileReadDescriptor descriptor(file, &codec);
    DirectReadPagingSystem* pager = session->directReadPagingSystem();
    long long const group = pager->getGroupId(&descriptor, DataModel::kTileSize128, Size(300, 200), DMA::kBits32);

    std::vector<long long> ids(12, -7);
    // The group has 2 x 3 tiles, so a request for 3 x 4 does not fit it. It must fail as a whole
    // and take none of the blocks.
    EXPECT_ANY_VELL_THROW(pager->newBlocks(group, 3, 4, ids.data()));
    // Ids outside the group are passed over and release nothing. The temporary vector lives until
    // the end of the statement, long enough for the call.
    pager->deleteBlocks(group, std::vector<long long>{99, -1}.data(), 2);
    EXPECT_EQ(pager->numGroups(), 1) << "nothing was taken, nothing given back";

    // The original is made on the heap so that it can be destroyed before its copy. Its blocks are
    // shared by then, and destroying it must give none of them back.
    auto* original = new TileGrid;
    original->construct(Size(300, 200), DataModel::kTileSize128, DMA::kBits32, pager, group);
    TileGrid copy;
    copy.construct(original);
    original->destruct();
    delete original;
    EXPECT_EQ(pager->numGroups(), 1) << "the copy still holds every tile";
    EXPECT_EQ(tileAt(copy, RowColumn(1, 2)), expectedTile(codec.frames[0], 1, 2, kSide));
    copy.destruct();
    EXPECT_EQ(pager->numGroups(), 0);
}

TEST_F(FilePagingTest, PagersRefuseWhatTheyCannotServe)
{
    // Three frames of equal size and pixel format differ only in how they can be read: by windows,
    // by neither way, and in whole tiles of 256 pixels.
    ScriptedFrame region = frameOf(200, 300, DMA::kRgbModel, DMA::kBits32, 32, 22);
    region.subRegion = true;
    ScriptedFrame rows = frameOf(200, 300, DMA::kRgbModel, DMA::kBits32, 32, 23);
    ScriptedFrame tiles = frameOf(200, 300, DMA::kRgbModel, DMA::kBits32, 32, 24);
    tiles.tileEdge = 256;
    codec.frames = {region, rows, tiles};
    FileReadDescriptor descriptor(file, &codec);
    std::vector<std::uint8_t> const bytes = {'S', 'C', 'R', 'A'};
    VellTest::ByteStream stream(bytes);
    FileReadDescriptor streamed(&stream, &codec);
    DelayLoadPageSystem* delay = session->delayLoadPagingSystem();
    DirectReadPagingSystem* direct = session->directReadPagingSystem();
    auto const ts = DataModel::kTileSize128;
    Size const size(300, 200);
    auto const bpp = DMA::kBits32;
    char const kDelay[] = "DelayLoadPageSystem::getGroupId";
    char const kDirect[] = "DirectReadPagingSystem::getGroupId";
    auto const invalid = FileDescriptorException::kInvalidDescriptor;

    // Groups the pagers cannot serve.
    EXPECT_VELL_THROW(descriptor.setFrame(1); delay->getGroupId(&descriptor, ts, size, bpp, true), FileDescriptorException,
                      kDelay, invalid);
    // Frame 1 is still selected from the statement above. It offers neither windows nor tiles, so
    // both pagers refuse it.
    EXPECT_VELL_THROW(direct->getGroupId(&descriptor, ts, size, bpp), FileDescriptorException, kDirect, invalid);
    // The file's tiles are 256 pixels, and its pixels 32 bits.
    EXPECT_VELL_THROW(descriptor.setFrame(2); direct->getGroupId(&descriptor, ts, size, bpp), FileDescriptorException,
                      kDirect, invalid);
    // The tile side matches the file this time, and the request fails on the pixel size alone, 8
    // bits against the file's 32.
    EXPECT_VELL_THROW(direct->getGroupId(&descriptor, DataModel::kTileSize256, size, DMA::kBits8),
                      FileDescriptorException, kDirect, invalid);
    // A stream cannot be read a second time.
    EXPECT_VELL_THROW(streamed.setFrame(0); delay->getGroupId(&streamed, ts, size, bpp, false), FileDescriptorException,
                      "FileReadDescriptor::FileReadDescriptor", invalid);
    // Back on the frame that can be served, so that the refusals that follow come from the
    // arguments.
    ASSERT_TRUE(descriptor.setFrame(0));
    EXPECT_ANY_VELL_THROW(delay->getGroupId(nullptr, ts, size, bpp, false));
    EXPECT_ANY_VELL_THROW(delay->getGroupId(&descriptor, DataModel::kTileSizeRecommended, size, bpp, false));
    EXPECT_ANY_VELL_THROW(delay->getGroupId(&descriptor, ts, Size(0, 200), bpp, false));
    // A width of 64 * 65536 pixels would need 65536 tile columns.
    EXPECT_ANY_VELL_THROW(delay->getGroupId(&descriptor, DataModel::kTileSize64, Size(64 * 65536, 64), bpp, false));
    // A refused request must leave no half-made group behind in either pager.
    EXPECT_EQ(delay->numGroups(), 0);
    EXPECT_EQ(direct->numGroups(), 0);

    // Bad ids, and writes to a group that keeps nothing.
    long long const group = delay->getGroupId(&descriptor, ts, size, bpp, false);
    Bytes tile(static_cast<std::size_t>(tileBytesOf(bpp)));
    long long handed = 0;
    EXPECT_ANY_VELL_THROW(delay->getBlock(group + 100, 0, tile.data()));
    // The group has slots 0 to 5, so 6 is the first id past the end. In the same way newBlock
    // below is refused row 2 of the rows 0 and 1.
    EXPECT_ANY_VELL_THROW(delay->getBlock(group, 6, tile.data()));
    EXPECT_ANY_VELL_THROW(delay->newBlock(group, 2, 0));
    EXPECT_ANY_VELL_THROW(delay->newBlock(group, 0, -1));
    EXPECT_ANY_VELL_THROW(delay->storeBlock(group, 0, tile.data()));
    EXPECT_ANY_VELL_THROW(delay->moveBlockToDefaultPager(group, 0, tile.data(), handed));
    EXPECT_ANY_VELL_THROW(direct->getBlock(7, 0, tile.data()));
    EXPECT_EQ(delay->newGroup(1, 1, 16), delay->invalidGroupId());

    // A codec failure while decoding passes through, and the window read is still ended.
    codec.frames[0].failAtRow = 5;
    EXPECT_VELL_THROW(delay->getBlock(group, 4, tile.data()), FormatCodecException, "ScriptedIterator::getRow",
                      FormatCodecException::kCorruptImageFile);
    // As many ends as begins show that the failed read was closed on the way out. A window left
    // open would stand in the way of the next read of the same frame.
    EXPECT_EQ(codec.journal.count("begin"), codec.journal.count("done"));
    EXPECT_EQ(codec.journal.liveIterators, 0);
    codec.frames[0].failAtRow = -1;
    // The same slot is read again after the failure is lifted, so neither the group nor the codec
    // may have been left in a broken state.
    delay->getBlock(group, 4, tile.data());
    EXPECT_EQ(tile, expectedTile(codec.frames[0], 1, 1, kSide));
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
    // The group is left alive: the session releases it with the pager.
}

TEST_F(FilePagingTest, TheSessionMakesEachFileBackedPagerOnce)
{
    DelayLoadPageSystem* delay = session->delayLoadPagingSystem();
    EXPECT_EQ(session->delayLoadPagingSystem(), delay);
    EXPECT_TRUE(delay->decodesOnDemand());
    // Both pagers use the same invalid id, so a caller can compare a group id without knowing
    // which pager gave it.
    EXPECT_EQ(delay->invalidGroupId(), session->defaultPagingSystem()->invalidGroupId());
    DirectReadPagingSystem* direct = session->directReadPagingSystem();
    EXPECT_EQ(session->directReadPagingSystem(), direct);
    // Both pointers are cast to the shared interface, because pointers to two unrelated classes
    // cannot be compared directly.
    EXPECT_NE(static_cast<PagingSystemInterface*>(direct), static_cast<PagingSystemInterface*>(delay));
}

} // namespace
