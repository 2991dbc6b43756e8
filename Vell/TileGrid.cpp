// The tile table of a tiled image.

#include "Vell/TileGrid.h"

#include "Vell/HeapOperators.h"
#include "Vell/ImageExceptions.h"
#include "Vell/Locks.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/Tile.h"
#include "Vell/VELLSession.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdint>
#include <new>
#include <vector>

namespace Vell {

namespace {

// Keeps the table from tile positions to reference-counted records, beside a table of per-position
// locks. layout checks the shape and allocates the tables; a construct variant then picks pager
// and group, and fillTable makes records and blocks, while the copying variant shares the source's
// records. Writing is copy on write: writableTile swaps a shared record for a private one, and
// moves a tile out of a group that takes no data, before bytes are stored. writeTile takes no
// position lock, so its caller must hold it; writeLine claims its own. Once the grid is built,
// mMutex guards the own group and the retired records.
int const kMaxTileLines = 65535;

[[noreturn]] void refuseGrid(ImageConstructionException::ExceptionType type)
{
    throw new ImageConstructionException(AsciiStringBuffer("TiledImage::construct"), type);
}

[[noreturn]] void refusePosition()
{
    throw new VELLException(AsciiStringBuffer("TileGrid: tile position outside the grid"));
}

PagingSystemInterface* defaultPager() { return VELLSession::current().defaultPagingSystem(); }

// Takes raw session memory and constructs a null atomic in each entry, so a table that is only
// partly filled can still be walked by destruct. The allocator takes an unsigned int: with 8-byte
// pointers, 536870912 entries need 4294967296 bytes, one more than fits, and throw.
template <class T>
std::atomic<T*>* newPointerTable(int count)
{
    std::size_t const bytes = static_cast<std::size_t>(count) * sizeof(std::atomic<T*>);
    if (bytes > UINT_MAX)
        throw std::bad_alloc();
    void* memory = VELLSession::current().allocate(static_cast<unsigned int>(bytes));
    if (memory == nullptr && count > 0)
        throw std::bad_alloc();
    auto* table = static_cast<std::atomic<T*>*>(memory);
    for (int i = 0; i < count; ++i)
        new (&table[i]) std::atomic<T*>(nullptr);
    return table;
}

template <class T>
void deletePointerTable(std::atomic<T*>*& table)
{
    // The atomics are trivially destructible.
    if (table != nullptr)
        HeapOperators::freeRawMem(table);
    table = nullptr;
}

// Write locks claimed by one multi-tile operation, released however it ends.
class HeldWriteLocks {
public:
    explicit HeldWriteLocks(TileGrid const& grid) : mGrid(grid) {}
    ~HeldWriteLocks()
    {
        for (RowColumn const& at : mHeld)
            mGrid.releaseWriteLock(at);
    }
    HeldWriteLocks(HeldWriteLocks const&) = delete;
    HeldWriteLocks& operator=(HeldWriteLocks const&) = delete;

    void claim(RowColumn const& at)
    {
        // Room is made before the lock is claimed. Otherwise push_back could throw with the lock
        // held but not listed, and the destructor would not release it.
        mHeld.reserve(mHeld.size() + 1);
        mGrid.getWriteLock(at);
        mHeld.push_back(at);
    }

private:
    TileGrid const& mGrid;
    std::vector<RowColumn> mHeld;
};

// A block of one tile's bytes from the session, given back however the caller ends.
class TileBuffer {
public:
    explicit TileBuffer(int bytes) : mData(static_cast<unsigned char*>(VELLSession::current().allocate(
                                         static_cast<unsigned int>(bytes))))
    {
        if (mData == nullptr)
            throw std::bad_alloc();
    }
    ~TileBuffer() { HeapOperators::freeRawMem(mData); }
    TileBuffer(TileBuffer const&) = delete;
    TileBuffer& operator=(TileBuffer const&) = delete;

