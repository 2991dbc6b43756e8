/*
 * Serves page-counted memory blocks from malloc and tracks them in a fixed table, while working
 * out a page budget from memory figures. The constructors fix the budget once, through budgetPages
 * and budgetKiB. The allocate forms lead to force_allocate, which fills a free table entry;
 * deallocate looks the pointer up there and empties the entry. Both move the page and block counts
 * along with the table under one mutex, and pagesFree sets the page count against the budget.
 */
#include "Subsystems/RunTime/RunTimeLinux/LinuxHeap.h"

#include "Vell/Locks.h"

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// value x num / den rounded down, without overflow for num <= den.
std::uint64_t scaleFloor(std::uint64_t value, std::uint64_t num, std::uint64_t den)
{
    // Splits value into whole multiples of den and a rest, so the large part is divided before it
    // is multiplied: 10 x 3 / 4 becomes 2 x 3 + 2 x 3 / 4 = 7.
    return value / den * num + value % den * num / den;
}

// value x num / den rounded to nearest, ties to even, without overflow for num <= den.
std::uint64_t scaleRound(std::uint64_t value, std::uint64_t num, std::uint64_t den)
{
    std::uint64_t const result = scaleFloor(value, num, den);
    std::uint64_t const remainder = value % den * num % den;
    // 5 x 3 / 10 is 1.5, a tie above the odd 1, so it gives 2; 15 x 3 / 10 is 4.5 and stays at the
    // even 4.
    if (remainder * 2 > den || (remainder * 2 == den && (result & 1u) != 0))
        return result + 1;
    return result;
}

// KiB in `pages` system pages of the system's page size; saturates instead of wrapping.
std::uint64_t systemKiB(int pagesName)
{
    long const pageSize = sysconf(_SC_PAGESIZE);
    long const pages = sysconf(pagesName);
    // sysconf gives -1 on failure, which counts as no memory here.
    if (pageSize <= 0 || pages <= 0)
        return 0;
    std::uint64_t const size = static_cast<std::uint64_t>(pageSize);
    std::uint64_t const count = static_cast<std::uint64_t>(pages);
    if (count > UINT64_MAX / size)
        return UINT64_MAX / 1024;
    return size * count / 1024;
}

int clampToInt(std::int64_t value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

std::uint64_t LinuxHeap::availablePhysicalKiB() { return systemKiB(_SC_AVPHYS_PAGES); }

std::uint64_t LinuxHeap::installedPhysicalKiB() { return systemKiB(_SC_PHYS_PAGES); }

std::uint64_t LinuxHeap::budgetKiB(unsigned int pageKiB, unsigned int pages, std::uint64_t availKiB,
                                   std::uint64_t physKiB)
{
    // Both factors are below 2^32, so the product fits.
    std::uint64_t const requested = static_cast<std::uint64_t>(pageKiB) * pages;
    if (requested == 0) {
        std::uint64_t const half = availKiB / 2;
        std::uint64_t const share = scaleRound(physKiB, 3, 10);
        return half < share ? half : share;
    }
    // requested is whole, so comparing with the floor of 0.75 x avail is the same as comparing with it.
    std::uint64_t const threeQuarters = scaleFloor(availKiB, 3, 4);
    // With 8,000 KiB available, 16,000 installed and a request of 100 pages of 64 KiB, 6,400
    // exceeds 6,000, so the budget is the smaller of 6,000 and 12,800; budgetPages turns that into
    // 93 pages.
    if (threeQuarters < requested) {
        std::uint64_t const share = scaleRound(physKiB, 8, 10);
        return threeQuarters < share ? threeQuarters : share;
    }
    return requested;
}

int LinuxHeap::budgetPages(unsigned int pageKiB, unsigned int pages, std::uint64_t availKiB, std::uint64_t physKiB)
{
    if (pageKiB == 0)
        return 0;
    std::uint64_t const heapPages = budgetKiB(pageKiB, pages, availKiB, physKiB) / pageKiB;
    return heapPages > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(heapPages);
}

LinuxHeap::LinuxHeap(unsigned int pageKiB, unsigned int pages)
    : LinuxHeap(pageKiB, pages, availablePhysicalKiB(), installedPhysicalKiB())
{
}

// mTable() clears the entries; a null block marks a free one.
LinuxHeap::LinuxHeap(unsigned int pageKiB, unsigned int pages, std::uint64_t availKiB, std::uint64_t physKiB)
    : mPageKiB(pageKiB), mHeapPages(budgetPages(pageKiB, pages, availKiB, physKiB)), mPagesInUse(0), mBlocksOut(0),
      mTable()
{
}

LinuxHeap::~LinuxHeap() = default;

void* LinuxHeap::allocate(int pages) { return allocate(pages, -1); }

void* LinuxHeap::allocate(int pages, int) { return force_allocate(pages); }

void* LinuxHeap::force_allocate(int pages)
{
    if (pages <= 0 || mPageKiB == 0)
        return nullptr;
    // pages < 2^31 and mPageKiB < 2^32: the KiB fit in 63 bits; the bytes may not.
    std::uint64_t const kib = static_cast<std::uint64_t>(pages) * mPageKiB;
    if (kib > static_cast<std::uint64_t>(PTRDIFF_MAX) / 1024 || kib > SIZE_MAX / 1024)
        return nullptr;
    std::size_t const bytes = static_cast<std::size_t>(kib * 1024);

    Vell::AutoMutexLocker hold(&mLock);
    // This check guarantees a free entry, which is why the search below needs no bound.
    if (mBlocksOut >= kMaxBlocks)
        return nullptr;
    Entry* entry = mTable;
    while (entry->block != nullptr)
        ++entry;
    void* block = std::malloc(bytes);
    if (block == nullptr)
        return nullptr;
    // Written after malloc has succeeded, so a failure leaves the table and the counts untouched.
    entry->block = block;
    entry->pages = pages;
    mPagesInUse += pages;
    ++mBlocksOut;
    return block;
}

void* LinuxHeap::reallocate(void*& block) { return block; }

void LinuxHeap::setInactive(void*) {}

void LinuxHeap::deallocate(void*& block)
{
    if (block == nullptr)
        return;
    Vell::AutoMutexLocker hold(&mLock);
    for (Entry& entry : mTable) {
        if (entry.block != block)
            continue;
        std::free(entry.block);
        // Must come before the entry's page count is cleared.
        mPagesInUse -= entry.pages;
        entry.block = nullptr;
        entry.pages = 0;
        --mBlocksOut;
        block = nullptr;
        return;
    }
}

int LinuxHeap::pagesFree()
{
    Vell::AutoMutexLocker hold(&mLock);
    // Worked out in 64 bits, since 128 blocks of up to INT_MAX pages exceed an int. A budget of
    // 100 with 130 in use gives -30.
    return clampToInt(static_cast<std::int64_t>(mHeapPages) - mPagesInUse);
}

int LinuxHeap::heapPages() { return mHeapPages; }

int LinuxHeap::pageBytes()
{
    std::uint64_t const bytes = static_cast<std::uint64_t>(mPageKiB) * 1024;
    // 64 KiB gives 65,536; from 2,097,152 KiB up the result would pass INT_MAX.
    return bytes > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}
