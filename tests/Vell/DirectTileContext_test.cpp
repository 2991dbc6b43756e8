// The direct tile context: round-robin replacement with write-back, rows that go around the
// cache, blank tiles, the settings it ignores, and the positions and arguments it refuses.

#include "Vell/DirectTileContextImp.h"
#include "Vell/ImageContextImp.h"
#include "Vell/RgbModel.h"
#include "Vell/StaticImage.h"
#include "Vell/TiledImage.h"

#include "ContextFixtures.h"
#include "TestSupport.h"
#include "TileFakes.h"
#include "TileRowFakes.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using namespace Vell;
using VellTest::AnyTileModel;
using VellTest::blankImage;
using VellTest::ContextBody;
using VellTest::wholeContext;

namespace {

using DMA = DataModelAttributes;
using E = ImageContextException;
using Tiles = std::vector<std::pair<int, int>>;

class DirectTileContextTest : public VellTest::SessionTest {
protected:
    RgbModel const model{32};
};

// The image is a single row of four tiles, and the reactor notes each stored tile as (row,
// column). Two slots are refilled strictly in turn: a tile that was just read again is still
// replaced when its slot comes up. A tile is written back only if it changed since it was loaded
// or last stored.
TEST_F(DirectTileContextTest, SlotsAreReplacedInLoadOrderAndStoredOnlyWhenChanged)
{
    auto image = blankImage(model, Size(256, 64), DataModel::kTileSize64);
    VellTest::RecordingReactor stores;
    image->addReactor(&stores);
    {
        DirectTileContextImp context(image.get(), 2);
        context.put32(1, 1, 10);   // tile (0, 0) into slot 0
        context.put32(65, 1, 11);  // tile (0, 1) into slot 1
        context.get32(2, 2);       // cached
        EXPECT_TRUE(stores.told.empty());
        context.get32(130, 0);     // tile (0, 2) replaces (0, 0), stored first
        EXPECT_EQ(stores.told, (Tiles{{0, 0}}));
        // The turn has passed to slot 1, so (0, 1) goes out with its changed pixel, while the copy
        // of (0, 0) that comes in is clean.
        context.get32(3, 3);       // (0, 0) again replaces (0, 1)
        EXPECT_EQ(stores.told, (Tiles{{0, 0}, {0, 1}}));
        EXPECT_EQ(context.get32(1, 1), 10u);
        context.get32(200, 0);     // (0, 3) replaces (0, 2), unchanged
        context.get32(70, 0);      // (0, 1) replaces (0, 0), unchanged since it came back
        EXPECT_EQ(stores.told.size(), 2u);
        context.put32(201, 5, 12);
        context.flush();
        EXPECT_EQ(stores.told, (Tiles{{0, 0}, {0, 1}, {0, 3}}));
        // The first flush cleared the changed marks, so a second one has nothing to store.
        context.flush();
        EXPECT_EQ(stores.told.size(), 3u);
        // This change is left unflushed on purpose: the destructor at the end of the scope has to
        // store it, while the reactor is still attached to note it.
        context.put32(66, 0, 13);
    }
    EXPECT_EQ(stores.told, (Tiles{{0, 0}, {0, 1}, {0, 3}, {0, 1}})) << "stored on destruction";
    image->removeReactor(&stores);
    // A separate context reads from the image, so these values prove that the stores arrived and
    // not merely that the cache held them.
    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 4);
    EXPECT_EQ(reader->get32(1, 1), 10u);
    EXPECT_EQ(reader->get32(65, 1), 11u);
    EXPECT_EQ(reader->get32(201, 5), 12u);
    EXPECT_EQ(reader->get32(66, 0), 13u);
}

TEST_F(DirectTileContextTest, RowsGoAroundTheCache)
{
    auto image = blankImage(model, Size(256, 64), DataModel::kTileSize64);
    DirectTileContextImp context(image.get(), 4);
    std::vector<unsigned int> row(100, 0);

    context.put32(70, 3, 0xAAAAAAAAu);
    // Column 70 is entry 70 - 60 = 10 of the row. getRow reads the image and never looks into the
    // cache, so callers have to flush first to see their own pixel writes.
    context.getRow(3, 60, 20, row.data());
    EXPECT_EQ(row[10], 0u) << "an unflushed value is not in the image yet";
    context.flush();
    context.getRow(3, 60, 20, row.data());
    EXPECT_EQ(row[10], 0xAAAAAAAAu);

    // Tile (0, 1) is cached and changed before the row is stored.
    context.put32(70, 10, 1);
    for (unsigned int i = 0; i < 100; ++i)
        row[i] = i + 1;
    // Columns 50 to 149 cover parts of three tiles, and column c receives c - 49. Tile (0, 1),
    // columns 64 to 127, also has an older changed copy in the cache, whose row 4 is still zero.
    context.putRow(4, 50, 100, row.data());
    std::vector<unsigned int> back(100, 0);
    context.getRow(4, 50, 100, back.data());
    EXPECT_EQ(back, row);
    ImagePixel grey(DMA::kPixelRgba);
    std::memset(grey.data(), 0x80, 4);
    // The run of columns 120 to 139 crosses the tile border at 128. Reading from 119 puts it at
    // entries 1 to 20, with an untouched neighbour at either end.
    context.setRow(5, 120, 20, grey);
    context.getRow(5, 119, 22, back.data());
    EXPECT_EQ(back[0], 0u);
    EXPECT_EQ(back[1], 0x80808080u);
    EXPECT_EQ(back[20], 0x80808080u);
    EXPECT_EQ(back[21], 0u);
    // The changed cached copy replaces what the row stored in its tile.
    context.flush();
    context.getRow(4, 50, 100, back.data());
    EXPECT_EQ(back[20], 0u) << "column 70 lies in the stored cached tile (0, 1)";
    EXPECT_EQ(back[5], 6u) << "column 55 lies in tile (0, 0), which the cache did not hold";
}

