// The chunk pool behind a general context: first-in-first-out eviction with write-back, clean
// copies refreshed after another context writes their tile, changes to different pixels of one
// tile by two contexts both kept, write-back on destruction, and two threads writing halves of
// one image.

#include "Vell/ImageContext.h"
#include "Vell/ImageContextImp.h"
#include "Vell/RgbModel.h"
#include "Vell/TiledImage.h"

#include "ContextFixtures.h"
#include "TestSupport.h"
#include "TileFakes.h"
#include "TileRowFakes.h"

#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace Vell;
using VellTest::AnyTileModel;
using VellTest::blankImage;
using VellTest::ContextBody;
using VellTest::wholeContext;

namespace {

using DMA = DataModelAttributes;
using Tiles = std::vector<std::pair<int, int>>;

class ChunkPoolTest : public VellTest::SessionTest {
protected:
    RgbModel const model{32};
};

// Tiles are 64 x 64; pixel (64 c + 1, 64 r + 1) lies in tile (r, c).
unsigned int valueIn(ImageContextRep& context, int row, int column) { return context.get32(64 * column + 1, 64 * row + 1); }

void writeIn(ImageContextRep& context, int row, int column, unsigned int value)
{
    context.put32(64 * column + 1, 64 * row + 1, value);
}

TEST_F(ChunkPoolTest, TheOldestLoadGoesFirstAndIsWrittenBackWhenModified)
{
    auto image = blankImage(model, Size(320, 128), DataModel::kTileSize64);
    VellTest::RecordingReactor stores;
    image->addReactor(&stores);
    ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 2);

    writeIn(*context, 0, 0, 1);
    writeIn(*context, 0, 1, 2);
    EXPECT_EQ(valueIn(*context, 0, 0), 1u) << "touching a cached tile again keeps its age";
    EXPECT_TRUE(stores.told.empty());
    valueIn(*context, 0, 2);
    EXPECT_EQ(stores.told, (Tiles{{0, 0}}));
    valueIn(*context, 1, 0);
    EXPECT_EQ(stores.told, (Tiles{{0, 0}, {0, 1}}));
    // Clean chunks go without a store.
    valueIn(*context, 1, 1);
    valueIn(*context, 1, 2);
    EXPECT_EQ(stores.told, (Tiles{{0, 0}, {0, 1}}));

    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 1);
    EXPECT_EQ(valueIn(*reader, 0, 0), 1u);
    EXPECT_EQ(valueIn(*reader, 0, 1), 2u);
    image->removeReactor(&stores);
}

TEST_F(ChunkPoolTest, CleanCopiesAreRefreshedAfterAnotherContextStoresTheirTile)
{
    auto image = blankImage(model, Size(320, 128), DataModel::kTileSize64);
    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 3);
    // Three cached tiles of one tile row; the last loaded heads the row's list.
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(valueIn(*reader, 0, column), 0u);

    ContextBody writer = wholeContext(*image, ImageContext::kReadWrite, 4);
    writeIn(*writer, 0, 2, 20);
    writeIn(*writer, 0, 0, 10);
    EXPECT_EQ(valueIn(*reader, 0, 2), 0u) << "not flushed yet";
    writer->flush();
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(valueIn(*reader, 0, 2), 20u);
        EXPECT_EQ(valueIn(*reader, 0, 1), 0u);
        EXPECT_EQ(valueIn(*reader, 0, 0), 10u);
    }
    writeIn(*writer, 0, 1, 11);
    writer->flush();
    EXPECT_EQ(valueIn(*reader, 0, 1), 11u);
    EXPECT_EQ(valueIn(*reader, 0, 2), 20u);
}

