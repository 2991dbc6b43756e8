#ifndef VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXHEAP_H
#define VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXHEAP_H

#include "Subsystems/RunTime/RunTimeLinux/LinuxLocks.h"
#include "Vell/MemoryAllocators.h"

#include <cstdint>

// The tile heap: at most 128 blocks out at once, each a whole number of pages from malloc.
// The budget (heap pages) is only reported through pagesFree; it limits no request.
// Every operation holds the heap's mutex.
class LinuxHeap : public Vell::TileHeap {
public:
    static constexpr int kMaxBlocks = 128;

    // Budget from the machine's available and installed physical memory; 0 pages asks for the
    // automatic budget.
    LinuxHeap(unsigned int pageKiB, unsigned int pages);
    // Budget from the given memory figures, in KiB.
    LinuxHeap(unsigned int pageKiB, unsigned int pages, std::uint64_t availKiB, std::uint64_t physKiB);
    // Blocks still out are not freed: their holders may still use them.
    ~LinuxHeap() override;
    LinuxHeap(LinuxHeap const&) = delete;
    LinuxHeap& operator=(LinuxHeap const&) = delete;

    // The budget rule, in KiB: the request (pageKiB x pages) unless it is 0 (then the smaller of
    // half the available memory and 30 % of the installed) or more than 75 % of the available
    // memory (then the smaller of that 75 % and 80 % of the installed).
    static std::uint64_t budgetKiB(unsigned int pageKiB, unsigned int pages, std::uint64_t availKiB,
                                   std::uint64_t physKiB);
    // The budget in whole pages, clamped to what an int holds; 0 for a page size of 0.
    static int budgetPages(unsigned int pageKiB, unsigned int pages, std::uint64_t availKiB,
                           std::uint64_t physKiB);
    // The machine's available and installed physical memory in KiB (from sysconf; 0 when unknown).
    static std::uint64_t availablePhysicalKiB();
    static std::uint64_t installedPhysicalKiB();

    // A block of `pages` pages; null for 0 or fewer pages, a size that cannot be expressed, a full
    // table or a failed malloc.
    void* allocate(int pages) override;
    // The hint is not used.
    void* allocate(int pages, int hint) override;
    void* force_allocate(int pages) override;
    // Blocks never move: returns the block unchanged.
    void* reallocate(void*& block) override;
    // Every block stays resident: does nothing.
    void setInactive(void* block) override;
    // Frees a block of this heap and sets the pointer to null; any other pointer changes nothing.
    void deallocate(void*& block) override;
    // Heap pages minus pages in use; negative when more is in use than the budget.
    int pagesFree() override;
    int heapPages() override;
    // Page size in bytes (clamped to what an int holds).
    int pageBytes() override;

private:
    struct Entry {
        void* block;
        int pages;
    };

    LinuxMutexLock mLock;
    unsigned int mPageKiB;
    int mHeapPages;
    std::int64_t mPagesInUse;
    int mBlocksOut;
    Entry mTable[kMaxBlocks];
};

#endif