    unsigned char* data() const { return mData; }

private:
    unsigned char* mData;
};

} // namespace

// An empty grid has 0 rows and columns, so indexOf refuses any position and the lock calls throw
// before they would touch the null lock table.
TileGrid::TileGrid()
    : mTiles(nullptr), mTileSize(DataModel::kTileSizeRecommended), mBytesPerTile(0), mNumTiles(0), mTileRows(0),
      mTileColumns(0), mOwnPager(nullptr), mOwnGroup(0), mSourcePager(nullptr), mSourceGroup(0), mLocking(true),
      mLocks(nullptr)
{
}

// Gives back no tiles, blocks or tables; destruct does that and has to run first.
TileGrid::~TileGrid() = default;

// Sets the shape and allocates tables of null entries; the records come later, from fillTable or a
// source grid. A grid that is already built is destructed first, so a refused size leaves it
// empty, not as it was.
void TileGrid::layout(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp,
                      bool locks)
{
    if (mTiles != nullptr)
        destruct();
    int tileWidth = 0;
    int tileHeight = 0;
    DataModel::tileSize(tileSize, tileWidth, tileHeight);
    if (tileWidth <= 0)
        refuseGrid(ImageConstructionException::kIncompatibleTileSize);
    int const rowBytes = DataModel::bytesPerRow(tileWidth, bpp);
    if (rowBytes <= 0)
        refuseGrid(ImageConstructionException::kIncompatibleTileSize);
    if (size.width <= 0 || size.height <= 0)
        refuseGrid(ImageConstructionException::kInvalidSize);
    // Positions are 16-bit: a larger grid would wrap them.
    long long const columns = (static_cast<long long>(size.width) + tileWidth - 1) / tileWidth;
    // A partial last tile counts as a whole one: 1025 lines in tiles of 256 give 1280 / 256 = 5
    // rows.
    long long const rows = (static_cast<long long>(size.height) + tileHeight - 1) / tileHeight;
    // Tested in long long before any narrowing. The limit on the product also lets indexOf compute
    // row times columns in an int.
    if (columns > kMaxTileLines || rows > kMaxTileLines || rows * columns > INT_MAX)
        refuseGrid(ImageConstructionException::kInvalidSize);

    mTileSize = tileSize;
    mTileColumns = static_cast<int>(columns);
    mTileRows = static_cast<int>(rows);
    mNumTiles = static_cast<int>(rows * columns);
    mBytesPerTile = tileHeight * rowBytes;
    mLocking = locks;
    mTiles = newPointerTable<Tile>(mNumTiles);
    if (locks)
        mLocks = newPointerTable<ReadManyWriteOneLock>(mNumTiles);
}

// Makes a group shaped like the grid in the default pager. It needs mOwnPager and the counts from
// layout. A paging-file exception and an invalid id both end as the same construction refusal, so
// callers handle one kind of failure.
long long TileGrid::newDefaultGroup()
{
    long long group = mOwnPager->invalidGroupId();
    try {
        group = mOwnPager->newGroup(mTileRows, mTileColumns, mBytesPerTile);
    } catch (TemporaryFilePagingSystemException* e) {
        // Exceptions here are thrown as pointers, so the handler that swallows one has to delete
        // it.
        delete e;
        refuseGrid(ImageConstructionException::kNoPagingGroup);
    }
    if (mOwnPager->isInvalidGroupId(group))
        refuseGrid(ImageConstructionException::kNoPagingGroup);
    return group;
}

// Gives each position a fresh record and a block of the group. With blank true the blocks'
// contents mean nothing yet; false is for a group whose blocks already stand for pixels.
void TileGrid::fillTable(PagingSystemInterface* pager, long long group, bool blank)
{
    // A file-backed pager hands out the blocks of the whole grid at once.
    auto* fileBacked = dynamic_cast<FileBackedPagingSystemInterface*>(pager);
    std::vector<long long> blocks;
    if (fileBacked != nullptr) {
        blocks.resize(static_cast<std::size_t>(mNumTiles));
        fileBacked->newBlocks(group, mTileRows, mTileColumns, blocks.data());
    }
    // Counts the records that have their block, and doubles as the index into the blocks because
    // the loops run row by row: with 4 columns, tile (1, 2) takes blocks[6].
    int filled = 0;
    try {
        for (int r = 0; r < mTileRows; ++r) {
            for (int c = 0; c < mTileColumns; ++c) {
                Tile* tile = new Tile(r, c);
                // Stored before its block is asked for. If newBlock throws, destruct still finds
                // the record, and its null pager tells releaseBlocks that there is no block to
                // give back.
                mTiles[indexOf(r, c)].store(tile, std::memory_order_release);
                tile->setBlank(blank);
                long long const block =
                    fileBacked != nullptr ? blocks[static_cast<std::size_t>(filled)] : pager->newBlock(group, r, c);
                tile->setPageInfo(pager, group, block);
                ++filled;
            }
        }
    } catch (...) {
        // The blocks no tile holds yet go back; the tiles made so far go with the grid.
        if (fileBacked != nullptr)
            fileBacked->deleteBlocks(group, blocks.data() + filled, mNumTiles - filled);
        throw;
    }
}

void TileGrid::construct(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp)
{
    layout(size, tileSize, bpp, true);
    mOwnPager = defaultPager();
    mSourceGroup = newDefaultGroup();
    mSourcePager = mOwnPager;
    // The first group is kept as the source group and the own group stays invalid, so ownBlock
    // makes a separate group when a tile first needs a private block.
    mOwnGroup = mOwnPager->invalidGroupId();
    fillTable(mSourcePager, mSourceGroup, true);
}

// Builds a grid whose lock calls check the position and then do nothing, so the caller has to keep
// threads apart. The blocks come straight from the own group, and the null source pager makes
// switchTilesToDefaultPager return at once.
void TileGrid::constructNoLocks(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp)
{
    layout(size, tileSize, bpp, false);
    mOwnPager = defaultPager();
    mOwnGroup = newDefaultGroup();
    mSourceGroup = mOwnGroup;
    mSourcePager = nullptr;
    fillTable(mOwnPager, mOwnGroup, true);
}

void TileGrid::construct(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp,
                         PagingSystemInterface* pager, long long const& group)
{
    // Checked before layout, so a refused pager or group leaves a grid built earlier untouched.
    if (pager == nullptr || pager->isInvalidGroupId(group))
        refuseGrid(ImageConstructionException::kNoPagingGroup);
    layout(size, tileSize, bpp, true);
    mSourcePager = pager;
    mSourceGroup = group;
    mOwnPager = defaultPager();
    mOwnGroup = mOwnPager->invalidGroupId();
    // Not blank: the group's blocks already stand for the image's pixels, so readers must go to
    // the pager for them.
    fillTable(pager, group, false);
}

// Copies the source's shape and shares its records, adding a reference to each, so no pixels are
// copied. The lock table is new because locks belong to a grid, not to a record. The source pager
// and group come along so that this grid can later move its own tiles off them.
void TileGrid::construct(TileGrid* source)
{
    if (source == nullptr || source == this)
        refuseGrid(ImageConstructionException::kNotCopyable);
    if (mTiles != nullptr)
        destruct();
    mTileSize = source->mTileSize;
    mBytesPerTile = source->mBytesPerTile;
    mNumTiles = source->mNumTiles;
    mTileRows = source->mTileRows;
    mTileColumns = source->mTileColumns;
    mLocking = true;
    mTiles = newPointerTable<Tile>(mNumTiles);
    mLocks = newPointerTable<ReadManyWriteOneLock>(mNumTiles);
    mOwnPager = defaultPager();
    mOwnGroup = mOwnPager->invalidGroupId();
    mSourcePager = source->mSourcePager;
    mSourceGroup = source->mSourceGroup;
    for (int r = 0; r < mTileRows; ++r) {
        for (int c = 0; c < mTileColumns; ++c) {
            RowColumn const at(r, c);
            int const index = indexOf(r, c);
            // The source's writer must not change a tile in place while it becomes shared.
            source->getWriteLock(at);
            Tile* tile = source->tileAtIndex(index);
            // The reference is added while the source's write lock is held, so a writer there sees
            // either an unshared tile before this step or a count above 1 after it, and then
            // replaces the record.
            tile->addReference();
            mTiles[index].store(tile, std::memory_order_release);
            source->releaseWriteLock(at);
        }
    }
}

void TileGrid::deleteBlockOf(PagingSystemInterface* pager, long long group, long long block)
{
    try {
        pager->deleteBlock(group, block);
    } catch (VELLException* e) {
        // Nothing can be done about a block the pager no longer knows; the record goes anyway.
        delete e;
    }
}

// Drops this grid's reference. The last holder gives the block back before deleting the record,
// because the record is what knows the block's pager, group and id.
void TileGrid::releaseTile(Tile* tile)
{
    if (tile->decrementReference() != 0)
        return;
    PagingSystemInterface* pager = nullptr;
    long long group = 0;
    long long block = 0;
    tile->getPageInfo(pager, group, block);
    if (pager != nullptr)
        deleteBlockOf(pager, group, block);
    delete tile;
}

// Returns the grid to its empty state, after which it can be built again; a second call finds
// nothing to release. The retired records go first, as the grid still holds a reference to each.
// The counts are cleared last because the loops need them.
void TileGrid::destruct()
{
    for (Tile* tile : mRetired)
        releaseTile(tile);
    mRetired.clear();
    if (mTiles != nullptr) {
        // Nothing else reads the table now. The records no other grid holds give their blocks back
        // together, a run of one file-backed pager and group with one call.
        std::vector<Tile*> released;
        // Reserved up front so that push_back cannot throw after a count has dropped to 0, which
        // would lose the record and its block.
        released.reserve(static_cast<std::size_t>(mNumTiles));
        for (int i = 0; i < mNumTiles; ++i) {
            Tile* tile = mTiles[i].load(std::memory_order_acquire);
            mTiles[i].store(nullptr, std::memory_order_relaxed);
            if (tile != nullptr && tile->decrementReference() == 0)
                released.push_back(tile);
        }
        releaseBlocks(released);
        for (Tile* tile : released)
            delete tile;
        deletePointerTable(mTiles);
    }
    if (mLocks != nullptr) {
        // Locks are made on first use, so entries of positions that were not locked are null,
        // which delete accepts.
        for (int i = 0; i < mNumTiles; ++i)
            delete mLocks[i].load(std::memory_order_acquire);
        deletePointerTable(mLocks);
    }
    mNumTiles = 0;
    mTileRows = 0;
    mTileColumns = 0;
}

// Gives back the blocks of records whose count has reached 0; deleting the records is left to the
// caller. Only neighbours in the list are joined: file-backed tiles of groups A, A, B, A make
// three calls, with 2, 1 and 1 blocks. Blocks of other pagers go one by one.
void TileGrid::releaseBlocks(std::vector<Tile*> const& tiles)
{
    std::vector<long long> blocks;
    for (std::size_t start = 0; start < tiles.size();) {
        PagingSystemInterface* pager = nullptr;
        long long group = 0;
        long long block = 0;
        tiles[start]->getPageInfo(pager, group, block);
        auto* fileBacked = dynamic_cast<FileBackedPagingSystemInterface*>(pager);
        if (fileBacked == nullptr) {
            if (pager != nullptr)
                deleteBlockOf(pager, group, block);
            ++start;
            continue;
        }
        blocks.assign(1, block);
        std::size_t end = start + 1;
        for (; end < tiles.size(); ++end) {
            PagingSystemInterface* nextPager = nullptr;
            long long nextGroup = 0;
            tiles[end]->getPageInfo(nextPager, nextGroup, block);
            if (nextPager != pager || nextGroup != group)
                break;
            blocks.push_back(block);
        }
        try {
            fileBacked->deleteBlocks(group, blocks.data(), static_cast<int>(blocks.size()));
        } catch (VELLException* e) {
            // As for one block: nothing can be done about a group the pager no longer knows.
            delete e;
        }
        start = end;
    }
}

int TileGrid::numTiles(RowColumn& counts) const
{
    counts = RowColumn(mTileRows, mTileColumns);
    return mNumTiles;
}

// Row by row numbering: with 4 columns, position (2, 3) is 2 x 4 + 3 = 11. The range check throws,
// so the result can index both tables without another test.
int TileGrid::indexOf(int row, int column) const
{
    if (row < 0 || row >= mTileRows || column < 0 || column >= mTileColumns)
        refusePosition();
    return row * mTileColumns + column;
}

int TileGrid::indexOf(RowColumn const& at) const { return indexOf(at.row, at.column); }

Tile* TileGrid::tileAt(RowColumn const& at) const { return tileAtIndex(indexOf(at)); }

void TileGrid::getPagingInfo(PagingSystemInterface*& pager, long long& group) const
{
    // ownBlock may change the group from another thread, so it is read under the same mutex. The
    // id can be invalid while no tile has needed a private block.
    std::lock_guard<std::mutex> hold(mMutex);
    pager = mOwnPager;
    group = mOwnGroup;
}

// Stops at the first record that another grid or holder also references. It takes no position
// locks, so the answer describes the moment of reading.
bool TileGrid::hasSharedTile() const
{
    for (int i = 0; i < mNumTiles; ++i) {
        Tile const* tile = tileAtIndex(i);
        if (tile != nullptr && tile->numReferences() >= 2)
            return true;
    }
    return false;
}

// Makes a position's lock when it is first claimed. If two threads race, the exchange lets one
// win; for the loser it puts the winner's lock into `lock`, so both use the same one. Entries stay
// until destruct. Call it only when mLocking is set, since otherwise there is no table.
ReadManyWriteOneLock* TileGrid::lockAt(int index) const
{
    ReadManyWriteOneLock* lock = mLocks[index].load(std::memory_order_acquire);
    if (lock != nullptr)
        return lock;
    ReadManyWriteOneLock* made = VELLSession::currentRunTime()->newReadManyWriteOneLock();
    if (mLocks[index].compare_exchange_strong(lock, made, std::memory_order_acq_rel))
        return made;
    delete made; // another thread made the position's lock first
    return lock;
}

void TileGrid::getReadLock(RowColumn const& at) const
{
    // The position is checked even in a grid without locks, so a bad one throws in both kinds.
    int const index = indexOf(at);
    if (mLocking)
        lockAt(index)->claimRead(-1);
}

void TileGrid::releaseReadLock(RowColumn const& at) const
{
    int const index = indexOf(at);
    if (!mLocking)
        return;
    // Reads the entry directly instead of calling lockAt, so a release does not create a lock.
    ReadManyWriteOneLock* lock = mLocks[index].load(std::memory_order_acquire);
    if (lock != nullptr)
        lock->releaseRead();
}

void TileGrid::getWriteLock(RowColumn const& at) const
{
    int const index = indexOf(at);
    if (mLocking)
        lockAt(index)->claimWrite(-1);
}

void TileGrid::releaseWriteLock(RowColumn const& at) const
{
    int const index = indexOf(at);
    if (!mLocking)
        return;
    ReadManyWriteOneLock* lock = mLocks[index].load(std::memory_order_acquire);
    if (lock != nullptr)
        lock->releaseWrite();
}

// Takes a block in the own group, first making a new group if there is none or if the own group is
// `avoid`. The tile's old block and its new one thus lie in different groups for the same
// position. With own group 7 and avoid 7, a new group becomes the own group, and later tiles still
// in 7 use it too.
long long TileGrid::ownBlock(int row, int column, long long avoid, long long& group)
{
    // The block is taken under the mutex, so the group chosen cannot lose its last block (to
    // another grid's destruction) before it has this one.
    std::lock_guard<std::mutex> hold(mMutex);
    if (mOwnPager->isInvalidGroupId(mOwnGroup) || mOwnGroup == avoid) {
        long long const made = mOwnPager->newGroup(mTileRows, mTileColumns, mBytesPerTile);
        if (mOwnPager->isInvalidGroupId(made))
            throw new TemporaryFilePagingSystemException(AsciiStringBuffer("TileGrid: the default pager refused a group"),
                                                         TemporaryFilePagingSystemException::kVolumeFull);
        // Set only after the new id proved valid, so a refusal leaves the previous own group in
        // use.
        mOwnGroup = made;
    }
    group = mOwnGroup;
    return mOwnPager->newBlock(group, row, column);
}

// Swaps in a fresh record for the given block of the default pager. The caller holds the
// position's write lock and still owns the block if this throws, because deleting a record does
// not give back its block. With keepOld the old record keeps this grid's reference in mRetired
// until releaseRetired, so pointers to it stay usable.
Tile* TileGrid::replaceRecord(int index, long long const& group, long long const& block, bool blank, bool keepOld)
{
    Tile* old = tileAtIndex(index);
    Tile* fresh = new Tile(old->at());
    fresh->setPageInfo(mOwnPager, group, block);
    fresh->setBlank(blank);
    if (keepOld) {
        try {
            std::lock_guard<std::mutex> hold(mMutex);
            mRetired.push_back(old);
        } catch (...) {
            delete fresh;
            throw;
        }
    }
    // Published after the last step that can fail on the keepOld path, so until then the table
    // still shows the old record.
    mTiles[index].store(fresh, std::memory_order_release);
    // The other grids keep the old record, its block and its data.
    if (!keepOld)
        releaseTile(old);
    return fresh;
}

void TileGrid::releaseRetired(RowColumn const& at) const
{
    std::vector<Tile*> done;
    {
        std::lock_guard<std::mutex> hold(mMutex);
        auto kept = std::partition(mRetired.begin(), mRetired.end(), [&at](Tile* tile) { return tile->at() != at; });
        // Copied out before being erased, so a failed allocation here leaves the records in the
        // retired list. They are released after the mutex is let go, which keeps pager calls out
        // of it.
        done.assign(kept, mRetired.end());
        mRetired.erase(kept, mRetired.end());
    }
    for (Tile* tile : done)
        releaseTile(tile);
}

long long TileGrid::ownBlockBeside(Tile const* tile, long long& group)
{
    PagingSystemInterface* pager = nullptr;
    long long oldGroup = 0;
    long long oldBlock = 0;
    tile->getPageInfo(pager, oldGroup, oldBlock);
    RowColumn const at = tile->at();
    // Group ids of another pager mean nothing to this one. For such a tile the invalid id is
    // passed, and it matches no usable own group.
    long long const avoid = pager == mOwnPager ? oldGroup : mOwnPager->invalidGroupId();
    return ownBlock(at.row, at.column, avoid, group);
}

// Gives the position a private record that starts blank: the shared pixels are not copied, so the
// caller has to supply the whole tile. If the swap fails, the new block goes back and the shared
// record stays in place.
Tile* TileGrid::unshareAt(int index, bool keepOld)
{
    long long group = 0;
    long long const block = ownBlockBeside(tileAtIndex(index), group);
    try {
        return replaceRecord(index, group, block, true, keepOld);
    } catch (...) {
        mOwnPager->deleteBlock(group, block);
        throw;
    }
}

// The caller's pointer is moved to the new record because this grid's reference to the old one is
// dropped, and the old one may be gone.
void TileGrid::unshareTile(Tile*& tile) { tile = unshareAt(indexOf(tile->at()), false); }

// Answers a record that can be changed in place: unshared, and with its block in a group that
// accepts data. Unsharing comes first, so the step below does not delete a block that other grids
// still read. The caller holds the position's write lock.
Tile* TileGrid::writableTile(int index, bool keepOld)
{
    Tile* tile = tileAtIndex(index);
    if (tile->numReferences() > 1)
        tile = unshareAt(index, keepOld);
    PagingSystemInterface* pager = nullptr;
    long long group = 0;
    long long block = 0;
    tile->getPageInfo(pager, group, block);
    if (!pager->isWriteable(group)) {
        // The file-backed block cannot take data: the tile moves to the own group.
        long long ownGroup = 0;
        // The new block is taken before the old one is deleted, so if none can be had the tile
        // keeps its file block.
        long long const ownBlockId = ownBlockBeside(tile, ownGroup);
        pager->deleteBlock(group, block);
        tile->setPageInfo(mOwnPager, ownGroup, ownBlockId);
    }
    return tile;
}

void TileGrid::writeAt(int index, unsigned char const* bytes, bool keepOld)
{
    // Needed for null bytes too: setBlank ignores a shared record, so without a private one the
    // tile would keep its old pixels.
    Tile* tile = writableTile(index, keepOld);
    if (bytes == nullptr) {
        tile->setBlank(true);
        return;
    }
    PagingSystemInterface* pager = nullptr;
    long long group = 0;
    long long block = 0;
    tile->getPageInfo(pager, group, block);
    pager->storeBlock(group, block, const_cast<unsigned char*>(bytes));
    // Only a stored tile reads as data: after a failed store the old state stands.
    tile->setBlank(false);
}

void TileGrid::writeTile(Tile* tile, unsigned char const* bytes)
{
    if (tile == nullptr)
        refusePosition();
    // The record at the position is the one written; the caller's own stays alive until it
    // lets the position go (releaseRetired), whatever the images sharing it do meanwhile.
    writeAt(indexOf(tile->at()), bytes, true);
}

void TileGrid::writeTile(RowColumn const& at, unsigned char const* bytes) { writeAt(indexOf(at), bytes, false); }

// Writes `count` neighbouring tiles along a row or column from tile images laid end to end in
// `bytes`; null makes them blank. One pass locks the positions and makes the tiles writable, a
// second stores them in runs of one pager and group. The locks are held to the end, so readers
// using the locks do not see a tile between the two passes.
void TileGrid::writeLine(RowColumn const& first, int count, bool down, unsigned char const* bytes)
{
    if (count <= 0)
        return;
    int const firstIndex = indexOf(first);
    // Added as long long so a huge count cannot overflow. In a grid of 4 columns, 3 tiles from
    // column 2 end at 2 + 3 - 1 = 4 and are refused before a lock is claimed or a tile changed.
    long long const lastLine = static_cast<long long>(down ? first.row : first.column) + count - 1;
    if (lastLine >= (down ? mTileRows : mTileColumns))
        refusePosition();
    // Going down one row skips a whole row of indexes: with 4 columns, a column from (1, 2) visits
    // 6, 10, 14.
    int const step = down ? mTileColumns : 1;

    HeldWriteLocks locks(*this);
    std::vector<Tile*> tiles(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        RowColumn const at = down ? RowColumn(first.row + k, first.column) : RowColumn(first.row, first.column + k);
        locks.claim(at);
        if (bytes == nullptr) {
            writeAt(firstIndex + k * step, nullptr, false);
            continue;
        }
        Tile* tile = writableTile(firstIndex + k * step, false);
        tiles[static_cast<std::size_t>(k)] = tile;
    }
    if (bytes == nullptr)
        return;

    std::vector<long long> blocks(static_cast<std::size_t>(count));
    for (int start = 0; start < count;) {
        PagingSystemInterface* pager = nullptr;
        long long group = 0;
        tiles[static_cast<std::size_t>(start)]->getPageInfo(pager, group, blocks[static_cast<std::size_t>(start)]);
        int end = start + 1;
        for (; end < count; ++end) {
            PagingSystemInterface* nextPager = nullptr;
            long long nextGroup = 0;
            tiles[static_cast<std::size_t>(end)]->getPageInfo(nextPager, nextGroup, blocks[static_cast<std::size_t>(end)]);
            if (nextPager != pager || nextGroup != group)
                break;
        }
        // The run's bytes begin at its first tile's image: start 3 with 4096 bytes per tile is
        // offset 12288. The product is formed in size_t, as a long line can exceed an int.
        pager->storeBlocks(group, &blocks[static_cast<std::size_t>(start)], end - start,
                           const_cast<unsigned char*>(bytes) + static_cast<std::size_t>(start) * mBytesPerTile);
        // Flags change only after the run is stored. If a later run throws, the runs before it
        // remain written.
        for (int k = start; k < end; ++k)
            tiles[static_cast<std::size_t>(k)]->setBlank(false);
        start = end;
    }
}

void TileGrid::writeTiles(RowColumn const& first, int count, unsigned char const* bytes)
{
    writeLine(first, count, false, bytes);
}

void TileGrid::writeColumnTiles(RowColumn const& first, int count, unsigned char const* bytes)
{
    writeLine(first, count, true, bytes);
}

// Moves the tiles that still live in a file-backed source pager to the default pager. An unshared
// tile in a writable group is handed over by the source; other tiles are copied, after which a
// shared record is replaced in this grid alone and an unshared one is repointed. Without a
// file-backed source it does nothing.
void TileGrid::switchTilesToDefaultPager()
{
    auto* source = dynamic_cast<FileBackedPagingSystemInterface*>(mSourcePager);
    if (source == nullptr || mTiles == nullptr)
        return;
    bool const decodes = source->decodesOnDemand();
    ProgressCallbackInterface* progress = decodes ? VELLSession::current().progressCallback() : nullptr;
    std::unique_ptr<TileBuffer> buffer;
    for (int i = 0; i < mNumTiles; ++i) {
        if (progress != nullptr)
            progress->reportProgress(i, mNumTiles);
        // Scoped to one turn of the loop, so the lock is released on each continue or throw and
        // other threads wait for one tile, not for the whole move.
        HeldWriteLocks locks(*this);
        // The reverse of indexOf: with 4 columns, index 6 is row 1, column 2.
        locks.claim(RowColumn(i / mTileColumns, i % mTileColumns));
        Tile* tile = tileAtIndex(i);
        PagingSystemInterface* pager = nullptr;
        long long group = 0;
        long long block = 0;
        tile->getPageInfo(pager, group, block);
        if (pager != mSourcePager)
            continue; // written since, or moved by a grid that shared it
        // Made for the first tile that needs moving and then reused, so a grid with nothing left
        // to move allocates none.
        if (!buffer)
            buffer.reset(new TileBuffer(mBytesPerTile));
        // A shared record belongs to the other grids too: this one takes a copy and leaves it.
        bool const shared = tile->numReferences() > 1;
        if (!shared && source->isWriteable(group)) {
            // The decoded tile has (or gets) a block in the default pager: it is handed over.
            long long defaultGroup = 0;
            long long defaultBlock = 0;
            // The tile goes to the default-pager group that the source keeps for its own group,
            // not to mOwnGroup, so that id has to be fetched for the record.
            source->getDefaultPagerGroupId(group, defaultGroup);
            source->moveBlockToDefaultPager(group, block, buffer->data(), defaultBlock);
            tile->setPageInfo(mOwnPager, defaultGroup, defaultBlock);
            continue;
        }
        bool const blank = tile->isBlank();
        // A blank tile's block holds nothing meaningful, so neither the read nor the store is done
        // for it.
        if (!blank)
            source->getBlock(group, block, buffer->data());
        long long ownGroup = 0;
        long long const ownBlockId = ownBlockBeside(tile, ownGroup);
        try {
            if (!blank)
                mOwnPager->storeBlock(ownGroup, ownBlockId, buffer->data());
            // The other grids keep the file record and its block; this grid's new record carries
            // over the blank flag.
            if (shared)
                replaceRecord(i, ownGroup, ownBlockId, blank, false);
        } catch (...) {
            // The tile stays readable from the file.
            try {
                // The unused block goes back. A failure in doing so is swallowed so that the throw
                // below passes on the original error.
                mOwnPager->deleteBlock(ownGroup, ownBlockId);
            } catch (VELLException* e) {
                delete e;
            }
            throw;
        }
        if (shared)
            continue;
        // The file block is given up only after the copy is stored, so a failed store cannot lose
        // the pixels.
        source->deleteBlock(group, block);
        tile->setPageInfo(mOwnPager, ownGroup, ownBlockId);
        if (decodes)
            tile->setBlank(false);
    }
}

} // namespace Vell
