// Tile grids: layout, sharing with copies, writes into the right pager and group, and the move
// of file-backed tiles into the default pager.

#include "Vell/DataBuffer.h"
#include "Vell/ImageExceptions.h"
#include "Vell/MemoryAllocators.h"
#include "Vell/Tile.h"
#include "Vell/TileGrid.h"
#include "Vell/VELLSession.h"

#include "SyncAio.h"
#include "TestSupport.h"
#include "TileFakes.h"

#include <memory>
#include <vector>

using namespace Vell;
using VellTest::PageInfo;
using VellTest::pageInfo;
using VellTest::stamped;

namespace {

using DMA = DataModelAttributes;

// 64-pixel tiles of 32-bit pixels: 16 KiB each.
constexpr int kTileBytes = 64 * 256;

// A grid that gives its tiles back when the test ends.
struct Grid {
    TileGrid grid;
    // Runs even after a refused construct or an earlier destruct in the test body, so destruct has
    // to cope with both. Locals die in reverse order: declare a pager before the grid that uses
    // it.
    ~Grid() { grid.destruct(); }
    TileGrid* operator->() { return &grid; }
};

// The fixture outlives the test body, so grids return their blocks while the session's default
// pager still exists.
class TileGridTest : public VellTest::SessionTest {
protected:
    PagingSystemInterface* defaultPager() { return session->defaultPagingSystem(); }

