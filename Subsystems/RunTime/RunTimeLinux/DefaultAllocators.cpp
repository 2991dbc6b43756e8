/*
 * Hands out memory through plain malloc wrappers, a creator that picks a fixed-size allocator by
 * block size, and those two fixed-size allocators. The small-block one keeps a linked list of
 * pages: allocate takes a block from the first page with room or appends a page, and deallocate
 * finds the page by address, clears the block's bit and may free the page. The large-block one
 * calls malloc per block and keeps a running byte total. Both change their state under their own
 * mutex, and a block must go back to the allocator it came from.
 */
#include "Subsystems/RunTime/RunTimeLinux/DefaultAllocators.h"

#include "Vell/Locks.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// General allocator.

void* DefaultMemoryAllocator::allocate(unsigned int bytes) { return std::malloc(bytes); }

void DefaultMemoryAllocator::deallocate(void*& block)
{
    // free ignores null, so a pointer cleared by an earlier call can be passed again.
    std::free(block);
    block = nullptr;
}

unsigned int DefaultMemoryAllocator::getAllocationGranularity() const { return 1; }

// Large-block allocator.

void* DefaultLargeMemoryAllocator::allocate(unsigned int bytes) { return std::malloc(bytes); }

void DefaultLargeMemoryAllocator::deallocate(void*& block)
{
    std::free(block);
    block = nullptr;
}

// Only reported: allocate passes the byte count to malloc without rounding it up to this.
unsigned int DefaultLargeMemoryAllocator::getAllocationGranularity() const { return 4096; }

// Fixed-block heap creator.

Vell::FixedBlockAllocatorInterface* DefaultFixedBlockHeapCreator::createFixedBlockheap(unsigned int blockBytes,
                                                                                       unsigned int second)
{
    return createFixedBlockheap(blockBytes, second, 0);
}

Vell::FixedBlockAllocatorInterface* DefaultFixedBlockHeapCreator::createFixedBlockheap(unsigned int blockBytes,
                                                                                       unsigned int second,
                                                                                       unsigned int third)
{
    if (blockBytes < kSmallBlockLimit)
        return new DefaultFixedSmallBlockAllocator(blockBytes, second, third);
    return new DefaultFixedLargeBlockAllocator(blockBytes, second, third);
}

// Small-block allocator.
//
// A page is one allocation: its header, 8,176 bytes of blocks, then one bit per block that is set
// while the block is out. Blocks are found only by address range, never by reading the block.

// Aligned so the block area after it suits any type.
struct alignas(std::max_align_t) DefaultFixedSmallBlockAllocator::Page {
    unsigned int blockBytes;
    unsigned int inUse;
    unsigned int held;
    Page* next;
};

namespace {

unsigned char* blockArea(void* page)
{
    return static_cast<unsigned char*>(page) + sizeof(DefaultFixedSmallBlockAllocator::Page);
}

unsigned char* useBits(void* page)
{
    return blockArea(page) + DefaultFixedSmallBlockAllocator::kBlockAreaBytes;
}

// The low three bits of the index pick the bit and the rest pick the byte: index 10 is bit 2 of
// byte 1.
bool isOut(unsigned char const* bits, unsigned int index) { return (bits[index >> 3] >> (index & 7)) & 1u; }

} // namespace

// A block size of 0 or above the page's block area gives 0 blocks per page, which allocate and
// deallocate take as the sign to do nothing. The zero test comes first to keep the division from
// seeing it. For 24-byte blocks the count is 8176 / 24 = 340, with 16 bytes left over.
DefaultFixedSmallBlockAllocator::DefaultFixedSmallBlockAllocator(unsigned int blockBytes, unsigned int, unsigned int)
    : mBlockBytes(blockBytes),
      mBlocksPerPage(blockBytes == 0 || blockBytes > kBlockAreaBytes ? 0 : kBlockAreaBytes / blockBytes),
      mFirstPage(nullptr)
{
}

DefaultFixedSmallBlockAllocator::~DefaultFixedSmallBlockAllocator()
{
    // Pages still holding blocks stay allocated so those blocks remain usable.
    Page* page = mFirstPage;
    while (page != nullptr) {
        // Read before the free, since the link lives inside the page.
        Page* next = page->next;
        if (page->inUse == 0)
            std::free(page);
        page = next;
    }
}

DefaultFixedSmallBlockAllocator::Page* DefaultFixedSmallBlockAllocator::newPage() const
{
    // Rounded up to whole bytes: 340 blocks need 43 bytes, or 344 bits, so 4 are spare and the
    // last byte starts as 0xF0.
    unsigned int const bitBytes = (mBlocksPerPage + 7) / 8;
    // calloc supplies the zero-filled blocks and clear use bits; the header written next touches
    // neither.
    void* memory = std::calloc(1, sizeof(Page) + kBlockAreaBytes + bitBytes);
    if (memory == nullptr)
        return nullptr;
    Page* page = new (memory) Page{mBlockBytes, 0, mBlocksPerPage, nullptr};
    // Bits past the last block read as taken so the scan never picks them.
    unsigned int const spare = bitBytes * 8 - mBlocksPerPage;
    if (spare != 0)
        useBits(page)[bitBytes - 1] = static_cast<unsigned char>(0xFFu << (8 - spare));
    return page;
}

