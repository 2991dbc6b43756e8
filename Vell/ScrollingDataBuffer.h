// A window of the last input rows whose newest slot is the buffer the input writes into.
#ifndef VELL_SCROLLINGDATABUFFER_H
#define VELL_SCROLLINGDATABUFFER_H

#include "Vell/DataBuffer.h"

namespace Vell {

// Row slots in one block; scrolling moves pointers, never pixels, and costs the same for any
// number of rows (the age-ordered pointers slide along an array of twice their count). As a
// DataBuffer it is the newest slot. It cannot be resized or assigned as a buffer: both throw
// VELLException*.
class ScrollingDataBuffer : public DataBuffer {
public:
    ScrollingDataBuffer();
    // Throws VELLException* for bytes or rows below 1.
    ScrollingDataBuffer(int rows, int bytes);
    ~ScrollingDataBuffer() override;

    ScrollingDataBuffer(ScrollingDataBuffer const&) = delete;

    int numBytes() const override { return mSlotBytes; }
    unsigned char* dataPtr() override { return mNewest; }
    unsigned char const* dataPtr() const override { return mNewest; }
    void setSize(int n) override;
    DataBuffer& operator=(DataBuffer const& other) override;

    // Releases the old slots, then makes `rows` slots of `bytes` bytes (contents undefined);
    // nothing for bytes <= 0. Throws VELLException* for rows below 1 with bytes above 0.
    virtual void set(int rows, int bytes);
    // The oldest slot becomes the newest.
    void scroll();

    int rowCount() const { return mRowCount; }
    // Slots from the oldest (0) to the newest (rowCount() - 1).
    unsigned char* const* rows() const { return mRows; }

private:
    void release();

    int mRowCount;
    unsigned char* mBlock;
    // 2 x rows pointers; the window is the rows from mRows on.
    unsigned char** mPointers;
    unsigned char** mRows;
    int mSlotBytes;
    unsigned char* mNewest;
};

} // namespace Vell

#endif