    // The tile at a position read through its pager, or nothing for a blank tile.
    static std::vector<unsigned char> contents(TileGrid& grid, RowColumn const& at)
    {
        DataBuffer buffer(grid.bytesPerTile());
        if (!grid.tileAt(at)->getData(buffer))
            return {};
        return std::vector<unsigned char>(buffer.dataPtr(), buffer.dataPtr() + buffer.numBytes());
    }
    static int stampAt(TileGrid& grid, RowColumn const& at)
    {
        std::vector<unsigned char> bytes = contents(grid, at);
        // Three kinds of answer: -2 for a blank tile, -1 for bytes that carry no stamp, otherwise
        // the stamp. Blank tiles must be sorted out here, since stampOf would answer 0 for no
        // bytes.
        return bytes.empty() ? -2 : VellTest::stampOf(bytes.data(), static_cast<int>(bytes.size()));
    }
    static void write(TileGrid& grid, RowColumn const& at, int stamp)
    {
        std::vector<unsigned char> bytes = stamped(stamp, grid.bytesPerTile());
        grid.getWriteLock(at);
        grid.writeTile(at, bytes.data());
        grid.releaseWriteLock(at);
    }
    // A grid over a new group of `pager` (the default pager behind a decorator, say).
    static void buildOver(TileGrid& grid, PagingSystemInterface& pager, Size const& size)
    {
        // Rounds up to whole tiles: 100 pixels give (100 + 63) / 64 = 2. Size takes the width
        // first, RowColumn the row first, hence the swapped order.
        RowColumn counts((size.height + 63) / 64, (size.width + 63) / 64);
        long long const group = pager.newGroup(counts.row, counts.column, kTileBytes);
        // The tiles record the pager passed here, so a decorator sees the calls made for them.
        grid.construct(size, DataModel::kTileSize64, DMA::kBits32, &pager, group);
    }
};

TEST_F(TileGridTest, NewGridsAreBlankTilesOfOneDefaultPagerGroup)
{
    struct Case {
        char const* what;
        Size size;
        DataModel::TileSize tileSize;
        DMA::BitsPerPixel bpp;
        // Bytes per tile are side x side x bits / 8: a 1024 tile of 1-bit pixels has rows of 128
        // bytes, so 1024 * 128. A width of 130 needs a second 128-pixel column for its last two
        // pixels.
        int rows, columns, bytesPerTile;
    };
    Case const cases[] = {
        {"partial last row and column", Size(100, 100), DataModel::kTileSize64, DMA::kBits32, 2, 2, 64 * 256},
        {"one pixel, 1-bit 1024 tiles", Size(1, 1), DataModel::kTileSize1024, DMA::kBits1, 1, 1, 1024 * 128},
        {"300 x 200 in 128 tiles", Size(300, 200), DataModel::kTileSize128, DMA::kBits8, 2, 3, 128 * 128},
        {"128-bit pixels", Size(130, 10), DataModel::kTileSize128, DMA::kBits128, 1, 2, 128 * 128 * 16},
        {"65,535 tile columns", Size(65535 * 64, 1), DataModel::kTileSize64, DMA::kBits8, 1, 65535, 64 * 64},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Grid g;
        g->construct(c.size, c.tileSize, c.bpp);
        RowColumn counts;
        EXPECT_EQ(g->numTiles(counts), c.rows * c.columns);
        EXPECT_EQ(counts, RowColumn(c.rows, c.columns));
        EXPECT_EQ(g->bytesPerTile(), c.bytesPerTile);
        EXPECT_EQ(g->tileSize(), c.tileSize);
        EXPECT_FALSE(g->hasSharedTile());
        PageInfo const first = pageInfo(g->tileAt(RowColumn(0, 0)));
        EXPECT_EQ(first.pager, defaultPager());
        // The far corner shows that the whole grid was laid out, up to column 65,534 in the widest
        // case.
        RowColumn const last(c.rows - 1, c.columns - 1);
        Tile const* tile = g->tileAt(last);
        EXPECT_TRUE(tile->isBlank());
        EXPECT_EQ(tile->at(), last);
        EXPECT_EQ(tile->numReferences(), 1);
        // In the 100 x 100 case the last tile is at (1, 1) and its block id is (1 << 32) | 1 =
        // 4294967297. The column is widened before the shift, as an int cannot be shifted by 32
        // bits.
        PageInfo const info = pageInfo(tile);
        EXPECT_EQ(info.group, first.group);
        // The default pager's block ids: the row in the low, the column in the high 32 bits.
        EXPECT_EQ(info.block, (static_cast<long long>(last.column) << 32) | last.row);
        // The group the blank tiles live in is not reported as the grid's own. The own group stays
        // invalid until a write needs a place for a tile that cannot be written where it is.
        PagingSystemInterface* own = nullptr;
        long long ownGroup = 0;
        g->getPagingInfo(own, ownGroup);
        EXPECT_EQ(own, defaultPager());
        EXPECT_TRUE(own->isInvalidGroupId(ownGroup));
    }
}

TEST_F(TileGridTest, RefusesGridsItCannotHold)
{
    struct Case {
        char const* what;
        Size size;
        DataModel::TileSize tileSize;
        ImageConstructionException::ExceptionType type;
    };
    // The first two sizes are one past the limit: 65535 * 64 + 1 pixels need 65,536 tile columns,
    // and 65536 * 64 pixels need 65,536 rows. The last case has only 1,025 columns, within the
    // grid's own limit, so it gets as far as asking the pager for a group.
    Case const cases[] = {
        {"positions would wrap past 65,535 columns", Size(65535 * 64 + 1, 1), DataModel::kTileSize64,
         ImageConstructionException::kInvalidSize},
        {"positions would wrap past 65,535 rows", Size(1, 65536 * 64), DataModel::kTileSize64,
         ImageConstructionException::kInvalidSize},
        {"an empty size", Size(0, 10), DataModel::kTileSize64, ImageConstructionException::kInvalidSize},
        {"a size left to the image", Size(10, 10), DataModel::kTileSizeRecommended,
         ImageConstructionException::kIncompatibleTileSize},
        // A row of 1,025 tiles of 4 MiB is more than the default pager holds in one group row.
        {"a group the default pager refuses", Size(1025 * 1024, 1), DataModel::kTileSize1024,
         ImageConstructionException::kNoPagingGroup},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Grid g;
        // The expected origin is TiledImage::construct although the grid is called directly. The
        // grid is destructed afterwards in its half-built state.
        EXPECT_VELL_THROW(g->construct(c.size, c.tileSize, DMA::kBits32), ImageConstructionException,
                          "TiledImage::construct", c.type);
    }
}

TEST_F(TileGridTest, PositionsOutsideTheGridAreRefused)
{
    Grid g;
    g->construct(Size(100, 100), DataModel::kTileSize64, DMA::kBits32);
    // The grid has 2 x 2 tiles, so valid rows and columns are 0 and 1. Three tiles of bytes cover
    // the longer of the two short runs tried below.
    std::vector<unsigned char> bytes = VellTest::stampedTiles(1, 3, kTileBytes);
    EXPECT_ANY_VELL_THROW(g->tileAt(RowColumn(2, 0)));
    EXPECT_ANY_VELL_THROW(g->tileAt(RowColumn(0, -1)));
    EXPECT_ANY_VELL_THROW(g->getReadLock(RowColumn(0, 2)));
    EXPECT_ANY_VELL_THROW(g->writeTile(RowColumn(5, 5), bytes.data()));
    // The run starts on a valid tile but ends past column 1; runs do not wrap to the next row. The
    // whole range has to be checked before the first tile is touched, or the blank checks below
    // would fail.
    EXPECT_ANY_VELL_THROW(g->writeTiles(RowColumn(0, 0), 3, bytes.data()));
    EXPECT_ANY_VELL_THROW(g->writeColumnTiles(RowColumn(1, 1), 2, bytes.data()));
    // Column 1 plus this count does not fit in an int, so a check that adds the two would
    // overflow.
    EXPECT_ANY_VELL_THROW(g->writeTiles(RowColumn(0, 1), 2147483647, bytes.data()));
    // Nothing was written by the refused calls.
    EXPECT_TRUE(g->tileAt(RowColumn(0, 0))->isBlank());
    EXPECT_TRUE(g->tileAt(RowColumn(1, 1))->isBlank());
}

TEST_F(TileGridTest, CopiesShareTilesUntilTheyWriteThem)
{
    Grid source;
    source->construct(Size(128, 128), DataModel::kTileSize64, DMA::kBits32);
    // Gives stamps 10 and 11 in the top row and 12 and 13 in the bottom row, so position (1, 0)
    // holds 12.
    for (int i = 0; i < 4; ++i)
        write(source.grid, RowColumn(i / 2, i % 2), 10 + i);
    Grid copy;
    // Copies no tile data: both grids point to the same tile records, and each record counts its
    // holders.
    copy->construct(&source.grid);
    EXPECT_TRUE(source->hasSharedTile());
    EXPECT_TRUE(copy->hasSharedTile());
    RowColumn const at(1, 0);
    Tile* shared = source->tileAt(at);
    EXPECT_EQ(copy->tileAt(at), shared);
    EXPECT_EQ(shared->numReferences(), 2);
    PageInfo const before = pageInfo(shared);

    // The tile has two holders, so the copy must take a new record and block; writing in place
    // would change the source's picture too.
    write(copy.grid, at, 99);

    // The source keeps its record, block and data; the copy's tile lives in its own group.
    EXPECT_EQ(source->tileAt(at), shared);
    EXPECT_EQ(shared->numReferences(), 1);
    PageInfo const after = pageInfo(shared);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.block, before.block);
    EXPECT_EQ(stampAt(source.grid, at), 12);
    Tile const* own = copy->tileAt(at);
    EXPECT_NE(own, shared);
    EXPECT_EQ(own->numReferences(), 1);
    PagingSystemInterface* pager = nullptr;
    long long ownGroup = 0;
    // Asked for only after the write, because that write is what creates the copy's own group.
    copy->getPagingInfo(pager, ownGroup);
    EXPECT_EQ(pageInfo(own).pager, defaultPager());
    EXPECT_EQ(pageInfo(own).group, ownGroup);
    EXPECT_NE(ownGroup, before.group);
    EXPECT_EQ(stampAt(copy.grid, at), 99);
    // The other tiles are still shared and read the same through both grids.
    EXPECT_EQ(stampAt(copy.grid, RowColumn(0, 1)), 11);
    EXPECT_EQ(copy->tileAt(RowColumn(0, 1)), source->tileAt(RowColumn(0, 1)));

