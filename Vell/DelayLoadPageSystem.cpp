// Delay-loaded tiles: decoded from the file's window reads in runs, kept in the default pager on request.

#include "Vell/DelayLoadPageSystem.h"

#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/TileGeometry.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace Vell {

namespace {

// Serves image tiles that are decoded from a file only when asked for. getGroupId ties a copy of a
// read descriptor to a tile grid, newBlock claims a tile, and getBlock or getBlocks deliver its
// pixels, either by a window read of the file or, in a caching group, from the default pager once
// the tile is kept there. A block id is the tile's index in the grid, counted row by row. Each
// group has one mutex, held while its slots change and while tiles are decoded. Releasing the last
// claimed tile, by deleteBlock or moveBlockToDefaultPager, removes the group.
[[noreturn]] void refuseId(char const* where) { throw new VELLException(AsciiStringBuffer(where)); }

// Ends a window read however the decoding ends; errors while unwinding are dropped.
class WindowRead {
public:
    explicit WindowRead(SubRegionRowIteratorInterface& rows) : mRows(rows) {}
    // Destructors are noexcept by default; without noexcept(false) an error from ending the read
    // would terminate the program instead of reaching the caller.
    ~WindowRead() noexcept(false)
    {
        // Compared with the count at construction, not with zero, so a window opened while some
        // earlier exception is in flight still reports its own errors.
        bool const unwinding = std::uncaught_exceptions() > mUncaught;
        try {
            if (mBegun)
                mRows.doneReadingRows();
            // Runs even if reading never began, since the window is set before begin() and would
            // otherwise stay on the iterator.
            mRows.setRegionToExtents();
        } catch (VELLException* e) {
            if (!unwinding)
                throw;
            // The library throws exceptions as pointers, so a dropped one has to be deleted here.
            delete e;
        } catch (...) {
            if (!unwinding)
                throw;
        }
    }
    WindowRead(WindowRead const&) = delete;
    WindowRead& operator=(WindowRead const&) = delete;

    void begin()
    {
        mRows.beginReadingRows();
        // Set only after the call returns: a begin that throws is not matched by doneReadingRows.
        mBegun = true;
    }

private:
    SubRegionRowIteratorInterface& mRows;
    int mUncaught = std::uncaught_exceptions();
    bool mBegun = false;
};

} // namespace

namespace {

// Transfers of a caller's buffer that is filled here and read again after the call: a tile job's
// memory must not be exchanged for the job's read-ahead or write-behind block.
void getInPlace(PagingSystemInterface& pager, long long group, int count, long long const* blocks, unsigned char* data)
{
    if (auto* paging = dynamic_cast<TemporaryFilePagingSystemInterface*>(&pager))
        paging->getBlocksInPlace(group, count, blocks, data);
    else
        pager.getBlocks(group, count, blocks, data);
}

void storeInPlace(PagingSystemInterface& pager, long long group, long long const* blocks, int count,
                  unsigned char* data)
{
    if (auto* paging = dynamic_cast<TemporaryFilePagingSystemInterface*>(&pager))
        paging->storeBlocksInPlace(group, blocks, count, data);
    else
        pager.storeBlocks(group, blocks, count, data);
}

} // namespace

// The tiles of one descriptor. Its methods take no lock themselves; callers hold `mutex` around
// them.
class DelayLoadPageSystem::Group {
public:
    struct Slot {
        // The tile's id in the default pager; stays -1 in a group that does not cache.
        long long defaultBlock = -1;
        bool inUse = false;
        // True when the tile is to be read from the default pager rather than the file. It is set
        // only for a slot in use in a caching group, so defaultBlock is then a real id.
        bool loaded = false;
    };

    // Copies the descriptor, so later reads do not depend on the caller's object. A default-pager
    // group is opened only when tiles are to be kept; otherwise defaultGroup stays the invalid id.
    Group(FileReadDescriptor const& descriptor, TileGeometry const& tiles, bool keep, PagingSystemInterface* pager)
        : copy(new FileReadDescriptor(descriptor)), geometry(tiles), defaultPager(pager),
          defaultGroup(pager->invalidGroupId()), cache(keep)
    {
        slots.resize(static_cast<std::size_t>(geometry.numTiles()));
        if (cache)
            defaultGroup = defaultPager->newGroup(geometry.tileRows, geometry.tileColumns, geometry.tileBytes);
    }

