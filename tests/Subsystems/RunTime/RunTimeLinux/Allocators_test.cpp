/*
 * Checks allocators by writing to the blocks they hand out and by comparing addresses and counters
 * before and after blocks go back. The small-block tests turn addresses into block indexes, which
 * pins down the order of reuse and the moment a page appears or goes. Blocks are given back while
 * their allocator still lives, by a fixture destructor, a helper or the test itself. The tile-heap
 * tests mostly pass in memory figures, so that budgets do not depend on the machine. The thread
 * tests count faults per thread and assert after joining.
 */
#include "Subsystems/RunTime/RunTimeLinux/DefaultAllocators.h"
#include "Subsystems/RunTime/RunTimeLinux/LinuxHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool allZero(void const* block, unsigned int bytes)
{
    auto const* p = static_cast<unsigned char const*>(block);
    return std::all_of(p, p + bytes, [](unsigned char c) { return c == 0; });
}

// Blocks from different pages are separate objects, so their order and distance are taken on
// integers. Subtracting or ordering the raw pointers is not defined by the language.
std::uintptr_t address(void const* p) { return reinterpret_cast<std::uintptr_t>(p); }

// ---- General, large-block and fixed-block creator ----

TEST(DefaultAllocators, GeneralAndLargeAllocateFreeAndReportGranularity)
{
    DefaultMemoryAllocator general;
    DefaultLargeMemoryAllocator large;
    EXPECT_EQ(general.getAllocationGranularity(), 1u);
    EXPECT_EQ(large.getAllocationGranularity(), 4096u);

    for (Vell::MemoryAllocatorInterface* allocator :
         std::initializer_list<Vell::MemoryAllocatorInterface*>{&general, &large}) {
        // 10000 is no multiple of the 4096-byte granularity, and all of it must still be writable.
        void* block = allocator->allocate(10000);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, 10000);
        allocator->deallocate(block);
        // deallocate takes the pointer by reference and sets it to null, unlike the small-block
        // allocator below.
        EXPECT_EQ(block, nullptr);
    }
}

// Pins the boundary between 255 and 256 bytes by the concrete class that comes back, then uses one
// block to show that the chosen allocator works.
TEST(DefaultAllocators, CreatorSendsBelow256ToTheSmallBlockAllocator)
{
    DefaultFixedBlockHeapCreator creator;
    struct Case {
        unsigned int bytes;
        bool small;
    };
    for (Case c : {Case{1, true}, Case{32, true}, Case{255, true}, Case{256, false}, Case{4096, false},
                   Case{100000, false}}) {
        SCOPED_TRACE(c.bytes);
        // Both overloads must choose the same class for the same size.
        for (int arguments : {2, 3}) {
            std::unique_ptr<Vell::FixedBlockAllocatorInterface> heap(
                arguments == 2 ? creator.createFixedBlockheap(c.bytes, 50)
                               : creator.createFixedBlockheap(c.bytes, 50, 0));
            ASSERT_NE(heap, nullptr);
            EXPECT_EQ(dynamic_cast<DefaultFixedSmallBlockAllocator*>(heap.get()) != nullptr, c.small);
            EXPECT_EQ(dynamic_cast<DefaultFixedLargeBlockAllocator*>(heap.get()) != nullptr, !c.small);
            EXPECT_EQ(heap->getBlockBytes(), c.bytes);
            EXPECT_EQ(heap->getAllocationGranularity(), c.bytes);
            void* block = heap->allocate();
            ASSERT_NE(block, nullptr);
            std::memset(block, 0x11, c.bytes);
            heap->deallocate(block);
        }
    }
}

// Block size 0 still yields an allocator object, so a caller has to test the block for null and
// not only the allocator.
TEST(DefaultAllocators, CreatorWithBlockSizeZeroGivesAnAllocatorThatHandsOutNothing)
{
    DefaultFixedBlockHeapCreator creator;
    std::unique_ptr<Vell::FixedBlockAllocatorInterface> heap(creator.createFixedBlockheap(0, 50, 0));
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->allocate(), nullptr);
    EXPECT_EQ(heap->allocate(16), nullptr);
}