// Each write-back stores its whole tile; two contexts that changed different pixels of one
// tile still find both changes in the image, at every pixel width.
TEST_F(ChunkPoolTest, ChangesOfTwoContextsToOneTileAreBothKept)
{
    for (DMA::BitsPerPixel bpp : {DMA::kBits1, DMA::kBits8, DMA::kBits32}) {
        SCOPED_TRACE(::testing::Message() << VellTest::bitsOf(bpp) << "-bit pixels");
        AnyTileModel const raw(bpp);
        auto image = blankImage(raw, Size(128, 64), DataModel::kTileSize64);
        ContextBody first = wholeContext(*image, ImageContext::kReadWrite, 1);
        ContextBody second = wholeContext(*image, ImageContext::kReadWrite, 1);
        ImagePixel on(raw.pixelType());
        on.data()[0] = 1;
        // Neighbouring pixels: the same byte at 1 bit.
        first->putPixel(2, 5, on);
        second->putPixel(3, 5, on);
        second->flush();
        first->flush();
        // A modified copy used again after another context's store takes that store in.
        first->putPixel(4, 5, on);
        second->putPixel(5, 5, on);
        second->flush();
        EXPECT_EQ(first->getPixel(5, 5).data()[0], 1) << "the other's store";
        EXPECT_EQ(first->getPixel(4, 5).data()[0], 1) << "its own change";
        first.reset();
        ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 1);
        for (int x = 1; x <= 6; ++x)
            EXPECT_EQ(reader->getPixel(x, 5).data()[0], x >= 2 && x <= 5 ? 1 : 0) << x;
    }
}

TEST_F(ChunkPoolTest, DestroyingAContextWritesItsChangesBackAndFlushEmptiesTheCache)
{
    auto image = blankImage(model, Size(320, 128), DataModel::kTileSize64);
    VellTest::RecordingReactor stores;
    image->addReactor(&stores);
    {
        ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 4);
        writeIn(*context, 1, 4, 5);
        writeIn(*context, 0, 3, 6);
        context->flush();
        EXPECT_EQ(stores.told.size(), 2u);
        // Emptied: the next access reads the tile again and a store that follows is its own.
        valueIn(*context, 1, 4);
        context->flush();
        EXPECT_EQ(stores.told.size(), 2u) << "a clean chunk is not stored";
        writeIn(*context, 1, 2, 7);
    }
    EXPECT_EQ(stores.told.size(), 3u);
    image->removeReactor(&stores);
    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 1);
    EXPECT_EQ(valueIn(*reader, 1, 4), 5u);
    EXPECT_EQ(valueIn(*reader, 0, 3), 6u);
    EXPECT_EQ(valueIn(*reader, 1, 2), 7u);
}

// Each thread writes its own half of the rows through its own context, pixels and rows, while
// the other does the same; the boundary between the halves cuts through a row of tiles.
TEST_F(ChunkPoolTest, TwoThreadsWritingHalvesOfOneImageLeaveBothHalves)
{
    int const width = 200;
    int const height = 150;
    auto image = blankImage(model, Size(width, height), DataModel::kTileSize64);
    auto valueAt = [](int x, int y) { return static_cast<unsigned int>(y) << 16 | static_cast<unsigned int>(x) | 1u; };
    auto writeHalf = [&](int firstRow, int rows) {
        ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 2);
        std::vector<unsigned int> row(static_cast<std::size_t>(width));
        for (int y = firstRow; y < firstRow + rows; ++y) {
            if (y % 2 == 0) {
                for (int x = 0; x < width; ++x)
                    context->put32(x, y, valueAt(x, y));
                continue;
            }
            for (int x = 0; x < width; ++x)
                row[static_cast<std::size_t>(x)] = valueAt(x, y);
            context->putRow(y, 0, width, row.data());
        }
        context->flush();
    };
    std::thread top(writeHalf, 0, 75);
    std::thread bottom(writeHalf, 75, 75);
    top.join();
    bottom.join();

    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 8);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (reader->get32(x, y) != valueAt(x, y) && wrong++ == 0)
                ADD_FAILURE() << "pixel " << x << ", " << y;
    EXPECT_EQ(wrong, 0);
}

} // namespace
