#ifndef VELL_TILEGRID_H
#define VELL_TILEGRID_H

// The table of tiles of one tiled image: construction, sharing with copies, per-position locks,
// writes into the right pager and the move of file-backed tiles into the default pager.

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Vell {

class PagingSystemInterface;
class ReadManyWriteOneLock;
class Tile;

// Tiles are square; positions are (tile row, tile column), at most 65,535 of each. A grid built
// over a group of a pager (its source) writes its tiles in place while that pager keeps data,
// else into a group of its own in the session's default pager (the own group, made on the first
// write that needs it, and again whenever a shared tile that lives in it is unshared: block ids
// are positions, so one group holds one version of a tile).
//
// Locks: one read-many/write-one lock per tile position, made on first use (none for temporary
// grids). A position's lock guards its table entry and, while the tile is not shared, the
// record's paging fields, blank flag and block. Writers of a shared tile give the position a
// record of its own (unshareTile) and never touch the shared one, so a record is changed only
// by the one grid that holds it. Multi-tile operations claim position locks in increasing table
// order. A short grid mutex guards the own group and the records replaced under a caller that
// still holds them; nothing is claimed while it is held except the default pager's own locks.
//
// Positions outside the grid throw VELLException*; construction failures throw
// ImageConstructionException* ("TiledImage::construct"); pager errors propagate.
class TileGrid {
public:
    TileGrid();
    // Does nothing: destruct() releases the tiles.
    ~TileGrid();

    TileGrid(TileGrid const&) = delete;
    TileGrid& operator=(TileGrid const&) = delete;

    // Blank tiles in a new group of the default pager.
    void construct(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp);
    // Tiles over an existing group of a file-backed pager; they are not blank.
    void construct(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp,
                   PagingSystemInterface* pager, long long const& group);
    // A temporary grid: blank tiles in a new default-pager group, without per-position locks.
    void constructNoLocks(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp);
    // Shares every tile of `source`.
    void construct(TileGrid* source);
    // Drops this grid's references; tiles no other grid holds release their blocks.
    void destruct();

    int numTiles() const { return mNumTiles; }
    // Sets (tile rows, tile columns).
    int numTiles(RowColumn& counts) const;
    DataModel::TileSize tileSize() const { return mTileSize; }
    int bytesPerTile() const { return mBytesPerTile; }
    Tile* tileAt(RowColumn const& at) const;
    // The default pager and the own group (invalid until first needed).
    void getPagingInfo(PagingSystemInterface*& pager, long long& group) const;
    bool hasSharedTile() const;

    void getReadLock(RowColumn const& at) const;
    void releaseReadLock(RowColumn const& at) const;
    void getWriteLock(RowColumn const& at) const;
    void releaseWriteLock(RowColumn const& at) const;

    // Gives the position of a shared tile a record of its own, blank, with a block in the own
    // group; `tile` becomes that record. The caller holds the position's write lock.
    void unshareTile(Tile*& tile);
    // Stores a whole tile at the tile's position; null bytes make it blank. The caller holds the
    // position's write lock; a shared record it replaces stays alive for the caller until
    // releaseRetired for the position.
    void writeTile(Tile* tile, unsigned char const* bytes);
    void writeTile(RowColumn const& at, unsigned char const* bytes);
    // Store `count` tiles rightwards along a tile row, or downwards along a tile column, from
    // `bytes` (one tile after another); each run of tiles of one pager and group is stored with
    // one call. They claim the write locks themselves.
    void writeTiles(RowColumn const& first, int count, unsigned char const* bytes);
    void writeColumnTiles(RowColumn const& first, int count, unsigned char const* bytes);
    // Moves every tile still held by a file-backed source pager into the default pager.
    void switchTilesToDefaultPager();
    // Drops the records writeTile(Tile*, ...) replaced at the position while their caller still
    // held them; called while the caller still holds the position.
    void releaseRetired(RowColumn const& at) const;

private:
    int indexOf(RowColumn const& at) const;
    int indexOf(int row, int column) const;
    Tile* tileAtIndex(int index) const { return mTiles[index].load(std::memory_order_acquire); }
    void layout(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp, bool locks);
    long long newDefaultGroup();
    void fillTable(PagingSystemInterface* pager, long long group, bool blank);
    ReadManyWriteOneLock* lockAt(int index) const;
    // A new block for a position in the own group, making the group when there is none or
    // when it is `avoid` (a group of the default pager that already holds the position).
    long long ownBlock(int row, int column, long long avoid, long long& group);
    // The same for the block of a position whose record is `tile`, avoiding the tile's group.
    long long ownBlockBeside(Tile const* tile, long long& group);
    // Puts a record of this grid's own, on a block of the default pager, at the position.
    // With `keepOld` the old record joins the retired ones instead of being let go.
    Tile* replaceRecord(int index, long long const& group, long long const& block, bool blank, bool keepOld);
    Tile* unshareAt(int index, bool keepOld);
    // Drops one reference; the last releases the block and the record.
    static void releaseTile(Tile* tile);
    // Gives back the blocks of records that no grid holds any more.
    static void releaseBlocks(std::vector<Tile*> const& tiles);
    static void deleteBlockOf(PagingSystemInterface* pager, long long group, long long block);
    // The record at the position, unshared and on a block that keeps data.
    Tile* writableTile(int index, bool keepOld);
    void writeAt(int index, unsigned char const* bytes, bool keepOld);
    void writeLine(RowColumn const& first, int count, bool down, unsigned char const* bytes);

    std::atomic<Tile*>* mTiles;
    DataModel::TileSize mTileSize;
    int mBytesPerTile;
    int mNumTiles;
    int mTileRows;
    int mTileColumns;
    PagingSystemInterface* mOwnPager;
    long long mOwnGroup;
    PagingSystemInterface* mSourcePager;
    long long mSourceGroup;
    bool mLocking;
    std::atomic<ReadManyWriteOneLock*>* mLocks;
    mutable std::vector<Tile*> mRetired;
    // Guards the own group and the retired records.
    mutable std::mutex mMutex;
};

} // namespace Vell

#endif