    // Range-checked access to a tile's state. The vector is not resized after construction, so the
    // references it returns stay good while the group exists.
    Slot& slot(long long const& block)
    {
        if (block < 0 || block >= static_cast<long long>(slots.size()))
            refuseId("DelayLoadPageSystem: no such block");
        return slots[static_cast<std::size_t>(block)];
    }

    // Decodes `count` adjacent tiles of one tile row into `data`, tile i at i x tile bytes.
    void loadTiles(int tileRow, int tileColumn, int count, unsigned char* data);
    // Decodes the slot's tile and keeps it in the default pager when the group caches.
    void decodeOne(long long const& block, unsigned char* data);

    std::unique_ptr<FileReadDescriptor> copy;
    TileGeometry geometry;
    // Borrowed: the group does not delete it.
    PagingSystemInterface* defaultPager;
    long long defaultGroup;
    std::vector<Slot> slots;
    // Number of slots with inUse set. The group is removed when a release brings it to 0, not
    // while it is new and still at 0.
    int slotsInUse = 0;
    bool cache;
    std::mutex mutex;
};

// Reads one window covering all `count` tiles, then splits each row among them. Whatever the image
// does not cover, or the iterator does not deliver, ends up as zero.
void DelayLoadPageSystem::Group::loadTiles(int tileRow, int tileColumn, int count, unsigned char* data)
{
    int const side = geometry.side;
    std::size_t const tileBytes = static_cast<std::size_t>(geometry.tileBytes);
    std::size_t const tileRowBytes = static_cast<std::size_t>(geometry.tileRowBytes);
    std::size_t const runRowBytes = tileRowBytes * static_cast<std::size_t>(count);
    int rowsRead = 0;

    // The unchecked cast relies on getGroupId, which tested the body's type on the descriptor this
    // copy was made from.
    auto* body = static_cast<FileReadDescriptorImp*>(Internal::getRep(copy.get()));
    ReadImageFileFrameInterface* frame = body->fileFrameInterface();
    std::unique_ptr<RowIteratorInterface> owned(frame->getRowIterator());
    auto* rows = dynamic_cast<SubRegionRowIteratorInterface*>(owned.get());
    if (rows == nullptr)
        throw new FileDescriptorException(AsciiStringBuffer("DelayLoadPageSystem::getBlock"),
                                          FileDescriptorException::kInvalidDescriptor);
    // Bounds are inclusive and kept in long long until checked against the frame. With side 256,
    // tile row 1, tile column 2 and 3 tiles, the window is rows 256 to 511 and columns 512 to
    // 1279.
    long long const top = static_cast<long long>(tileRow) * side;
    long long const left = static_cast<long long>(tileColumn) * side;
    long long const bottom = top + side - 1;
    long long const right = left + static_cast<long long>(count) * side - 1;
    int frameRows = 0;
    int frameColumns = 0;
    frame->dimensions(frameRows, frameColumns);
    if (top < frameRows && left < frameColumns) {
        // Declared after `owned`, so the read is ended and the region restored before the iterator
        // is destroyed.
        WindowRead window(*rows);
        rows->setStart(static_cast<int>(top), static_cast<int>(left));
        rows->setEnd(static_cast<int>(bottom), static_cast<int>(right));
        int firstRow = 0;
        int firstColumn = 0;
        int lastRow = 0;
        int lastColumn = 0;
        // The window is read back because the iterator may have clipped it to the frame; the
        // limits below keep it from exceeding the tiles asked for.
        rows->getStart(firstRow, firstColumn);
        rows->getEnd(lastRow, lastColumn);
        lastRow = static_cast<int>(std::min<long long>(lastRow, bottom));
        lastColumn = static_cast<int>(std::min<long long>(lastColumn, right));
        // A window the iterator moved elsewhere is read as nothing rather than as wrong pixels.
        if (firstRow == top && firstColumn == left && lastRow >= top && lastColumn >= left) {
            window.begin();
            // For 600 image rows, side 256 and tile row 2, a window clipped to rows 512 to 599
            // gives 88 rows; the other 168 are zeroed at the end.
            int const rowCount = std::min(lastRow - firstRow + 1, std::max(rows->numRows(), 0));
            int const columns = std::min(lastColumn - firstColumn + 1, std::max(rows->numColumns(), 0));
            long long const bits = static_cast<long long>(columns) * geometry.bitsPerPixel;
            // Rounded up to whole bytes: 10 columns of 1 bit take 2 bytes, and the mask below,
            // 0xFF shifted left by 6, keeps the top 2 bits of the second.
            std::size_t const packed = static_cast<std::size_t>((bits + 7) / 8);
            // Large enough for both uses: the codec may write rowBytes() bytes, and the split
            // below reads runRowBytes.
            DataBuffer row(static_cast<int>(std::max<long long>(static_cast<long long>(runRowBytes), rows->rowBytes())));
            unsigned char* const line = row.dataPtr();
            // Whatever the codec leaves unwritten reads as zero.
            std::memset(line, 0, static_cast<std::size_t>(row.numBytes()));
            for (int r = 0; r < rowCount; ++r) {
                rows->getRow(&row);
                if (packed < runRowBytes) {
                    // Pixels right of the image are zero, also the spare bits of a last 1-bit byte.
                    std::memset(line + packed, 0, runRowBytes - packed);
                    if (bits % 8 != 0)
                        line[packed - 1] &= static_cast<unsigned char>(0xFF << (8 - bits % 8));
                }
                // Row r of tile k goes to k x tile bytes + r x tile row bytes, so each tile comes
                // out contiguous although the line runs across all of them.
                unsigned char* target = data + static_cast<std::size_t>(r) * tileRowBytes;
                for (int k = 0; k < count; ++k, target += tileBytes)
                    std::memcpy(target, line + static_cast<std::size_t>(k) * tileRowBytes, tileRowBytes);
                // Counted before the pointer moves, so a failed advance keeps the row already
                // copied.
                rowsRead = r + 1;
                if (r + 1 < rowCount && !rows->incrementRowPointer())
                    break;
            }
        }
    }
    if (rowsRead < side) {
        for (int k = 0; k < count; ++k)
            std::memset(data + static_cast<std::size_t>(k) * tileBytes + static_cast<std::size_t>(rowsRead) * tileRowBytes,
                        0, static_cast<std::size_t>(side - rowsRead) * tileRowBytes);
    }
}