    // A shared tile keeps its blank flag whatever one holder asks.
    Tile* stillShared = source->tileAt(RowColumn(0, 0));
    // Still held by both grids, so the request is ignored; otherwise one grid could blank the
    // other's tile.
    stillShared->setBlank(true);
    EXPECT_FALSE(stillShared->isBlank());
}

TEST_F(TileGridTest, TemporaryGridSharedWithACopyWritesIntoANewGroup)
{
    Grid temporary;
    // Unlike construct, this gives the grid a valid own group from the start and places its tiles
    // there.
    temporary->constructNoLocks(Size(64, 64), DataModel::kTileSize64, DMA::kBits32);
    PagingSystemInterface* pager = nullptr;
    long long group = 0;
    temporary->getPagingInfo(pager, group);
    ASSERT_FALSE(pager->isInvalidGroupId(group));
    EXPECT_EQ(pageInfo(temporary->tileAt(RowColumn(0, 0))).group, group);
    // The tile has a single holder, so it is overwritten in place and stays in its group.
    write(temporary.grid, RowColumn(0, 0), 5);
    EXPECT_EQ(pageInfo(temporary->tileAt(RowColumn(0, 0))).group, group);

    Grid copy;
    copy->construct(&temporary.grid);
    // The tile now has two holders. Stamp 5 must survive for the copy, so the temporary grid has
    // to put stamp 6 somewhere else.
    write(temporary.grid, RowColumn(0, 0), 6);

    // The position already has a block in the old group: the new version needs another group.
    long long newGroup = 0;
    temporary->getPagingInfo(pager, newGroup);
    EXPECT_NE(newGroup, group);
    EXPECT_EQ(pageInfo(temporary->tileAt(RowColumn(0, 0))).group, newGroup);
    EXPECT_EQ(stampAt(temporary.grid, RowColumn(0, 0)), 6);
    // The old block stays with the copy, which is now its only holder.
    EXPECT_EQ(pageInfo(copy->tileAt(RowColumn(0, 0))).group, group);
    EXPECT_EQ(stampAt(copy.grid, RowColumn(0, 0)), 5);
}

