#ifndef VELL_TESTS_VELL_TILEFAKES_H
#define VELL_TESTS_VELL_TILEFAKES_H

// Pagers, reactors and tile patterns for the tile, tiled-image and tile-job tests.

#include "Vell/ImageReactorInterface.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/Tile.h"
#include "Vell/VELLSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace VellTest {

// The byte at `index` of a tile stamped with `value`: neighbouring tiles and bytes differ.
inline unsigned char stampByte(int value, std::size_t index)
{
    // Only the low 8 bits are kept: stampByte(2, 253) is 62 + 2 = 64. Stamps that differ by 256
    // therefore give identical bytes, so stamps to be told apart should lie within 0 to 255. The
    // pattern repeats after 251 bytes, which does not divide a tile row of 256 bytes, so rows
    // differ as well.
    return static_cast<unsigned char>(value * 31 + static_cast<int>(index % 251));
}

inline std::vector<unsigned char> stamped(int value, int bytes)
{
    // The count must not be negative, as the cast would turn it into a huge size.
    std::vector<unsigned char> tile(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < tile.size(); ++i)
        tile[i] = stampByte(value, i);
    return tile;
}

// Tiles stamped first, first + 1, ... one after another.
inline std::vector<unsigned char> stampedTiles(int first, int count, int bytes)
{
    std::vector<unsigned char> tiles;
    for (int k = 0; k < count; ++k) {
        // Tile k starts at byte k * bytes, the layout the multi-block pager calls use.
        std::vector<unsigned char> tile = stamped(first + k, bytes);
        tiles.insert(tiles.end(), tile.begin(), tile.end());
    }
    return tiles;
}

// The stamp a tile's bytes carry, or -1 when they carry none.
inline int stampOf(unsigned char const* tile, int bytes)
{
    // The lowest matching stamp wins, so a tile stamped 300 comes back as 44. With a count of 0
    // nothing is compared and the result is 0, so callers have to rule out missing data first.
    for (int value = 0; value < 1000; ++value) {
        bool match = true;
        for (int i = 0; i < bytes && match; ++i)
            match = tile[i] == stampByte(value, static_cast<std::size_t>(i));
        if (match)
            return value;
    }
    return -1;
}

// Forwards to another pager and records the multi-block calls and the deletions.
class CountingPager : public Vell::PagingSystemInterface {
public:
    // Holds a copy of the ids, so a record stays valid after the caller's array is gone.
    struct Call {
        long long group;
        std::vector<long long> blocks;
    };

    // The inner pager is not owned and must outlive this one, and this one must outlive the tiles
    // that point to it.
    explicit CountingPager(Vell::PagingSystemInterface* inner) : mInner(inner) {}

    std::vector<Call> gets;
    std::vector<Call> stores;
    int singleGets = 0;
    int singleStores = 0;
    int deletes = 0;

    // Resets the records between the set-up of a test and the step it measures; the inner pager
    // keeps its data.
    void forget()
    {
        gets.clear();
        stores.clear();
        singleGets = singleStores = deletes = 0;
    }

    // Group and block ids pass through unchanged. Tiles made over this pager thus carry the inner
    // pager's ids but point to the wrapper, and work sent straight to the inner pager is not
    // recorded.
    bool isWriteable(long long const& group) const override { return mInner->isWriteable(group); }
    long long invalidGroupId() const override { return mInner->invalidGroupId(); }
    bool isInvalidGroupId(long long const& group) const override { return mInner->isInvalidGroupId(group); }
    long long newGroup(int rows, int columns, int blockBytes) override
    {
        return mInner->newGroup(rows, columns, blockBytes);
    }
    long long newBlock(long long const& group, int row, int column) override
    {
        return mInner->newBlock(group, row, column);
    }
    void deleteBlock(long long const& group, long long const& block) override
    {
        ++deletes;
        mInner->deleteBlock(group, block);
    }
    void getBlock(long long const& group, long long const& block, unsigned char* data) override
    {
        ++singleGets;
        mInner->getBlock(group, block, data);
    }
    void getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data) override
    {
        // One entry per call, however many blocks it covers, so the size of the list shows whether
        // a run was split.
        gets.push_back(Call{group, std::vector<long long>(blocks, blocks + count)});
        mInner->getBlocks(group, count, blocks, data);
    }
    void storeBlock(long long const& group, long long const& block, unsigned char* data) override
    {
        ++singleStores;
        mInner->storeBlock(group, block, data);
    }
    // The ids come before the count here, the reverse of getBlocks.
    void storeBlocks(long long const& group, long long const* blocks, int count, unsigned char* data) override
    {
        stores.push_back(Call{group, std::vector<long long>(blocks, blocks + count)});
        mInner->storeBlocks(group, blocks, count, data);
    }