// The slot lookup checks the id before it is split: with 5 tile columns, block 13 is row 2, column
// 3. `loaded` is set only after the store returns, so a failed store leaves the tile to be decoded
// again.
void DelayLoadPageSystem::Group::decodeOne(long long const& block, unsigned char* data)
{
    Slot& s = slot(block);
    loadTiles(static_cast<int>(block / geometry.tileColumns), static_cast<int>(block % geometry.tileColumns), 1, data);
    if (cache && s.inUse) {
        defaultPager->storeBlock(defaultGroup, s.defaultBlock, data);
        s.loaded = true;
    }
}

DelayLoadPageSystem::DelayLoadPageSystem(PagingSystemInterface* defaultPager)
    : mDefaultPager(defaultPager), mGroups("DelayLoadPageSystem: no such group")
{
}

DelayLoadPageSystem::~DelayLoadPageSystem() = default;

long long DelayLoadPageSystem::getGroupId(FileReadDescriptor* descriptor, DataModel::TileSize tileSize,
                                          Size const& imageSize, DataModelAttributes::BitsPerPixel bpp, bool cache)
{
    if (descriptor == nullptr)
        refuseId("DelayLoadPageSystem::getGroupId: no descriptor");
    TileGeometry const geometry = TileGeometry::of(tileSize, imageSize, bpp, "DelayLoadPageSystem::getGroupId");
    // The body must be of the expected type and allow sub-region reads, since each decode is a
    // window read.
    auto* body = dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(descriptor));
    if (body == nullptr || !body->isSupportedAccessMethod(FileReadDescriptor::kReadSubRegion))
        throw new FileDescriptorException(AsciiStringBuffer("DelayLoadPageSystem::getGroupId"),
                                          FileDescriptorException::kInvalidDescriptor);
    std::unique_ptr<Group> group(new Group(*descriptor, geometry, cache, mDefaultPager));
    // The predicate passes on which ids the default pager counts as invalid, the same test
    // isInvalidGroupId gives to callers.
    return mGroups.add(std::move(group), [this](long long id) { return isInvalidGroupId(id); });
}