TEST_F(TileGridTest, DestroyingAGridThatSharesEveryTileReleasesNoBlock)
{
    VellTest::CountingPager counting(defaultPager());
    Grid source;
    // 128 x 64 pixels make two tiles, and so two blocks to release in the end.
    buildOver(source.grid, counting, Size(128, 64));
    {
        Grid copy;
        copy->construct(&source.grid);
    }
    // The copy's end only lowered the reference counts. A release here would have taken the blocks
    // away from the source, which still uses them.
    EXPECT_EQ(counting.deletes, 0);
    source->destruct();
    // The source was the last holder, so both blocks go back, one deletion each.
    EXPECT_EQ(counting.deletes, 2);
}

TEST_F(TileGridTest, RunsOfOnePagerAndGroupAreStoredWithOneCall)
{
    VellTest::SyncAio aio;
    VellTest::CountingPager counting(defaultPager());
    Grid grid;
    buildOver(grid.grid, counting, Size(256, 64));
    std::vector<unsigned char> first = VellTest::stampedTiles(1, 4, kTileBytes);
    // Four unshared tiles in one pager and group form a single run, so one storeBlocks call
    // carries all four ids.
    grid->writeTiles(RowColumn(0, 0), 4, first.data());
    ASSERT_EQ(counting.stores.size(), 1u);
    EXPECT_EQ(counting.stores[0].blocks.size(), 4u);

    // A copy writes tile 1; the grid's tiles 0, 2 and 3 stay shared and move to its own group
    // when it writes them, tile 1 is written where it is.
    Grid copy;
    copy->construct(&grid.grid);
    // The copy gives up its hold on tile 1, leaving the grid as sole holder of that record, while
    // tiles 0, 2 and 3 keep two holders. This mix is what splits the next write into runs.
    write(copy.grid, RowColumn(0, 1), 50);
    // Clears the calls made while setting up, so that only the next write is counted.
    counting.forget();
    VellTest::SyncAio::reset();
    std::vector<unsigned char> second = VellTest::stampedTiles(20, 4, kTileBytes);
    grid->writeTiles(RowColumn(0, 0), 4, second.data());

    // Only tile 1 still belongs to the counting pager's group. The others go to the grid's own
    // group in the default pager, which is reached without the wrapper and so is not recorded
    // here.
    ASSERT_EQ(counting.stores.size(), 1u);
    EXPECT_EQ(counting.stores[0].blocks, std::vector<long long>{pageInfo(grid->tileAt(RowColumn(0, 1))).block});
    // Runs {0}, {1} and {2, 3}: three writes, the last two adjacent blocks in one.
    EXPECT_EQ(VellTest::SyncAio::writes(), 3);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(stampAt(grid.grid, RowColumn(0, c)), 20 + c) << c;
        EXPECT_FALSE(grid->tileAt(RowColumn(0, c))->isBlank());
    }
    // The copy keeps what it had: stamps 1 and 4 from the first write and its own 50, none of the
    // 20s.
    EXPECT_EQ(stampAt(copy.grid, RowColumn(0, 0)), 1);
    EXPECT_EQ(stampAt(copy.grid, RowColumn(0, 1)), 50);
    EXPECT_EQ(stampAt(copy.grid, RowColumn(0, 3)), 4);
    // Each tile the grid once shared has been replaced by one of its own.
    EXPECT_FALSE(grid->hasSharedTile());
}