private:
    Vell::PagingSystemInterface* mInner;
};

// A file-backed pager over made-up image files: block s of group g reads as tile stamp
// g * 100 + s. A delay-load pager (decodes) may keep decoded tiles in a group of the default
// pager; a direct-read one keeps nothing. Block ids are row x columns + column; a group is gone
// once its last slot is released.
class FakeFilePager : public Vell::FileBackedPagingSystemInterface {
public:
    // The flag only sets what decodesOnDemand answers; reading and caching go by the group's own
    // cache flag.
    explicit FakeFilePager(bool decodes) : mDecodes(decodes) {}

    // Counts tiles made up from their stamp, not those served from the default pager. The other
    // counter rises once per getBlocks call, which in turn reads tile by tile through getBlock.
    int decoded = 0;
    int gets = 0;

    // A group of rows x columns tiles of `blockBytes`; ids start at 1 so they meet the default
    // pager's own small ids.
    long long makeGroup(int rows, int columns, int blockBytes, bool cache)
    {
        // Groups are never erased from the map, so ids run 1, 2, 3 without reuse and a group that
        // is gone can still be asked about.
        long long const id = static_cast<long long>(mGroups.size()) + 1;
        Group group;
        group.columns = columns;
        group.blockBytes = blockBytes;
        group.cache = cache;
        group.slots.resize(static_cast<std::size_t>(rows) * columns);
        // A caching group gets a twin of the same shape in the default pager, which will hold its
        // decoded tiles.
        if (cache)
            group.defaultGroup = defaultPager()->newGroup(rows, columns, blockBytes);
        mGroups[id] = group;
        return id;
    }
    // Looks the group up directly and not through live(), so asking about a dead group is not
    // reported as a failure.
    bool groupAlive(long long id) const { return mGroups.at(id).alive; }
    bool loaded(long long id, long long block) const { return slot(id, block).loaded; }
    bool inUse(long long id, long long block) const { return slot(id, block).inUse; }
    // Block 3 of group 1 reads as stamp 103.
    static int stampFor(long long group, long long block) { return static_cast<int>(group * 100 + block); }