void* DefaultFixedSmallBlockAllocator::takeBlock(Page* page) const
{
    unsigned char* bits = useBits(page);
    // With no gaps, blocks 0 to inUse - 1 are out and this index is free, so no scan is needed. If
    // block 1 of 0, 1 and 2 came back, inUse is 2, bit 2 is set, and the scan finds bit 1. The
    // caller must hold the lock and pass a page with a free block, or the scan could run past the
    // bits.
    unsigned int index = page->inUse;
    if (isOut(bits, index)) {
        // A page with a free block has a clear bit among its first `held` bits.
        unsigned int byte = 0;
        while (bits[byte] == 0xFF)
            ++byte;
        unsigned int bit = 0;
        while ((bits[byte] >> bit) & 1u)
            ++bit;
        index = byte * 8 + bit;
    }
    bits[index >> 3] = static_cast<unsigned char>(bits[index >> 3] | (1u << (index & 7)));
    ++page->inUse;
    return blockArea(page) + static_cast<std::size_t>(index) * mBlockBytes;
}

void* DefaultFixedSmallBlockAllocator::allocate()
{
    if (mBlocksPerPage == 0)
        return nullptr;
    Vell::AutoMutexLocker hold(&mLock);
    Page* last = nullptr;
    // Earlier pages fill first, which gives later ones a chance to empty and be freed.
    for (Page* page = mFirstPage; page != nullptr; page = page->next) {
        if (page->inUse < page->held)
            return takeBlock(page);
        last = page;
    }
    Page* page = newPage();
    if (page == nullptr)
        return nullptr;
    if (last == nullptr)
        mFirstPage = page;
    else
        last->next = page;
    return takeBlock(page);
}

void* DefaultFixedSmallBlockAllocator::allocate(unsigned int) { return allocate(); }

void DefaultFixedSmallBlockAllocator::deallocate(void*& block)
{
    if (block == nullptr || mBlocksPerPage == 0)
        return;
    std::uintptr_t const address = reinterpret_cast<std::uintptr_t>(block);
    Vell::AutoMutexLocker hold(&mLock);
    Page* previous = nullptr;
    for (Page* page = mFirstPage; page != nullptr; previous = page, page = page->next) {
        std::uintptr_t const start = reinterpret_cast<std::uintptr_t>(blockArea(page));
        if (address < start || address - start >= kBlockAreaBytes)
            continue;
        // Only the start of a block that is out is taken back; anything else changes nothing.
        std::uintptr_t const offset = address - start;
        if (offset % mBlockBytes != 0)
            return;
        unsigned int const index = static_cast<unsigned int>(offset / mBlockBytes);
        unsigned char* bits = useBits(page);
        // The leftover bytes can start at an exact multiple: with 24-byte blocks, offset 8160
        // gives index 340, whose spare bit reads as out, so the test against held must reject it.
        if (index >= page->held || !isOut(bits, index))
            return;
        bits[index >> 3] = static_cast<unsigned char>(bits[index >> 3] & ~(1u << (index & 7)));
        --page->inUse;
        // takeBlock does not clear blocks, so this wipe is what keeps reused ones zero-filled.
        std::memset(blockArea(page) + offset, 0, mBlockBytes);
        // previous is set here, as this is not the first page. Keeping the first page means
        // mFirstPage does not change once set.
        if (page != mFirstPage && page->inUse == 0) {
            previous->next = page->next;
            std::free(page);
        }
        return;
    }
}

unsigned int DefaultFixedSmallBlockAllocator::getBlockBytes() const { return mBlockBytes; }

unsigned int DefaultFixedSmallBlockAllocator::getAllocationGranularity() const { return mBlockBytes; }

unsigned int DefaultFixedSmallBlockAllocator::blocksPerPage() const { return mBlocksPerPage; }

unsigned int DefaultFixedSmallBlockAllocator::pageCount() const
{
    Vell::AutoMutexLocker hold(&mLock);
    unsigned int count = 0;
    for (Page* page = mFirstPage; page != nullptr; page = page->next)
        ++count;
    return count;
}

// Large-block allocator of one size.

DefaultFixedLargeBlockAllocator::DefaultFixedLargeBlockAllocator(unsigned int blockBytes, unsigned int,
                                                                 unsigned int third)
    : mBlockBytes(blockBytes), mBytesOutstanding(0), mThird(third)
{
}

void* DefaultFixedLargeBlockAllocator::allocate()
{
    if (mBlockBytes == 0)
        return nullptr;
    Vell::AutoMutexLocker hold(&mLock);
    void* block = std::malloc(mBlockBytes);
    if (block != nullptr)
        mBytesOutstanding += mBlockBytes;
    return block;
}

void* DefaultFixedLargeBlockAllocator::allocate(unsigned int) { return allocate(); }

void DefaultFixedLargeBlockAllocator::deallocate(void*& block)
{
    if (block == nullptr)
        return;
    Vell::AutoMutexLocker hold(&mLock);
    // Stops at 0 instead of wrapping the unsigned total.
    mBytesOutstanding -= mBytesOutstanding < mBlockBytes ? mBytesOutstanding : mBlockBytes;
    std::free(block);
    block = nullptr;
}

unsigned int DefaultFixedLargeBlockAllocator::getBlockBytes() const { return mBlockBytes; }

unsigned int DefaultFixedLargeBlockAllocator::getAllocationGranularity() const { return mBlockBytes; }

std::uint64_t DefaultFixedLargeBlockAllocator::bytesOutstanding() const
{
    Vell::AutoMutexLocker hold(&mLock);
    return mBytesOutstanding;
}