int DelayLoadPageSystem::numGroups() const { return mGroups.size(); }

bool DelayLoadPageSystem::isWriteable(long long const& group) const
{
    Group const* g = mGroups.find(group);
    return g != nullptr && g->cache;
}

long long DelayLoadPageSystem::invalidGroupId() const { return mDefaultPager->invalidGroupId(); }

bool DelayLoadPageSystem::isInvalidGroupId(long long const& group) const { return mDefaultPager->isInvalidGroupId(group); }

// Creates nothing: a group here needs a descriptor, so groups come from getGroupId.
long long DelayLoadPageSystem::newGroup(int, int, int) { return invalidGroupId(); }

// Claims a tile and returns its grid index. Claiming it again returns the same id without counting
// twice, so a single deleteBlock releases it.
long long DelayLoadPageSystem::newBlock(long long const& group, int row, int column)
{
    Group& g = mGroups.at(group);
    long long const block = g.geometry.slot(row, column);
    if (block < 0)
        refuseId("DelayLoadPageSystem::newBlock: no such tile");
    std::lock_guard<std::mutex> hold(g.mutex);
    Group::Slot& s = g.slot(block);
    if (!s.inUse) {
        // Done before inUse is set, so a failure in the default pager leaves the slot unclaimed.
        if (g.cache)
            s.defaultBlock = g.defaultPager->newBlock(g.defaultGroup, row, column);
        s.inUse = true;
        ++g.slotsInUse;
    }
    return block;
}

void DelayLoadPageSystem::deleteBlock(long long const& group, long long const& block)
{
    Group& g = mGroups.at(group);
    int left = 0;
    {
        std::lock_guard<std::mutex> hold(g.mutex);
        Group::Slot& s = g.slot(block);
        // Releasing an unclaimed tile does nothing; counting it would remove the group too early.
        if (!s.inUse)
            return;
        // The default pager's block goes whether or not the tile was ever decoded into it.
        if (g.cache)
            g.defaultPager->deleteBlock(g.defaultGroup, s.defaultBlock);
        s = Group::Slot();
        left = --g.slotsInUse;
    }
    // Outside the lock's scope, because erasing destroys the group together with its mutex. `g`
    // must not be used afterwards.
    if (left == 0)
        mGroups.erase(group);
}

void DelayLoadPageSystem::getBlock(long long const& group, long long const& block, unsigned char* data)
{
    Group& g = mGroups.at(group);
    std::lock_guard<std::mutex> hold(g.mutex);
    Group::Slot& s = g.slot(block);
    if (s.loaded)
        g.defaultPager->getBlock(g.defaultGroup, s.defaultBlock, data);
    else
        g.decodeOne(block, data);
}

