#ifndef VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_DEFAULTALLOCATORS_H
#define VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_DEFAULTALLOCATORS_H

#include "Subsystems/RunTime/RunTimeLinux/LinuxLocks.h"
#include "Vell/MemoryAllocators.h"

#include <cstdint>

// The run time's general allocator: plain malloc and free.
class DefaultMemoryAllocator : public Vell::MemoryAllocatorInterface {
public:
    DefaultMemoryAllocator() = default;
    void* allocate(unsigned int bytes) override;
    // Frees the block and sets the caller's pointer to null.
    void deallocate(void*& block) override;
    unsigned int getAllocationGranularity() const override; // 1
};

// The run time's large-block allocator: malloc and free, reported in 4,096-byte granules.
class DefaultLargeMemoryAllocator : public Vell::MemoryAllocatorInterface {
public:
    DefaultLargeMemoryAllocator() = default;
    void* allocate(unsigned int bytes) override;
    void deallocate(void*& block) override;
    unsigned int getAllocationGranularity() const override; // 4,096
};

// Makes a small-block allocator for blocks below 256 bytes and a large-block one otherwise.
class DefaultFixedBlockHeapCreator : public Vell::FixedBlockHeapCreatorInterface {
public:
    DefaultFixedBlockHeapCreator() = default;
    // Same as the three-argument form with 0 as the third argument.
    Vell::FixedBlockAllocatorInterface* createFixedBlockheap(unsigned int blockBytes, unsigned int second) override;
    // A new allocator owned by the caller. A block size of 0 gives an allocator that hands out nothing.
    Vell::FixedBlockAllocatorInterface* createFixedBlockheap(unsigned int blockBytes, unsigned int second,
                                                             unsigned int third) override;

    // Block sizes below this go to the small-block allocator.
    static constexpr unsigned int kSmallBlockLimit = 256;
};

// Hands out zero-filled blocks of one small size, carved from pages of 8,176 bytes of blocks.
// A page holds 8,176 / block size blocks; sizes of 0 or above 8,176 hand out nothing.
// Emptied pages are freed, except the first, which is kept for the allocator's life.
// Every operation holds the allocator's mutex, so threads may share it.
class DefaultFixedSmallBlockAllocator : public Vell::FixedBlockAllocatorInterface {
public:
    static constexpr unsigned int kBlockAreaBytes = 8176;

    // The second and third arguments are not used.
    DefaultFixedSmallBlockAllocator(unsigned int blockBytes, unsigned int second, unsigned int third);
    // Frees the pages with no block in use; pages with blocks still out stay, so those blocks stay valid.
    ~DefaultFixedSmallBlockAllocator() override;
    DefaultFixedSmallBlockAllocator(DefaultFixedSmallBlockAllocator const&) = delete;
    DefaultFixedSmallBlockAllocator& operator=(DefaultFixedSmallBlockAllocator const&) = delete;

    // One zero-filled block; null when the size is unusable or no page can be had.
    void* allocate() override;
    // The byte count is ignored: one block.
    void* allocate(unsigned int bytes) override;
    // Gives the block back (zeroed); the caller's pointer is left as it was. A pointer that is not
    // a block this allocator has out changes nothing.
    void deallocate(void*& block) override;
    unsigned int getBlockBytes() const override;
    unsigned int getAllocationGranularity() const override;

    // Blocks one page holds for this block size (0 when the size is unusable).
    unsigned int blocksPerPage() const;
    // Pages currently in the page list.
    unsigned int pageCount() const;

    // A page of blocks; its layout is private to the allocator.
    struct Page;

private:

    Page* newPage() const;
    void* takeBlock(Page* page) const;

    unsigned int mBlockBytes;
    unsigned int mBlocksPerPage;
    Page* mFirstPage;
    mutable LinuxMutexLock mLock;
};

// Hands out blocks of one size straight from malloc, counting the bytes outstanding.
// A block size of 0 hands out nothing.
class DefaultFixedLargeBlockAllocator : public Vell::FixedBlockAllocatorInterface {
public:
    // The second argument is not used; the third is kept.
    DefaultFixedLargeBlockAllocator(unsigned int blockBytes, unsigned int second, unsigned int third);
    DefaultFixedLargeBlockAllocator(DefaultFixedLargeBlockAllocator const&) = delete;
    DefaultFixedLargeBlockAllocator& operator=(DefaultFixedLargeBlockAllocator const&) = delete;

    void* allocate() override;
    // The byte count is ignored: one block.
    void* allocate(unsigned int bytes) override;
    // Frees the block and sets the caller's pointer to null; a null pointer changes nothing.
    void deallocate(void*& block) override;
    unsigned int getBlockBytes() const override;
    unsigned int getAllocationGranularity() const override;

    std::uint64_t bytesOutstanding() const;

private:
    unsigned int mBlockBytes;
    std::uint64_t mBytesOutstanding;
    [[maybe_unused]] unsigned int mThird;
    mutable LinuxMutexLock mLock;
};

#endif
