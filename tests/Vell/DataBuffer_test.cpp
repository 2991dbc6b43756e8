/*
 * Checks that a DataBuffer holds one block of the session's general allocator at a time and gives
 * it back exactly once. The fixture opens a session, installs a counting allocator, and after each
 * test takes it off, ends the session and expects the count to be back at zero. The tests copy,
 * assign, resize and refuse memory, and read the same count midway to see how many blocks are
 * held.
 */
#include "Vell/DataBuffer.h"
#include "Vell/MemoryAllocators.h"
#include "Vell/VELLSession.h"

#include "TestSupport.h"

#include <cstring>
#include <map>
#include <new>

using namespace Vell;

namespace {

// Records every block the session hands to buffers, so tests see each one given back once.
class TrackingAllocator : public MemoryAllocatorInterface {
public:
    void* allocate(unsigned int bytes) override
    {
        if (refuse)
            return nullptr;
        void* block = ::operator new(bytes);
        ++live[block];
        return block;
    }
    void deallocate(void*& block) override
    {
        // A released address stays in the map with count 0, so a second release takes it to -1 and
        // fails here. When operator new hands out the same address again, the count simply returns
        // to 1.
        EXPECT_EQ(--live[block], 0) << "a block given back twice";
        ::operator delete(block);
        block = nullptr;
    }
    unsigned int getAllocationGranularity() const override { return 1; }
    int outstanding() const
    {
        int n = 0;
        for (auto const& [block, count] : live)
            n += count;
        return n;
    }

    std::map<void*, int> live;
    bool refuse = false;
};

class DataBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        newVELLSession(VellTest::pathSpec(dir.file("swap.tmp")), 0);
        VELLSession::current().setGeneralAllocator(&allocator);
    }
    void TearDown() override
    {
        // The allocator comes off while there is still a current session to take it from. The
        // buffers of the test body are gone by now, so the count below should be zero.
        VELLSession::current().setGeneralAllocator(nullptr);
        deleteVELLSession();
        EXPECT_EQ(allocator.outstanding(), 0);
    }

    VellTest::TempDir dir;
    TrackingAllocator allocator;
};

TEST_F(DataBufferTest, CopiesOwnTheirBytes)
{
    DataBuffer a(16);
    std::memset(a.dataPtr(), 7, 16);
    DataBuffer b(a);
    ASSERT_EQ(b.numBytes(), 16);
    EXPECT_NE(b.dataPtr(), a.dataPtr());
    EXPECT_EQ(std::memcmp(a.dataPtr(), b.dataPtr(), 16), 0);

    DataBuffer c(3);
    c = a;
    EXPECT_EQ(c.numBytes(), 16);
    EXPECT_EQ(std::memcmp(a.dataPtr(), c.dataPtr(), 16), 0);

    DataBuffer& self = c;
    unsigned char* before = c.dataPtr();
    c = self;
    EXPECT_EQ(c.dataPtr(), before);
    EXPECT_EQ(c.dataPtr()[15], 7);
    // One block each for a, b and c: the 3-byte block c started with has gone back, and the
    // self-assignment took none.
    EXPECT_EQ(allocator.outstanding(), 3);
}

TEST_F(DataBufferTest, SetSizeSwapsTheBlock)
{
    DataBuffer buffer(100);
    EXPECT_EQ(allocator.outstanding(), 1);
    buffer.setSize(200);
    EXPECT_EQ(buffer.numBytes(), 200);
    EXPECT_EQ(allocator.outstanding(), 1);
    buffer.setSize(0);
    EXPECT_EQ(buffer.numBytes(), 0);
    EXPECT_EQ(buffer.dataPtr(), nullptr);
    EXPECT_EQ(allocator.outstanding(), 0);

    DataBuffer full(8);
    full = DataBuffer(); // an empty buffer assigned: the block goes back
    EXPECT_EQ(full.numBytes(), 0);
    EXPECT_EQ(allocator.outstanding(), 0);
}

TEST_F(DataBufferTest, RefusedMemoryLeavesTheBufferEmpty)
{
    allocator.refuse = true;
    // A refused request returns before it is counted, so TearDown still expects zero.
    EXPECT_THROW(DataBuffer(64), std::bad_alloc);
    DataBuffer buffer;
    EXPECT_THROW(buffer.setSize(64), std::bad_alloc);
    EXPECT_EQ(buffer.numBytes(), 0);
    EXPECT_EQ(buffer.dataPtr(), nullptr);
}

} // namespace