TEST(DefaultAllocators, FixedLargeBlocksCountBytesOutstanding)
{
    DefaultFixedLargeBlockAllocator heap(1000, 50, 7);
    void* a = heap.allocate();
    void* b = heap.allocate(5); // the count is ignored: one block
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(b, 1, 1000);
    // Two blocks of 1000 bytes are out. Had the 5 counted, the figure would be 6000.
    EXPECT_EQ(heap.bytesOutstanding(), 2000u);
    heap.deallocate(a);
    EXPECT_EQ(a, nullptr);
    // The first call set a to null, so this one must leave the count at 1000 and not subtract
    // again.
    heap.deallocate(a); // null: nothing to give back
    EXPECT_EQ(heap.bytesOutstanding(), 1000u);
    heap.deallocate(b);
    EXPECT_EQ(heap.bytesOutstanding(), 0u);

    DefaultFixedLargeBlockAllocator none(0, 50, 0);
    EXPECT_EQ(none.allocate(), nullptr);
    EXPECT_EQ(none.bytesOutstanding(), 0u);
}

// ---- Small-block pages ----

// Gives back every block a test took (again is harmless), so no page outlives the allocator.
void giveBack(DefaultFixedSmallBlockAllocator& heap, std::vector<void*> const& blocks)
{
    // The loop passes a copy, so the caller's vector stays as it was. A list may name one address
    // twice, when a block was freed and handed out again; the first call returns it and the second
    // has no effect.
    for (void* block : blocks)
        heap.deallocate(block);
}

// Gives each test a fresh allocator of 32-byte blocks and records what it hands out, so a test may
// end at any point without returning its blocks.
class SmallBlocks : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so heap is still usable here.
    ~SmallBlocks() override { giveBack(heap, handedOut); }

    DefaultFixedSmallBlockAllocator heap{32, 50, 0};
    std::vector<void*> handedOut;

    void* one()
    {
        handedOut.push_back(heap.allocate());
        return handedOut.back();
    }

    // Index of a block of the first page.
    long indexOf(void* block) const { return static_cast<long>((address(block) - address(first)) / 32); }

    // Takes blocks and, on the first call, fixes the origin that indexOf measures from. Later
    // calls leave the origin alone, so it stays block 0 of the first page.
    std::vector<void*> take(int count)
    {
        std::vector<void*> blocks;
        for (int i = 0; i < count; ++i) {
            blocks.push_back(one());
            EXPECT_NE(blocks.back(), nullptr);
        }
        if (first == nullptr && !blocks.empty())
            first = blocks[0];
        return blocks;
    }

    // Null until take() has run, so indexOf may be used only after that.
    void* first = nullptr;
};

// A page has 8176 bytes for blocks, and 8176 / 32 = 255.5, so 255 fit and 16 bytes stay spare.
// They come in ascending order from block 0.
TEST_F(SmallBlocks, ThirtyTwoByteBlocksFit255PerPageAndThe256thMakesASecondPage)
{
    EXPECT_EQ(heap.blocksPerPage(), 255u);
    EXPECT_EQ(heap.pageCount(), 0u);
    std::vector<void*> blocks = take(255);
    EXPECT_EQ(heap.pageCount(), 1u);
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(indexOf(blocks[i]), i);

    void* next = one();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(heap.pageCount(), 2u);
    // The new block must lie outside the 8176 bytes of the first page, on either side, as the heap
    // may place a page anywhere.
    EXPECT_TRUE(address(next) < address(first) || address(next) >= address(first) + 8176);
}