TEST_F(DirectTileContextTest, BlankTilesReadAsTheClearColour)
{
    auto image = blankImage(model, Size(128, 64), DataModel::kTileSize64, 0x3C);
    DirectTileContextImp context(image.get(), 1);
    EXPECT_EQ(context.get32(5, 5), 0x3C3C3C3Cu);
    // A blank tile reads as the clear colour although the image holds no data for it; only storing
    // it changes this answer.
    EXPECT_FALSE(context.tileHasData(0, 1));
    unsigned char* tile = nullptr;
    ASSERT_TRUE(context.getTile(0, 1, tile));
    // The last pixel of the 64 x 64 tile, number 4095, shows that the whole tile was filled and
    // not only its start.
    EXPECT_EQ(VellTest::loadWord(tile + 4 * (64 * 64 - 1)), 0x3C3C3C3Cu);
    // One tile can be lent out at a time. Until putTile gives it back, another getTile is refused,
    // even for a different position.
    EXPECT_CONTEXT_ERROR(context.getTile(0, 0, tile), E::kTileAlreadyAllocated);
    VellTest::storeWord(tile, 0x01020304u);
    EXPECT_TRUE(context.putTile());
    EXPECT_TRUE(context.tileHasData(0, 1));
    EXPECT_EQ(context.get32(64, 0), 0x01020304u);

    // Settings of the general context change nothing here.
    ImagePixel colour(DMA::kPixelRgba);
    colour.data()[0] = 9;
    context.setOutOfBoundsBehavior(ImageContext::kReturnOutOfBoundsColor);
    context.setOutOfBoundsColor(colour);
    EXPECT_EQ(context.get32(5, 5), 0x3C3C3C3Cu);
    EXPECT_EQ(context.getPixel(5, 5).pixelType(), DMA::kPixelRgba);
}

// A 1-bit image in 64-pixel tiles has rows of 8 bytes: a 128-bit unit spans two tiles.
TEST_F(DirectTileContextTest, WideUnitsOfNarrowTileRowsSpanTwoTiles)
{
    AnyTileModel const bits(DMA::kBits1);
    auto image = blankImage(bits, Size(200, 64), DataModel::kTileSize64);
    DirectTileContextImp context(image.get(), 1);
    _VELL_DATA128 value;
    for (int i = 0; i < 4; ++i)
        value.words[i] = 0x11111111u * static_cast<unsigned int>(i + 1);
    // Bytes 0 to 7, the first two words, go to the first tile and bytes 8 to 15 to the second.
    // With a single slot the second half pushes out the first, so the tile changed first must be
    // stored before it is replaced.
    context.put128(0, 7, value);
    EXPECT_EQ(context.get128(0, 7), value);
    EXPECT_EQ(context.get8(8, 7), 0x33) << "byte 8 is the first of the second tile";
    context.flush();
    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 1);
    EXPECT_EQ(reader->get128(0, 7), value);
    // Positions count in units of the width read, so byte 8 begins at bit 64. The highest bit
    // comes first: 0x33 is 00110011, and bit 2 from the left is 1.
    EXPECT_EQ(reader->get1(64 + 2, 7), 1) << "bit 2 of 0x33";
}

TEST_F(DirectTileContextTest, PositionsOutsideTheGridAndBadArgumentsAreRefused)
{
    // An image of 100 x 70 takes 2 x 2 tiles of 64 pixels. The limit is therefore 128 in both
    // directions, not the image's own edge.
    auto image = blankImage(model, Size(100, 70), DataModel::kTileSize64);
    DirectTileContextImp context(image.get(), 2);
    EXPECT_CONTEXT_ERROR(context.get32(128, 0), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context.put32(0, 128, 1), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context.get8(-1, 0), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context.get32(0, -1), E::kOutOfBounds);
    std::vector<unsigned int> row(300);
    EXPECT_CONTEXT_ERROR(context.getRow(0, 0, 200, row.data()), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context.getRow(0, -3, 2, row.data()), E::kOutOfBounds);
    unsigned char* tile = nullptr;
    EXPECT_CONTEXT_ERROR(context.getTile(2, 0, tile), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context.tileHasData(0, -1), E::kOutOfBounds);
    // Pixels past the image's edge inside its last tiles are the tiles' own.
    context.put32(127, 127, 5);
    EXPECT_EQ(context.get32(127, 127), 5u);

    EXPECT_CONTEXT_ERROR(DirectTileContextImp(image.get(), 0), E::kOutOfBounds);
    std::vector<unsigned char> memory(400 * 70);
    StaticImage buffer;
    // The buffer is valid, with 100 pixels of 4 bytes in each row of 400, so the refusal below is
    // due to the image not being tiled.
    buffer.construct(memory.data(), 400 * 70, 400, Size(100, 70), &model);
    EXPECT_ANY_VELL_THROW(DirectTileContextImp(&buffer, 1));
}

} // namespace
