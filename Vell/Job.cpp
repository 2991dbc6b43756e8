// Tile jobs: their dealings with the job manager and the page-in of a batch of tiles.

#include "Vell/Job.h"

#include "Vell/PagingSystemInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/Tile.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLException.h"

#include <cstddef>

namespace Vell {

namespace {

// Throws a pointer, so callers catch VELLException* and own the object.
[[noreturn]] void refusePageIn() { throw new VELLException(AsciiStringBuffer("Job::pageInTiles")); }

// Read locks taken on a piece's tiles, released however the page-in ends.
class HeldReadLocks {
public:
    HeldReadLocks(TiledImage const& image, std::vector<Tile*>& tiles) : mImage(image), mTiles(tiles) {}
    // Unlocks just the first mHeld entries, so a lockToRead that throws halfway through a line
    // still releases the locks taken before it.
    ~HeldReadLocks()
    {
        for (std::size_t k = 0; k < mHeld; ++k)
            mImage.unlock(mTiles[k]);
    }
    HeldReadLocks(HeldReadLocks const&) = delete;
    HeldReadLocks& operator=(HeldReadLocks const&) = delete;

    void claim(RowColumn const& at)
    {
        // The count grows after the lock is stored, so a lockToRead that throws leaves no entry to
        // unlock for that tile.
        mTiles[mHeld] = mImage.lockToRead(at);
        ++mHeld;
    }

private:
    TiledImage const& mImage;
    std::vector<Tile*>& mTiles;
    std::size_t mHeld = 0;
};

} // namespace

Job::Job() : mJobManager(nullptr), mMemoryBlock(), mGrantedData(nullptr), mGrantedCount(0), mJobId(-1) {}

Job::~Job()
{
    if (mJobManager != nullptr)
        mJobManager->unregisterJob(this);
}

TileMemoryBlock* Job::getMemory()
{
    // The answer arrives through setMemory during this call. Without a manager the block keeps
    // what the last grant left in it.
    if (mJobManager != nullptr)
        mJobManager->getMemory(this);
    return &mMemoryBlock;
}

void Job::releaseMemory(TileMemoryBlock*)
{
    if (mJobManager != nullptr)
        mJobManager->releaseMemory(this);
}

void Job::setMemory(int count, void* data)
{
    mGrantedData = data;
    mGrantedCount = count;
    mMemoryBlock.tiles = count;
    mMemoryBlock.tileBytes = tileBytes();
    mMemoryBlock.data = data;
}

void Job::memory(int& count, void*& data) const
{
    count = mGrantedCount;
    data = mGrantedData;
}

void Job::reserveBatch(int tiles)
{
    if (tiles <= 0)
        return;
    mBlockIds.reserve(static_cast<std::size_t>(tiles));
    mTiles.reserve(static_cast<std::size_t>(tiles));
}

void Job::pageInTiles(TiledImage const& image, RowColumn const& first, bool down, int count)
{
    if (count <= 0)
        return;
    int const tileBytes = image.bytesPerTile();
    // Checked before a lock is taken. Slots are spaced by the image's tile size, so a grant
    // counted in tiles of another size would be overrun.
    if (count > mMemoryBlock.tiles || mMemoryBlock.data == nullptr || mMemoryBlock.tileBytes != tileBytes)
        refusePageIn();
    // The lists grow and do not shrink; entries from `count` on are leftovers of larger batches.
    // They must be long enough before the locks are claimed, because claim writes by index.
    if (mTiles.size() < static_cast<std::size_t>(count)) {
        mTiles.resize(static_cast<std::size_t>(count));
        mBlockIds.resize(static_cast<std::size_t>(count));
    }
    auto* const data = static_cast<unsigned char*>(mMemoryBlock.data);
    std::size_t const slotBytes = static_cast<std::size_t>(tileBytes);

    HeldReadLocks locks(image, mTiles);
    // All tiles are locked before the first read, so the run search below can look ahead at tiles
    // that are already held.
    for (int k = 0; k < count; ++k)
        locks.claim(down ? RowColumn(first.row + k, first.column) : RowColumn(first.row, first.column + k));

    for (int k = 0; k < count;) {
        Tile const* tile = mTiles[static_cast<std::size_t>(k)];
        unsigned char* slot = data + static_cast<std::size_t>(k) * slotBytes;
        if (tile->isBlank()) {
            image.clear(slot, tileBytes);
            ++k;
            continue;
        }
        PagingSystemInterface* pager = nullptr;
        long long group = 0;
        // Every run collects its block ids from index 0 again, whatever its first tile k is.
        tile->getPageInfo(pager, group, mBlockIds[0]);
        int run = 1;
        for (; k + run < count; ++run) {
            Tile const* next = mTiles[static_cast<std::size_t>(k + run)];
            PagingSystemInterface* nextPager = nullptr;
            long long nextGroup = 0;
            long long nextBlock = 0;
            next->getPageInfo(nextPager, nextGroup, nextBlock);
            // With five tiles of one pager and group, tile 2 blank, this gives a read of tiles 0
            // and 1, a clear of slot 2 and a read of tiles 3 and 4.
            if (next->isBlank() || nextPager != pager || nextGroup != group)
                break;
            mBlockIds[static_cast<std::size_t>(run)] = nextBlock;
        }
        pager->getBlocks(group, run, mBlockIds.data(), slot);
        k += run;
    }
}

} // namespace Vell