// 258 blocks fill the first page and put 3 on the second. Emptying the first page leaves the count
// at 2; returning the last of the 3 lowers it to 1.
TEST_F(SmallBlocks, AnEmptiedSecondPageIsFreedButTheFirstPageIsKept)
{
    std::vector<void*> blocks = take(255 + 3);
    ASSERT_EQ(heap.pageCount(), 2u);

    for (int i = 0; i < 255; ++i)
        heap.deallocate(blocks[i]);
    EXPECT_EQ(heap.pageCount(), 2u);
    for (int i = 255; i < 258; ++i)
        heap.deallocate(blocks[i]);
    EXPECT_EQ(heap.pageCount(), 1u);

    // The kept first page serves the next request from its block 0.
    EXPECT_EQ(one(), first);
}

TEST_F(SmallBlocks, BlocksAreZeroWhenHandedOutAgain)
{
    std::vector<void*> blocks = take(300);
    for (void* block : blocks) {
        EXPECT_TRUE(allZero(block, 32));
        std::memset(block, 0xAB, 32);
    }
    // Frees 150 of the 300 blocks, on both pages. The next 150 requests reuse these and would show
    // the old 0xAB if they were not cleared.
    for (int i = 0; i < 300; i += 2)
        heap.deallocate(blocks[i]);
    for (int i = 0; i < 150; ++i) {
        void* again = one();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(allZero(again, 32));
    }
    // The blocks still held must keep their contents while others are cleared for reuse.
    for (int i = 1; i < 300; i += 2)
        EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[31], 0xAB);
}

// Trace for {1, 3}: three of five blocks remain, so block 3 is tried first and is free. Now four
// are in use and block 4 is taken, so the lowest free one, 1, follows. With five in use, block 5
// comes next, giving 3, 1, 5.
TEST(SmallBlockScan, TakesTheBlockAtTheInUseCountFirstThenTheLowestFree)
{
    struct Case {
        std::vector<int> freed;
        std::vector<long> expected; // indexes of the next allocations
    };
    for (Case const& c : {Case{{1, 3}, {3, 1, 5}}, Case{{2, 4}, {2, 4, 5}}, Case{{0}, {0, 5}},
                          Case{{4}, {4, 5}}, Case{{0, 1, 2}, {2, 0, 1, 5}}}) {
        DefaultFixedSmallBlockAllocator fresh(32, 0, 0);
        std::vector<void*> blocks;
        for (int i = 0; i < 5; ++i)
            blocks.push_back(fresh.allocate());
        for (int i : c.freed)
            fresh.deallocate(blocks[i]);
        std::vector<long> got;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            blocks.push_back(fresh.allocate());
            // blocks[0] is block 0 of the only page. It remains a valid origin even when that
            // block was freed, because deallocate leaves the pointer unchanged.
            got.push_back(static_cast<long>((address(blocks.back()) - address(blocks[0])) / 32));
        }
        EXPECT_EQ(got, c.expected);
        giveBack(fresh, blocks);
    }
}

// The second page holds two blocks and has room, yet the gap at block 100 of the first page is
// filled first. With that page full again, the next block comes right after blocks[256] on the
// second.
TEST_F(SmallBlocks, EarlierPagesAreServedFirst)
{
    std::vector<void*> blocks = take(255 + 2);
    heap.deallocate(blocks[100]);
    EXPECT_EQ(one(), blocks[100]);
    void* third = one();
    EXPECT_EQ(address(third), address(blocks[256]) + 32);
}