    bool decodesOnDemand() const override { return mDecodes; }
    bool isWriteable(long long const& group) const override { return mGroups.at(group).cache; }
    long long invalidGroupId() const override { return -1; }
    bool isInvalidGroupId(long long const& group) const override { return group == -1; }
    // Groups come from makeGroup; this entry point just returns the invalid id.
    long long newGroup(int, int, int) override { return -1; }
    long long newBlock(long long const& group, int row, int column) override
    {
        Group& g = live(group);
        // With 3 columns, row 1 and column 2 give block 5. The column is not checked against the
        // width; at() only catches ids past the last slot.
        long long const block = static_cast<long long>(row) * g.columns + column;
        Slot& s = g.slots.at(static_cast<std::size_t>(block));
        EXPECT_FALSE(s.inUse) << "a second block for one slot";
        s.inUse = true;
        // The twin block is reserved at once, but holds no tile data until loaded is set.
        if (g.cache)
            s.defaultBlock = defaultPager()->newBlock(g.defaultGroup, row, column);
        return block;
    }
    void deleteBlock(long long const& group, long long const& block) override
    {
        Group& g = live(group);
        Slot& s = g.slots.at(static_cast<std::size_t>(block));
        EXPECT_TRUE(s.inUse) << "a block released twice";
        // Must run before release(), which clears inUse. Testing inUse again keeps a block
        // released twice, already reported above, from being deleted twice in the default pager.
        if (g.cache && s.inUse)
            defaultPager()->deleteBlock(g.defaultGroup, s.defaultBlock);
        release(g, s);
    }
    void getBlock(long long const& group, long long const& block, unsigned char* data) override
    {
        Group& g = live(group);
        Slot& s = g.slots.at(static_cast<std::size_t>(block));
        EXPECT_TRUE(s.inUse);
        // Only caching groups ever set loaded, so the default group and block are valid here.
        if (s.loaded) {
            defaultPager()->getBlock(g.defaultGroup, s.defaultBlock, data);
            return;
        }
        ++decoded;
        std::vector<unsigned char> tile = stamped(stampFor(group, block), g.blockBytes);
        std::memcpy(data, tile.data(), tile.size());
        // From now on the tile is served from the default pager and no longer counts as decoded.
        if (g.cache) {
            defaultPager()->storeBlock(g.defaultGroup, s.defaultBlock, data);
            s.loaded = true;
        }
    }
    void getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data) override
    {
        ++gets;
        int const bytes = live(group).blockBytes;
        for (int i = 0; i < count; ++i)
            getBlock(group, blocks[i], data + static_cast<std::size_t>(i) * bytes);
    }
    void storeBlock(long long const& group, long long const& block, unsigned char* data) override
    {
        Group& g = live(group);
        // Without a cache the bytes are dropped silently; isWriteable answers false for such a
        // group, so a caller can tell beforehand.
        if (!g.cache)
            return;
        Slot& s = g.slots.at(static_cast<std::size_t>(block));
        // Marking the slot loaded makes later reads return these bytes in place of the made-up
        // stamp, even if the tile was never decoded.
        defaultPager()->storeBlock(g.defaultGroup, s.defaultBlock, data);
        s.loaded = true;
    }
    void storeBlocks(long long const& group, long long const* blocks, int count, unsigned char* data) override
    {
        int const bytes = live(group).blockBytes;
        for (int i = 0; i < count; ++i)
            storeBlock(group, blocks[i], data + static_cast<std::size_t>(i) * bytes);
    }
    void getDefaultPagerGroupId(long long const& group, long long& defaultGroup) override
    {
        // Stays -1 for a group that does not cache.
        defaultGroup = live(group).defaultGroup;
    }
    bool moveBlockToDefaultPager(long long const& group, long long const& block, unsigned char* data,
                                 long long& defaultBlock) override
    {
        Group& g = live(group);
        EXPECT_TRUE(g.cache) << "only a caching group hands blocks over";
        Slot& s = g.slots.at(static_cast<std::size_t>(block));
        // Decoding also stores the tile in its default block, so that block is filled either way.
        // The caller's bytes are written only in this case.
        if (!s.loaded)
            getBlock(group, block, data);
        defaultBlock = s.defaultBlock;
        // The slot is freed but its default block is not deleted: the caller owns that block from
        // here on. Handing over the last slot in use ends the group, and the result is then false.
        release(g, s);
        return g.alive;
    }

private:
    // While loaded is true, defaultBlock holds the tile's current bytes.
    struct Slot {
        long long defaultBlock = -1;
        bool inUse = false;
        bool loaded = false;
    };
    struct Group {
        int columns = 0;
        int blockBytes = 0;
        bool cache = false;
        bool alive = true;
        long long defaultGroup = -1;
        std::vector<Slot> slots;
    };

    // Looked up on each call, so it follows whichever session is current.
    static Vell::PagingSystemInterface* defaultPager() { return Vell::VELLSession::current().defaultPagingSystem(); }

    // An unknown id throws from at(); a dead group only records a test failure, and the call goes
    // on.
    Group& live(long long id)
    {
        Group& g = mGroups.at(id);
        EXPECT_TRUE(g.alive) << "use of a group that is gone";
        return g;
    }
    Slot const& slot(long long id, long long block) const
    {
        return mGroups.at(id).slots.at(static_cast<std::size_t>(block));
    }
    // The only place that ends a group. A new group counts as alive although no slot is in use
    // yet, and dies at the first release that leaves none in use.
    static void release(Group& g, Slot& s)
    {
        s.inUse = false;
        s.loaded = false;
        bool any = false;
        for (Slot const& other : g.slots)
            any = any || other.inUse;
        g.alive = any;
    }

    bool mDecodes;
    std::map<long long, Group> mGroups;
};

// Records every tile it is told of.
class RecordingReactor : public Vell::ImageReactorInterface {
public:
    // The lock lets several threads report at once. The list itself is public and read without the
    // lock, so read it once the reporting work is done.
    void onModified(int tileRow, int tileColumn) override
    {
        std::lock_guard<std::mutex> hold(mMutex);
        told.emplace_back(tileRow, tileColumn);
    }
    std::vector<std::pair<int, int>> told;

private:
    std::mutex mMutex;
};

// The pager, group and block of a tile.
struct PageInfo {
    Vell::PagingSystemInterface* pager = nullptr;
    long long group = 0;
    long long block = 0;
};

// Takes a snapshot: a write may later give the grid position another record, so ask again
// afterwards.
inline PageInfo pageInfo(Vell::Tile const* tile)
{
    PageInfo info;
    tile->getPageInfo(info.pager, info.group, info.block);
    return info;
}

} // namespace VellTest

#endif