TEST_F(TileGridTest, ColumnWritesStoreEachRunOnceAndNullBytesBlankTheTiles)
{
    VellTest::CountingPager counting(defaultPager());
    Grid grid;
    // Two columns by three rows, so the run below fills column 1 from top to bottom.
    buildOver(grid.grid, counting, Size(128, 192));
    std::vector<unsigned char> column = VellTest::stampedTiles(7, 3, kTileBytes);
    grid->writeColumnTiles(RowColumn(0, 1), 3, column.data());
    // Tiles below one another are not adjacent in the grid's row order, yet they share pager and
    // group, so one call suffices.
    ASSERT_EQ(counting.stores.size(), 1u);
    EXPECT_EQ(counting.stores[0].blocks.size(), 3u);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(stampAt(grid.grid, RowColumn(r, 1)), 7 + r);

    // Starts at row 1, so the tile in row 0 must keep its data.
    grid->writeColumnTiles(RowColumn(1, 1), 2, nullptr);
    EXPECT_FALSE(grid->tileAt(RowColumn(0, 1))->isBlank());
    EXPECT_TRUE(grid->tileAt(RowColumn(1, 1))->isBlank());
    EXPECT_TRUE(grid->tileAt(RowColumn(2, 1))->isBlank());
}

// A direct-read tile cannot keep data: a write moves it into the own group.
TEST_F(TileGridTest, WritesToATileThatCannotKeepDataMoveItToTheOwnGroup)
{
    VellTest::FakeFilePager file(false);
    // A group without a cache reports itself as not writeable, which is what forces the moves
    // below.
    long long const group = file.makeGroup(1, 3, kTileBytes, false);
    Grid grid;
    grid->construct(Size(192, 64), DataModel::kTileSize64, DMA::kBits32, &file, group);
    // Tiles over an existing file group start with data, whereas a grid built without a source
    // starts blank.
    EXPECT_FALSE(grid->tileAt(RowColumn(0, 0))->isBlank());
    EXPECT_EQ(stampAt(grid.grid, RowColumn(0, 2)), VellTest::FakeFilePager::stampFor(group, 2));

    // Even blanking needs a move: the file would go on delivering its own picture for this block.
    // The blank mark is kept on a tile in the grid's own group.
    grid->writeTile(RowColumn(0, 1), nullptr);
    Tile const* blanked = grid->tileAt(RowColumn(0, 1));
    PagingSystemInterface* own = nullptr;
    long long ownGroup = 0;
    grid->getPagingInfo(own, ownGroup);
    EXPECT_FALSE(own->isInvalidGroupId(ownGroup));
    EXPECT_EQ(pageInfo(blanked).pager, defaultPager());
    EXPECT_EQ(pageInfo(blanked).group, ownGroup);
    EXPECT_TRUE(blanked->isBlank());
    EXPECT_TRUE(contents(grid.grid, RowColumn(0, 1)).empty());
    // The tile that moved gave its slot back to the file.
    EXPECT_FALSE(file.inUse(group, 1));

    write(grid.grid, RowColumn(0, 2), 33);
    EXPECT_EQ(pageInfo(grid->tileAt(RowColumn(0, 2))).pager, defaultPager());
    EXPECT_EQ(stampAt(grid.grid, RowColumn(0, 2)), 33);
    // Tile 0 was never written and still reads from the file, and its slot in use is what keeps
    // the file's group alive.
    EXPECT_EQ(pageInfo(grid->tileAt(RowColumn(0, 0))).pager, &file);
    EXPECT_TRUE(file.groupAlive(group));
}