TEST_F(SmallBlocks, PointersTheAllocatorDoesNotHoldChangeNothing)
{
    std::vector<void*> blocks = take(4);
    std::memset(blocks[1], 0x77, 32);

    int local = 0;
    void* foreign = &local;
    // Within a held block but not at its start: offset 37 is no multiple of 32.
    void* inside = static_cast<unsigned char*>(blocks[1]) + 5;
    void* pastLast = static_cast<unsigned char*>(first) + 255 * 32; // in the page's 16 spare bytes
    void* null = nullptr;
    for (void* p : {foreign, inside, pastLast, null})
        heap.deallocate(p);
    EXPECT_EQ(static_cast<unsigned char*>(blocks[1])[0], 0x77);

    // A block given back twice is counted once.
    void* twice = blocks[2];
    heap.deallocate(blocks[2]);
    heap.deallocate(twice);
    EXPECT_EQ(blocks[2], twice); // the caller's pointer stays
    // Blocks 0, 1 and 3 are in use. Block 3 is tried and taken, so the lowest free one, 2, is
    // handed out, and then block 4.
    EXPECT_EQ(one(), twice);
    void* fifth = one();
    EXPECT_EQ(indexOf(fifth), 4);
    EXPECT_EQ(heap.pageCount(), 1u);
}

// Takes one block more than a page holds, for each size, so that the last block of a page and the
// first of the next are both written.
TEST(SmallBlockSizes, EverySizeKeepsItsBlocksInsideTheirPages)
{
    std::vector<unsigned int> sizes;
    for (unsigned int s = 1; s < 256; ++s)
        sizes.push_back(s);
    // These sizes go straight to the small-block allocator, past the creator's limit of 256. 4088
    // fits exactly twice into 8176, 4089 only once.
    for (unsigned int s : {256u, 1000u, 4088u, 4089u, 8176u})
        sizes.push_back(s);

    for (unsigned int size : sizes) {
        SCOPED_TRACE(size);
        DefaultFixedSmallBlockAllocator heap(size, 0, 0);
        unsigned int const perPage = 8176 / size;
        ASSERT_EQ(heap.blocksPerPage(), perPage);
        std::vector<void*> blocks;
        for (unsigned int i = 0; i < perPage + 1; ++i) {
            void* block = heap.allocate();
            ASSERT_NE(block, nullptr);
            ASSERT_TRUE(allZero(block, size));
            // The | 1 keeps the fill value from being 0, so a later block that overlapped this one
            // would fail the zero check.
            std::memset(block, static_cast<int>(i & 0xFF) | 1, size); // the sanitizer checks the bounds
            blocks.push_back(block);
        }
        EXPECT_EQ(heap.pageCount(), 2u);
        std::vector<void*> sorted = blocks;
        std::sort(sorted.begin(), sorted.end(), [](void* a, void* b) { return address(a) < address(b); });
        // Once sorted, neighbours at least one block size apart prove that no two blocks overlap,
        // within a page or across pages.
        for (std::size_t i = 1; i < sorted.size(); ++i)
            ASSERT_GE(address(sorted[i]) - address(sorted[i - 1]), size);
        for (void*& block : blocks)
            heap.deallocate(block);
        EXPECT_EQ(heap.pageCount(), 1u);
    }
}

// 0 would divide by zero and 8177 is one byte more than a page holds. Both must give 0 blocks per
// page, and no page is made even after a request.
TEST(SmallBlockSizes, UnusableSizesHandOutNothing)
{
    for (unsigned int size : {0u, 8177u, 100000u, UINT_MAX}) {
        SCOPED_TRACE(size);
        DefaultFixedSmallBlockAllocator heap(size, 0, 0);
        EXPECT_EQ(heap.blocksPerPage(), 0u);
        EXPECT_EQ(heap.allocate(), nullptr);
        int local = 0;
        void* p = &local;
        heap.deallocate(p);
        EXPECT_EQ(heap.pageCount(), 0u);
    }
}