void DelayLoadPageSystem::getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data)
{
    Group& g = mGroups.at(group);
    std::lock_guard<std::mutex> hold(g.mutex);
    // All ids are checked before any pixel is written, so a bad one leaves `data` untouched.
    for (int i = 0; i < count; ++i)
        g.slot(blocks[i]);
    std::size_t const tileBytes = static_cast<std::size_t>(g.geometry.tileBytes);
    int const columns = g.geometry.tileColumns;
    std::vector<long long> ids;
    // Splits the request into runs. With 4 tile columns and blocks 0, 1, 2, 3, 4, 6 not yet
    // loaded, it makes three passes: 0 to 3, then 4, which starts a new tile row, then 6. A
    // repeated id also ends a run.
    for (int i = 0; i < count;) {
        unsigned char* const at = data + static_cast<std::size_t>(i) * tileBytes;
        int end = i + 1;
        ids.clear();
        if (g.slot(blocks[i]).loaded) {
            // Kept tiles: one read of the default pager, which splits the run by rows itself.
            ids.push_back(g.slot(blocks[i]).defaultBlock);
            for (; end < count && g.slot(blocks[end]).loaded; ++end)
                ids.push_back(g.slot(blocks[end]).defaultBlock);
            getInPlace(*g.defaultPager, g.defaultGroup, end - i, ids.data(), at);
            i = end;
            continue;
        }
        // Tiles to decode: adjacent slots of one tile row go in one pass.
        while (end < count && !g.slot(blocks[end]).loaded && blocks[end] == blocks[end - 1] + 1 &&
               blocks[end] % columns != 0)
            ++end;
        g.loadTiles(static_cast<int>(blocks[i] / columns), static_cast<int>(blocks[i] % columns), end - i, at);
        if (g.cache) {
            // A run is kept only as a whole: an unclaimed slot has no block in the default pager,
            // so one of them means the run is delivered but not stored, and is decoded again next
            // time.
            bool allInUse = true;
            for (int k = i; k < end; ++k) {
                allInUse = allInUse && g.slot(blocks[k]).inUse;
                ids.push_back(g.slot(blocks[k]).defaultBlock);
            }
            if (allInUse) {
                storeInPlace(*g.defaultPager, g.defaultGroup, ids.data(), end - i, at);
                for (int k = i; k < end; ++k)
                    g.slot(blocks[k]).loaded = true;
            }
        }
        i = end;
    }
}

void DelayLoadPageSystem::storeBlock(long long const& group, long long const& block, unsigned char* data)
{
    storeBlocks(group, &block, 1, data);
}

void DelayLoadPageSystem::storeBlocks(long long const& group, long long const* blocks, int count, unsigned char* data)
{
    Group& g = mGroups.at(group);
    std::lock_guard<std::mutex> hold(g.mutex);
    // Without a default-pager group the tiles have nowhere to go.
    if (!g.cache)
        refuseId("DelayLoadPageSystem::storeBlocks: the group keeps no tiles");
    // Ids are gathered and checked for the whole request before any slot is marked, so a refusal
    // changes nothing.
    std::vector<long long> ids;
    for (int i = 0; i < count; ++i) {
        Group::Slot& s = g.slot(blocks[i]);
        if (!s.inUse)
            refuseId("DelayLoadPageSystem::storeBlocks: block not in use");
        ids.push_back(s.defaultBlock);
    }
    // Marked first: a store that fails leaves the tile to the default pager's failure rules
    // rather than to the file's older pixels.
    for (int i = 0; i < count; ++i)
        g.slot(blocks[i]).loaded = true;
    if (count > 0)
        g.defaultPager->storeBlocks(g.defaultGroup, ids.data(), count, data);
}

void DelayLoadPageSystem::getDefaultPagerGroupId(long long const& group, long long& defaultGroup)
{
    Group& g = mGroups.at(group);
    // In a group that does not cache this is the default pager's invalid id.
    defaultGroup = g.defaultGroup;
}

// Hands the tile's default-pager block over to the caller, who is then responsible for it. Returns
// true while the group has other tiles in use; false means the group is gone and its id must not
// be used again.
bool DelayLoadPageSystem::moveBlockToDefaultPager(long long const& group, long long const& block,
                                                  unsigned char* data, long long& defaultBlock)
{
    Group& g = mGroups.at(group);
    int left = 0;
    {
        std::lock_guard<std::mutex> hold(g.mutex);
        Group::Slot& s = g.slot(block);
        if (!g.cache || !s.inUse)
            refuseId("DelayLoadPageSystem::moveBlockToDefaultPager: the block is not kept");
        // A tile not yet kept is decoded into `data` and stored; cache and inUse were tested
        // above, so decodeOne does store it. For a tile already kept, `data` is left unwritten.
        if (!s.loaded)
            g.decodeOne(block, data);
        defaultBlock = s.defaultBlock;
        // Forgets the tile without deleting its block in the default pager, unlike deleteBlock;
        // the id was copied out first because this resets it.
        s = Group::Slot();
        left = --g.slotsInUse;
    }
    if (left == 0)
        mGroups.erase(group);
    return left > 0;
}

} // namespace Vell
