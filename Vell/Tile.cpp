// Tile records and the heap they come from.

#include "Vell/Tile.h"

#include "Vell/DataBuffer.h"
#include "Vell/MemoryAllocators.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/VELLSession.h"

#include <mutex>
#include <new>

namespace Vell {

// Hands out tile records from one fixed-block heap and keeps what a record knows: its position,
// pager block, blank flag and reference count. The first record made creates the heap under a
// mutex; later ones read the published pointer without it. A holder that lowers the count to 0 has
// to give the pager block back and delete the record itself, since lowering the count frees
// nothing.
FixedBlockAllocatorInterface* gAllocator = nullptr;

namespace {

// The heap once made; tiles read it without a lock.
std::atomic<FixedBlockAllocatorInterface*> sgTileHeap{nullptr};
std::mutex sgTileHeapMaking;

FixedBlockAllocatorInterface* tileHeap()
{
    FixedBlockAllocatorInterface* heap = sgTileHeap.load(std::memory_order_acquire);
    if (heap != nullptr)
        return heap;
    std::lock_guard<std::mutex> making(sgTileHeapMaking);
    // Another thread may have made the heap while this one waited. The mutex already orders this
    // second look, so a relaxed load is enough.
    heap = sgTileHeap.load(std::memory_order_relaxed);
    if (heap == nullptr) {
        VELLSession& session = VELLSession::current();
        session.createFixedBlockHeap(static_cast<unsigned int>(sizeof(Tile)), gAllocator);
        heap = gAllocator;
        if (heap == nullptr)
            throw std::bad_alloc();
        session.registerGlobalPointer(gAllocator);
        // Pairs with the acquire load above: a thread that sees the pointer also sees the heap's
        // setup.
        sgTileHeap.store(heap, std::memory_order_release);
    }
    return heap;
}

} // namespace

// The position is cut to 16 bits: row 65536 would be stored as 0, so callers must stay below that.
// The one reference belongs to the maker.
Tile::Tile(int row, int column)
    : mGroup(-1), mBlock(-1), mPager(nullptr), mRow(static_cast<std::uint16_t>(row)),
      mColumn(static_cast<std::uint16_t>(column)), mReferences(1), mBlank(true)
{
}

Tile::Tile(RowColumn const& at) : Tile(at.row, at.column) {}

void* Tile::operator new(std::size_t bytes)
{
    FixedBlockAllocatorInterface* heap = tileHeap();
    if (bytes > heap->getBlockBytes())
        throw std::bad_alloc();
    void* block = heap->allocate();
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void Tile::operator delete(void* block)
{
    if (block == nullptr)
        return;
    FixedBlockAllocatorInterface* heap = sgTileHeap.load(std::memory_order_acquire);
    if (heap != nullptr)
        heap->deallocate(block);
}

void Tile::addReference() { mReferences.fetch_add(1, std::memory_order_acq_rel); }

int Tile::decrementReference()
{
    std::int32_t count = mReferences.load(std::memory_order_acquire);
    while (count > 0) {
        // A failed exchange reloads count, so the test against 0 is repeated with the current
        // value.
        if (mReferences.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            return count - 1;
    }
    return count;
}

void Tile::setBlank(bool blank)
{
    if (numReferences() <= 1)
        mBlank = blank;
}

void Tile::getPageInfo(PagingSystemInterface*& pager, long long& group, long long& block) const
{
    pager = mPager;
    group = mGroup;
    block = mBlock;
}

void Tile::setPageInfo(PagingSystemInterface* pager, long long const& group, long long const& block)
{
    mPager = pager;
    mGroup = group;
    mBlock = block;
}

bool Tile::getData(DataBuffer& buffer) const
{
    if (mBlank || mPager == nullptr)
        return false;
    mPager->getBlock(mGroup, mBlock, buffer.dataPtr());
    return true;
}

} // namespace Vell