// Threads stamp their blocks with their own number and later check the stamp, so a block given to
// two threads shows up as a fault. A page holds 8176 / 24 = 340 blocks.
TEST(SmallBlockThreads, ConcurrentUsersGetDistinctZeroedBlocks)
{
    DefaultFixedSmallBlockAllocator heap(24, 50, 0);
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    constexpr int kBatch = 120; // 8 x 120 blocks need several pages
    // A thread writes only its own element, so no lock is needed.
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> blocks;
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kBatch; ++i) {
                    auto* block = static_cast<unsigned char*>(heap.allocate());
                    if (block == nullptr || !allZero(block, 24)) {
                        ++faults[t];
                        continue;
                    }
                    // t + 1 is never 0, so a stamp cannot pass for a cleared block, and it differs
                    // between threads.
                    std::memset(block, t + 1, 24);
                    blocks.push_back(block);
                }
                // Give back every other block now, the rest at the end of the next round.
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    for (int b = 0; b < 24; ++b)
                        if (blocks[i][b] != t + 1)
                            ++faults[t];
                }
                std::vector<unsigned char*> kept;
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    // Even positions go back, so a block can survive several rounds. The number
                    // held before this step runs 120, 180, 210 and settles at 239 per thread.
                    if (i % 2 == 0) {
                        // deallocate needs a void* variable to bind to, and an unsigned char* is
                        // not one.
                        void* p = blocks[i];
                        heap.deallocate(p);
                    } else {
                        kept.push_back(blocks[i]);
                    }
                }
                blocks.swap(kept);
            }
            for (unsigned char* block : blocks) {
                void* p = block;
                heap.deallocate(p);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    // With all blocks returned, just the page that is kept remains.
    EXPECT_EQ(heap.pageCount(), 1u);
}

// ---- Tile heap ----

TEST(LinuxHeapBudget, FollowsTheRuleWithGivenMemoryFigures)
{
    struct Case {
        unsigned int pageKiB;
        unsigned int pages;
        std::uint64_t avail;
        std::uint64_t phys;
        // In KiB, while heapPages is this figure divided by pageKiB and rounded down: 750 / 16
        // gives 46.
        std::uint64_t budget;
        int heapPages;
    };
    // Large enough that the physical limit is never the smaller one, so these rows test the
    // available memory alone.
    std::uint64_t const big = 1ull << 40;
    // A request of 0 KiB selects the automatic rule. Its exact halves round to the even number, as
    // 1.5, 4.5 and 7.5 show. In the first fixed request, 16 x 50 = 800 exceeds 0.75 x 1000, so the
    // budget is the smaller of 750 and 8000. The last row has page size 0: the automatic budget is
    // still 300 KiB, but the division into pages must be avoided.
    Case const cases[] = {
        // Automatic: smaller of floor(avail / 2) and round(0.3 x phys).
        {16, 0, 1048576, 2097152, 524288, 32768},
        {16, 0, 10000000, 1000000, 300000, 18750},
        {1, 0, 7, 1000, 3, 3},
        {1, 0, 1000, 5, 2, 2},   // 1.5 -> 2
        {1, 0, 1000, 15, 4, 4},  // 4.5 -> 4
        {1, 0, 1000, 25, 8, 8},  // 7.5 -> 8
        {1, 0, 1000, 9, 3, 3},   // 2.7 -> 3
        {1, 0, 1000, 8, 2, 2},   // 2.4 -> 2
        // More than 0.75 x avail: smaller of floor(0.75 x avail) and round(0.8 x phys).
        {16, 50, 1000, 10000, 750, 46},
        {16, 50, 1000, 900, 720, 45},
        {16, 50, 1000, 901, 721, 45}, // 720.8 -> 721
        {1, 751, 1001, big, 750, 750}, // 750.75 < 751
        {1, 750, 1001, big, 750, 750},
        {1, 750, 1000, big, 750, 750}, // equal is not less
        // Otherwise the request.
        {16, 100, 1000000, 1000000, 1600, 100},
        // A request of 2^32 KiB is kept whole, not wrapped to 0.
        {65536, 65536, 1ull << 34, 1ull << 34, 1ull << 32, 65536},
        // Page size 0 asks for nothing and gives no pages.
        {0, 100, 1000, 1000, 300, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pageKiB << " KiB x " << c.pages << ", avail " << c.avail
                                          << ", phys " << c.phys);
        EXPECT_EQ(LinuxHeap::budgetKiB(c.pageKiB, c.pages, c.avail, c.phys), c.budget);
        EXPECT_EQ(LinuxHeap::budgetPages(c.pageKiB, c.pages, c.avail, c.phys), c.heapPages);
    }
}

