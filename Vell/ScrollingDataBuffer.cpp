// The scrolling window of rows of the vertical shears.
#include "Vell/ScrollingDataBuffer.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <cstddef>
#include <cstring>

namespace Vell {

namespace {

// Keeps a fixed number of row slots in one block and an age-ordered window of pointers to them.
// set allocates both, and scroll turns the oldest slot into the newest, which is the one seen
// through the DataBuffer interface. Operations that would break this layout are refused with an
// exception.
[[noreturn]] void refuseScroll(char const* text) { throw new VELLException(AsciiStringBuffer(text)); }

} // namespace

ScrollingDataBuffer::ScrollingDataBuffer()
    : mRowCount(0), mBlock(nullptr), mPointers(nullptr), mRows(nullptr), mSlotBytes(0), mNewest(nullptr)
{
}

// Delegating first makes the object complete, so the destructor still runs if the body throws.
ScrollingDataBuffer::ScrollingDataBuffer(int rows, int bytes) : ScrollingDataBuffer()
{
    if (rows < 1 || bytes < 1)
        refuseScroll("ScrollingDataBuffer: a window needs rows and bytes");
    set(rows, bytes);
}

ScrollingDataBuffer::~ScrollingDataBuffer() { release(); }

// Nulling the pointers lets release run again and makes scroll do nothing until the next set.
void ScrollingDataBuffer::release()
{
    delete[] mBlock;
    delete[] mPointers;
    mBlock = nullptr;
    mPointers = nullptr;
    mRows = nullptr;
    mSlotBytes = 0;
    mNewest = nullptr;
}

void ScrollingDataBuffer::setSize(int) { refuseScroll("ScrollingDataBuffer: a window is sized by set"); }

DataBuffer& ScrollingDataBuffer::operator=(DataBuffer const&)
{
    refuseScroll("ScrollingDataBuffer: a window cannot be assigned");
}

void ScrollingDataBuffer::set(int rows, int bytes)
{
    release();
    if (bytes <= 0)
        return;
    if (rows < 1)
        refuseScroll("ScrollingDataBuffer: a window needs rows");
    mRowCount = rows;
    mBlock = new unsigned char[static_cast<std::size_t>(rows) * static_cast<std::size_t>(bytes)];
    mPointers = new unsigned char*[2 * static_cast<std::size_t>(rows)];
    mRows = mPointers;
    for (int i = 0; i < rows; ++i)
        mRows[i] = mBlock + static_cast<std::size_t>(i) * static_cast<std::size_t>(bytes);
    mSlotBytes = bytes;
    mNewest = mRows[rows - 1];
}

void ScrollingDataBuffer::scroll()
{
    if (mRows == nullptr)
        return;
    // With slots A B C, three scrolls leave A B C in entries 3 to 5 of the six; they are then
    // copied to entries 0 to 2, which never overlap the source.
    unsigned char* oldest = mRows[0];
    ++mRows;
    mRows[mRowCount - 1] = oldest;
    // Once the window reaches the end of the array it moves back to the start, every rows scrolls.
    if (mRows == mPointers + mRowCount) {
        std::memcpy(mPointers, mRows, static_cast<std::size_t>(mRowCount) * sizeof *mRows);
        mRows = mPointers;
    }
    mNewest = oldest;
}

} // namespace Vell