class ProgressRecorder : public ProgressCallbackInterface {
public:
    bool reportProgress(int done, int total) override
    {
        calls.emplace_back(done, total);
        return false; // ignored by the move
    }
    std::vector<std::pair<int, int>> calls;
};

TEST_F(TileGridTest, FileBackedTilesMoveToTheDefaultPager)
{
    struct Case {
        char const* what;
        bool decodes;
        bool cache;
    };
    Case const cases[] = {
        {"delay load", true, false},
        {"delay load keeping decoded tiles", true, true},
        {"direct read", false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        VellTest::FakeFilePager file(c.decodes);
        long long const group = file.makeGroup(2, 3, kTileBytes, c.cache);
        Grid grid;
        grid->construct(Size(192, 128), DataModel::kTileSize64, DMA::kBits32, &file, group);
        // This tile no longer needs the file's picture. The move below has to preserve stamp 40
        // and must not decode the file's version over it.
        write(grid.grid, RowColumn(0, 1), 40);
        // A tile read once: a caching group hands its decoded block over without decoding again.
        EXPECT_EQ(stampAt(grid.grid, RowColumn(1, 0)), VellTest::FakeFilePager::stampFor(group, 3));
        // Taken after the read above, so that tile's first decoding is not counted as part of the
        // move.
        int const decodedBefore = file.decoded;
        ProgressRecorder progress;
        session->registerProgressCallback(&progress);

        grid->switchTilesToDefaultPager();
        // Must be unregistered before the local recorder goes out of scope, or the session would
        // keep a dangling pointer.
        session->registerProgressCallback(nullptr);

        // Each of the six slots was released or handed over; a single one left in use would keep
        // the group alive.
        EXPECT_FALSE(file.groupAlive(group));
        // Of six tiles, the written one is not decoded, which leaves 5. With a cache the tile read
        // earlier is handed over as it is, which leaves 4; without one it has to be decoded again.
        EXPECT_EQ(file.decoded - decodedBefore, c.cache ? 4 : 5);
        for (int i = 0; i < 6; ++i) {
            RowColumn const at(i / 3, i % 3);
            Tile const* tile = grid->tileAt(at);
            EXPECT_EQ(pageInfo(tile).pager, defaultPager()) << i;
            EXPECT_FALSE(tile->isBlank()) << i;
            EXPECT_EQ(stampAt(grid.grid, at), i == 1 ? 40 : VellTest::FakeFilePager::stampFor(group, i)) << i;
        }
        if (c.decodes) {
            // One report per grid position with the count done so far, from (0, 6) to (5, 6). The
            // written tile is included, and there is no final (6, 6).
            ASSERT_EQ(progress.calls.size(), 6u);
            EXPECT_EQ(progress.calls.front(), std::make_pair(0, 6));
            EXPECT_EQ(progress.calls.back(), std::make_pair(5, 6));
        } else {
            EXPECT_TRUE(progress.calls.empty());
        }
        // Nothing is left to move.
        grid->switchTilesToDefaultPager();
        // The file's group is dead by now, so if the second switch or this read still went to the
        // file, live() would report it.
        EXPECT_EQ(stampAt(grid.grid, RowColumn(1, 2)), VellTest::FakeFilePager::stampFor(group, 5));
    }
}

TEST_F(TileGridTest, CopiesOfAFileImageMoveTheirTilesEachInTurn)
{
    VellTest::FakeFilePager file(true);
    long long const group = file.makeGroup(1, 2, kTileBytes, false);
    Grid source;
    source->construct(Size(128, 64), DataModel::kTileSize64, DMA::kBits32, &file, group);
    Grid copy;
    copy->construct(&source.grid);

    // The source takes records of its own and must leave the shared ones, and their file slots, to
    // the copy.
    source->switchTilesToDefaultPager();
    // The copy still reads the shared records from the file.
    EXPECT_TRUE(file.groupAlive(group));
    EXPECT_EQ(pageInfo(copy->tileAt(RowColumn(0, 0))).pager, &file);
    EXPECT_EQ(pageInfo(source->tileAt(RowColumn(0, 0))).pager, defaultPager());
    // The copy now holds the file records alone, so neither grid shares a tile any more.
    EXPECT_FALSE(source->hasSharedTile());

    // As sole holder the copy gives up the last file slots when it moves, and that ends the group.
    copy->switchTilesToDefaultPager();
    EXPECT_FALSE(file.groupAlive(group));
    for (int c = 0; c < 2; ++c) {
        // Both grids read stamps 100 and 101, each from its own blocks in the default pager.
        EXPECT_EQ(stampAt(source.grid, RowColumn(0, c)), VellTest::FakeFilePager::stampFor(group, c));
        EXPECT_EQ(stampAt(copy.grid, RowColumn(0, c)), VellTest::FakeFilePager::stampFor(group, c));
    }
}

TEST_F(TileGridTest, GridsWithoutAFileSourceAreLeftAsTheyAre)
{
    Grid plain;
    plain->construct(Size(128, 64), DataModel::kTileSize64, DMA::kBits32);
    write(plain.grid, RowColumn(0, 0), 3);
    Grid temporary;
    temporary->constructNoLocks(Size(128, 64), DataModel::kTileSize64, DMA::kBits32);
    // Covers both layouts without a file: tiles outside the grid's own group, and tiles inside it.
    for (TileGrid* grid : {&plain.grid, &temporary.grid}) {
        std::vector<PageInfo> before;
        // Taken before the switch. Unchanged group and block ids afterwards show that no tile was
        // moved, which equal contents alone would not prove.
        for (int c = 0; c < 2; ++c)
            before.push_back(pageInfo(grid->tileAt(RowColumn(0, c))));
        grid->switchTilesToDefaultPager();
        for (int c = 0; c < 2; ++c) {
            PageInfo const after = pageInfo(grid->tileAt(RowColumn(0, c)));
            EXPECT_EQ(after.group, before[c].group);
            EXPECT_EQ(after.block, before[c].block);
        }
    }
    EXPECT_EQ(stampAt(plain.grid, RowColumn(0, 0)), 3);
}

TEST_F(TileGridTest, TileRecordsComeFromAHeapOfTheirOwnSize)
{
    Grid grid;
    grid->construct(Size(64, 64), DataModel::kTileSize64, DMA::kBits8);
    // Checked while the grid is alive, so at least one tile record has been allocated. The
    // assertion also guards the pointer used on the next line.
    ASSERT_NE(gAllocator, nullptr);
    // The heap hands out blocks of exactly one tile record, so a change in the size of Tile must
    // be matched by the heap's block size.
    EXPECT_EQ(gAllocator->getBlockBytes(), sizeof(Tile));
}

} // namespace