TEST(LinuxHeapBudget, PageCountsBeyondAnIntAreClamped)
{
    std::uint64_t const huge = 1ull << 42;
    // round(0.3 x 2^42) KiB = 1,319,413,953,331 KiB, 82,463,372,083 pages of 16 KiB.
    EXPECT_EQ(LinuxHeap::budgetKiB(16, 0, huge, huge), 1319413953331ull);
    EXPECT_EQ(LinuxHeap::budgetPages(16, 0, huge, huge), INT_MAX);
    // The budget is about 3 x 2^62 KiB; divided by a page of almost 2^32 KiB this is about 3 x
    // 2^30 pages, still above INT_MAX.
    EXPECT_EQ(LinuxHeap::budgetPages(UINT_MAX, UINT_MAX, UINT64_MAX, UINT64_MAX), INT_MAX);
    // This is floor(0.75 x UINT64_MAX) without overflow. UINT64_MAX leaves a remainder of 3 when
    // divided by 4, and 0.75 x 3 = 2.25 adds the 2.
    EXPECT_EQ(LinuxHeap::budgetKiB(UINT_MAX, UINT_MAX, UINT64_MAX, UINT64_MAX), UINT64_MAX / 4 * 3 + 2);
}

// Uses the real machine, so it checks only bounds that hold for any memory size.
TEST(LinuxHeapBudget, MachineFiguresGiveAUsableBudget)
{
    EXPECT_GT(LinuxHeap::installedPhysicalKiB(), 0u);
    LinuxHeap heap(16, 0);
    EXPECT_GT(heap.heapPages(), 0);
    EXPECT_LE(static_cast<std::uint64_t>(heap.heapPages()), LinuxHeap::installedPhysicalKiB() / 16);
    EXPECT_EQ(heap.pageBytes(), 16384);
}

TEST(LinuxHeapTest, ReportsTheInjectedBudget)
{
    LinuxHeap heap(16, 0, 1048576, 2097152);
    EXPECT_EQ(heap.heapPages(), 32768);
    EXPECT_EQ(heap.pageBytes(), 16384);
    EXPECT_EQ(heap.pagesFree(), 32768);
}

