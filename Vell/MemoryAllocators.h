#ifndef VELL_MEMORYALLOCATORS_H
#define VELL_MEMORYALLOCATORS_H

namespace Vell {

// The session's replaceable general and large-block allocators.
class MemoryAllocatorInterface {
public:
    virtual ~MemoryAllocatorInterface() = default;
    virtual void* allocate(unsigned int bytes) = 0;
    // Gives the block back; implementations may set the caller's pointer to null.
    virtual void deallocate(void*& block) = 0;
    virtual unsigned int getAllocationGranularity() const = 0;
};

// An allocator of blocks of one size.
class FixedBlockAllocatorInterface : public MemoryAllocatorInterface {
public:
    using MemoryAllocatorInterface::allocate;
    virtual unsigned int getBlockBytes() const = 0;
    virtual void* allocate() = 0;
};

// Makes fixed-block allocators; the first argument is the block size in bytes.
class FixedBlockHeapCreatorInterface {
public:
    virtual ~FixedBlockHeapCreatorInterface() = default;
    virtual FixedBlockAllocatorInterface* createFixedBlockheap(unsigned int blockBytes, unsigned int second) = 0;
    virtual FixedBlockAllocatorInterface* createFixedBlockheap(unsigned int blockBytes, unsigned int second,
                                                               unsigned int third) = 0;
};

// The budgeted heap from which the job memory manager takes tile buffers.
class TileHeap {
public:
    virtual ~TileHeap() = default;
    virtual void* allocate(int pages) = 0;
    virtual void* allocate(int pages, int hint) = 0;
    virtual void* force_allocate(int pages) = 0;
    virtual void* reallocate(void*& block) = 0;
    virtual void setInactive(void* block) = 0;
    virtual void deallocate(void*& block) = 0;
    virtual int pagesFree() = 0;
    virtual int heapPages() = 0;
    virtual int pageBytes() = 0;
};

} // namespace Vell

#endif