// The budget is a figure for callers, not a limit. Ten pages from a budget of four leave 4 - 10 =
// -6, so pagesFree must be signed.
TEST(LinuxHeapTest, TheBudgetDoesNotLimitRequests)
{
    LinuxHeap heap(1, 4, 1ull << 30, 1ull << 30);
    ASSERT_EQ(heap.heapPages(), 4);
    void* block = heap.allocate(10);
    ASSERT_NE(block, nullptr);
    std::memset(block, 3, 10 * 1024);
    EXPECT_EQ(heap.pagesFree(), -6);
    EXPECT_EQ(heap.reallocate(block), block);
    // An inactive block is still held: deallocate accepts it and its pages return to the count.
    heap.setInactive(block);
    heap.deallocate(block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(heap.pagesFree(), 4);
}

TEST(LinuxHeapTest, HoldsAtMost128Blocks)
{
    // With 1000 pages in the budget, the number of blocks is the only limit that can be reached.
    LinuxHeap heap(1, 1000, 1ull << 30, 1ull << 30);
    std::vector<void*> blocks;
    for (int i = 0; i < 128; ++i) {
        blocks.push_back(i % 2 ? heap.allocate(1, 7) : heap.force_allocate(1));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(heap.allocate(1), nullptr);
    EXPECT_EQ(heap.force_allocate(1), nullptr);
    EXPECT_EQ(heap.pagesFree(), 1000 - 128);

    heap.deallocate(blocks[40]);
    void* again = heap.allocate(2);
    EXPECT_NE(again, nullptr);
    // 127 blocks of one page and one of two make 129. The freed entry was reused, so the table is
    // full again.
    EXPECT_EQ(heap.pagesFree(), 1000 - 129);
    EXPECT_EQ(heap.allocate(1), nullptr);

    // Puts the new block in the place of the freed one, so the loop below returns all 128.
    blocks[40] = again;
    for (void*& block : blocks)
        heap.deallocate(block);
    EXPECT_EQ(heap.pagesFree(), 1000);
}

TEST(LinuxHeapTest, RefusesEmptyAndOversizedRequests)
{
    LinuxHeap heap(16, 10, 1ull << 30, 1ull << 30);
    for (int pages : {0, -1, INT_MIN}) {
        EXPECT_EQ(heap.allocate(pages), nullptr);
        EXPECT_EQ(heap.allocate(pages, 3), nullptr);
        EXPECT_EQ(heap.force_allocate(pages), nullptr);
    }
    EXPECT_EQ(heap.pagesFree(), 10);

    // 2^31 pages of 4 TiB: the byte count overflows 64 bits.
    LinuxHeap wide(UINT_MAX, 1, 1ull << 30, 1ull << 30);
    // UINT_MAX KiB in bytes does not fit an int, so the reported page size is clamped.
    EXPECT_EQ(wide.pageBytes(), INT_MAX);
    EXPECT_EQ(wide.allocate(INT_MAX), nullptr);
    // A refused request takes no pages. Both figures are 0 here, as the budget of 0.75 x 2^30 KiB
    // is smaller than one page.
    EXPECT_EQ(wide.pagesFree(), wide.heapPages());

    LinuxHeap noPages(0, 10, 1ull << 30, 1ull << 30);
    EXPECT_EQ(noPages.heapPages(), 0);
    EXPECT_EQ(noPages.pageBytes(), 0);
    EXPECT_EQ(noPages.allocate(1), nullptr);
}

TEST(LinuxHeapTest, PointersTheHeapDoesNotHoldChangeNothing)
{
    LinuxHeap heap(1, 10, 1ull << 30, 1ull << 30);
    void* block = heap.allocate(3);
    ASSERT_NE(block, nullptr);
    // Keeps the address, because deallocate sets block itself to null.
    void* copy = block;

    int local = 0;
    void* foreign = &local;
    heap.deallocate(foreign);
    EXPECT_EQ(foreign, &local);
    EXPECT_EQ(heap.pagesFree(), 7);

    heap.deallocate(block);
    EXPECT_EQ(block, nullptr);
    heap.deallocate(copy); // already given back: no second free
    // Only a pointer to a block the heap holds is set to null, so copy stays as it was and the
    // count stays at 10.
    EXPECT_NE(copy, nullptr);
    EXPECT_EQ(heap.pagesFree(), 10);
}

// Four threads hold at most 4 x 16 = 64 blocks, half of the 128 allowed, so a null here is a real
// fault. Their pages may exceed the budget of 100, which does not refuse them.
TEST(LinuxHeapTest, ThreadsShareTheTable)
{
    LinuxHeap heap(1, 100, 1ull << 30, 1ull << 30);
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 500; ++round) {
                void* held[16] = {};
                for (void*& block : held) {
                    block = heap.allocate(1 + round % 3);
                    if (block == nullptr)
                        ++faults[t];
                    else
                        std::memset(block, t, 1024);
                }
                for (void*& block : held)
                    heap.deallocate(block);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int fault : faults)
        EXPECT_EQ(fault, 0);
    // The count returns to 100 only if no update was lost between threads.
    EXPECT_EQ(heap.pagesFree(), 100);
}

} // namespace
