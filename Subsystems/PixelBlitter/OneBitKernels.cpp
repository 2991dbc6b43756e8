/*
 * Moves 1-bit pixels between rows and columns, forwards or mirrored, by cutting the source into
 * runs of equal bits and writing each run at its place in the destination. Stitchers are set up
 * with setSourceIncrement and setDestination, and keep a destination index that advances from one
 * blit to the next, so successive blits join up. Splitters keep the source row instead and are
 * told the destination position on each copy. The cores hold the logic; the named classes below
 * them fix the progression or the onesOnly flag. The scanner at the end reads runs without writing
 * anything.
 */
#include "Subsystems/PixelBlitter/OneBitKernels.h"

#include "Subsystems/PixelBlitter/OneBit.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"

#include <cstddef>

namespace PixelBlit {

namespace {

// Calls f(value, length) for the runs of count bits of a row from bit `bit` on.
template <class F>
void forEachRun(unsigned char const* row, std::ptrdiff_t bit, int count, F&& f)
{
    // The bit index must not be negative, or the remainder below would give a negative bit
    // position.
    unsigned char const* cursor = row + bit / 8;
    int bitPos = static_cast<int>(bit % 8);
    while (count > 0) {
        int value = 0;
        int const length = OneBit::getRun(cursor, bitPos, value, count);
        f(value, length);
        count -= length;
    }
}

// Calls f(value, length) for the runs of one bit column read down count rows from row `start`.
template <class F>
void forEachColumnRun(unsigned char const* block, std::ptrdiff_t stride, std::ptrdiff_t byteColumn, unsigned char mask,
                      std::ptrdiff_t start, int count, F&& f)
{
    // Needed because the first pixel is read before the loop, and the closing call would otherwise
    // report a run of length 0.
    if (count <= 0)
        return;
    unsigned char const* at = block + start * stride + byteColumn;
    int value = (*at & mask) != 0;
    int length = 0;
    for (int k = 0; k < count; ++k, at += stride) {
        int const bit = (*at & mask) != 0;
        if (bit != value) {
            // Reached only after at least one pixel was counted, since value starts as the first
            // pixel's own bit.
            f(value, length);
            value = bit;
            length = 0;
        }
        ++length;
    }
    // A run is reported when the bit changes, so the last one is still pending here.
    f(value, length);
}

// Sets or clears one bit column over rows first .. first + count - 1 of a block.
void putColumnRun(unsigned char* block, std::ptrdiff_t stride, std::ptrdiff_t byteColumn, unsigned char mask,
                  std::ptrdiff_t first, int value, int count)
{
    // Bytes are changed one bit at a time, because the other seven bits belong to neighbouring
    // columns.
    unsigned char* at = block + first * stride + byteColumn;
    if (value != 0) {
        for (int k = 0; k < count; ++k, at += stride)
            *at = static_cast<unsigned char>(*at | mask);
    } else {
        for (int k = 0; k < count; ++k, at += stride)
            *at = static_cast<unsigned char>(*at & ~mask);
    }
}

// Narrows a position to the int that putRun takes. A negative index in int range stays negative,
// and putRun then writes nothing.
int putStart(std::ptrdiff_t index) { return static_cast<int>(index); }

} // namespace

OneBitRowStitcherCore::OneBitRowStitcherCore(int progression, bool onesOnly)
    : mProgression(progression), mOnesOnly(onesOnly), mDestination(nullptr), mIndex(0), mSourceOffset(0)
{
}

void OneBitRowStitcherCore::setSourceIncrement(int rowBytes, int k)
{
    // Widened before multiplying, so that a large block does not overflow int. The result is the
    // byte offset of row k, which blit adds to its source.
    mSourceOffset = static_cast<std::ptrdiff_t>(rowBytes) * k;
}

void OneBitRowStitcherCore::setDestination(unsigned char* destination, int index, int count)
{
    mDestination = destination;
    mIndex = index;
    // In reverse, mIndex is the last pixel not yet written: index 10 with count 6 starts at 15.
    if (mProgression == kRowReversed)
        mIndex += static_cast<std::ptrdiff_t>(count) - 1;
}

// Must follow setDestination, as mDestination is null until then. Here start is a bit within the
// source row, and mIndex carries over to the next blit.
void OneBitRowStitcherCore::blit(unsigned char* source, int start, int count)
{
    if (count <= 0)
        return;
    unsigned char const* row = source + mSourceOffset;
    if (mProgression == kRowForward) {
        if (mOnesOnly)
            OneBit::transparentCopyRun(row, start, mDestination, putStart(mIndex), count);
        else
            OneBit::copy(mDestination, putStart(mIndex), row, start, count);
        // Advances by the full count even if the transparent copy wrote few bits or none, so the
        // next blit starts right after this window.
        mIndex += count;
    } else if (mProgression == kRowReversed) {
        forEachRun(row, start, count, [this](int value, int length) {
            // Stepping back first leaves the run at mIndex + 1. From 15, a run of 4 moves mIndex
            // to 11 and fills 12 to 15; a following run of 2 moves it to 9 and fills 10 and 11.
            // The bits inside a run are equal, so mirroring needs only the runs to change order.
            mIndex -= length;
            if (!mOnesOnly || value != 0)
                OneBit::putRun(mDestination, value, putStart(mIndex + 1), length);
        });
    }
}

OneBitColumnStitcherCore::OneBitColumnStitcherCore(int progression, bool onesOnly)
    : mProgression(progression), mOnesOnly(onesOnly), mDestination(nullptr), mStride(0), mByteColumn(0),
      mMask(OneBit::sucBits[0]), mIndex(0)
{
}

void OneBitColumnStitcherCore::setSourceIncrement(int rowBytes, int column)
{
    // The stride stays 0 until this call, and blit would then read the same row again and again.
    mStride = rowBytes;
    mByteColumn = column / 8;
    // Column 13 is byte 1 with mask 0x04, bit position 5.
    mMask = OneBit::sucBits[column % 8];
}

void OneBitColumnStitcherCore::setDestination(unsigned char* destination, int index, int count)
{
    mDestination = destination;
    mIndex = index;
    if (mProgression == kColumnReversed)
        mIndex += static_cast<std::ptrdiff_t>(count) - 1;
}

// Here start and count are rows of the source block, and the column's pixels land side by side in
// one destination row. A count of 0 or less ends in forEachColumnRun without moving mIndex.
void OneBitColumnStitcherCore::blit(unsigned char* source, int start, int count)
{
    if (mProgression == kColumnForward) {
        forEachColumnRun(source, mStride, mByteColumn, mMask, start, count, [this](int value, int length) {
            if (!mOnesOnly || value != 0)
                OneBit::putRun(mDestination, value, putStart(mIndex), length);
            // Outside the test above, so that transparent runs leave a gap of their own length.
            mIndex += length;
        });
    } else if (mProgression == kColumnReversed) {
        forEachColumnRun(source, mStride, mByteColumn, mMask, start, count, [this](int value, int length) {
            mIndex -= length;
            if (!mOnesOnly || value != 0)
                OneBit::putRun(mDestination, value, putStart(mIndex + 1), length);
        });
    }
}

OneBitRowSplitterCore::OneBitRowSplitterCore(int progression, bool onesOnly)
    : mProgression(progression), mOnesOnly(onesOnly), mSource(nullptr), mLength(0)
{
}

// The pointer is kept, not the pixels, so the row has to stay valid through the copies that
// follow. The length matters to the mirrored progression, which counts from the row's end.
void OneBitRowSplitterCore::setSourceRow(unsigned char* source, int length)
{
    mSource = source;
    mLength = length;
}

// A row destination is addressed by pointer and index alone, so neither stride nor column is
// needed.
void OneBitRowSplitterCore::setDestinationIncrement(int, int) {}

void OneBitRowSplitterCore::copy(unsigned char* destination, int index, int sourceIndex, int count)
{
    if (count <= 0)
        return;
    if (mProgression == kRowForward) {
        if (mOnesOnly)
            OneBit::transparentCopyRun(mSource, sourceIndex, destination, index, count);
        else
            OneBit::copy(destination, index, mSource, sourceIndex, count);
        return;
    }
    // The mirrored window, read left to right and put from its right end leftwards.
    std::ptrdiff_t at = static_cast<std::ptrdiff_t>(index) + count;
    // With mLength 20, sourceIndex 4 and count 6, source bits 10 to 15 are read. Bit 15 lands at
    // index and bit 10 at index + 5.
    forEachRun(mSource, static_cast<std::ptrdiff_t>(mLength) - sourceIndex - count, count, [&](int value, int length) {
        // Unlike the stitcher's mIndex, at is one past the last unwritten pixel, so after the step
        // it is the run's first bit.
        at -= length;
        if (!mOnesOnly || value != 0)
            OneBit::putRun(destination, value, putStart(at), length);
    });
}

OneBitColumnSplitterCore::OneBitColumnSplitterCore(int progression, bool onesOnly)
    : mProgression(progression), mOnesOnly(onesOnly), mSource(nullptr), mLength(0), mByteColumn(0),
      mMask(OneBit::sucBits[0]), mStride(0)
{
}

void OneBitColumnSplitterCore::setSourceRow(unsigned char* source, int length)
{
    mSource = source;
    mLength = length;
}

void OneBitColumnSplitterCore::setDestinationIncrement(int width, int column)
{
    // The width is in pixels and is rounded up to whole bytes: 17 pixels give (17 + 7) / 8 = 3
    // bytes per row.
    mStride = (static_cast<std::ptrdiff_t>(width) + 7) / 8;
    mByteColumn = column / 8;
    mMask = OneBit::sucBits[column % 8];
}

// Spreads one source row down a destination column, with index as the first row. Runs are found
// quickly in the packed source, but each destination pixel still costs one byte update.
void OneBitColumnSplitterCore::copy(unsigned char* destination, int index, int sourceIndex, int count)
{
    if (count <= 0)
        return;
    if (mProgression == kColumnForward) {
        std::ptrdiff_t row = index;
        forEachRun(mSource, sourceIndex, count, [&](int value, int length) {
            if (!mOnesOnly || value != 0)
                putColumnRun(destination, mStride, mByteColumn, mMask, row, value, length);
            row += length;
        });
        return;
    }
    // Starts one past the window's last row. The source is read left to right and the rows are
    // filled from the bottom up, which yields the mirror image.
    std::ptrdiff_t row = static_cast<std::ptrdiff_t>(index) + count;
    forEachRun(mSource, static_cast<std::ptrdiff_t>(mLength) - sourceIndex - count, count, [&](int value, int length) {
        row -= length;
        if (!mOnesOnly || value != 0)
            putColumnRun(destination, mStride, mByteColumn, mMask, row, value, length);
    });
}

} // namespace PixelBlit

using PixelBlit::OneBitColumnSplitterCore;
using PixelBlit::OneBitColumnStitcherCore;
using PixelBlit::OneBitRowSplitterCore;
using PixelBlit::OneBitRowStitcherCore;

// Passing false for onesOnly makes 0 bits overwrite the destination as well.
OneBitLeftRightRowStitcher::OneBitLeftRightRowStitcher() : OneBitRowStitcherCore(Vell::RowStitcher::kRowForward, false)
{
}
OneBitLeftRightRowStitcher::~OneBitLeftRightRowStitcher() = default;

OneBitRightLeftRowStitcher::OneBitRightLeftRowStitcher() : OneBitRowStitcherCore(Vell::RowStitcher::kRowReversed, false)
{
}
OneBitRightLeftRowStitcher::~OneBitRightLeftRowStitcher() = default;

// Passing true for onesOnly leaves the destination untouched under 0 bits, so no key argument is
// needed.
OneBitTransparentRowRowStitcher::OneBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression)
    : OneBitRowStitcherCore(progression, true)
{
}
OneBitTransparentRowRowStitcher::~OneBitTransparentRowRowStitcher() = default;

OneBitColumnRowStitcher::OneBitColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : OneBitColumnStitcherCore(progression, false)
{
}
OneBitColumnRowStitcher::~OneBitColumnRowStitcher() = default;

OneBitTransparentColumnRowStitcher::OneBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : OneBitColumnStitcherCore(progression, true)
{
}
OneBitTransparentColumnRowStitcher::~OneBitTransparentColumnRowStitcher() = default;

OneBitRowSplitter::OneBitRowSplitter(Vell::RowSplitter::Progression progression)
    : OneBitRowSplitterCore(progression, false)
{
}
OneBitRowSplitter::~OneBitRowSplitter() = default;

OneBitTransparentRowSplitter::OneBitTransparentRowSplitter(Vell::RowSplitter::Progression progression)
    : OneBitRowSplitterCore(progression, true)
{
}
OneBitTransparentRowSplitter::~OneBitTransparentRowSplitter() = default;

OneBitColumnRowSplitter::OneBitColumnRowSplitter(Vell::RowSplitter::Progression progression)
    : OneBitColumnSplitterCore(progression, false)
{
}
OneBitColumnRowSplitter::~OneBitColumnRowSplitter() = default;

OneBitTransparentColumnRowSplitter::OneBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression)
    : OneBitColumnSplitterCore(progression, true)
{
}
OneBitTransparentColumnRowSplitter::~OneBitTransparentColumnRowSplitter() = default;

OneBitPixelCopier::OneBitPixelCopier() = default;
OneBitPixelCopier::~OneBitPixelCopier() = default;

void OneBitPixelCopier::copy(unsigned char* destination, int destinationIndex, unsigned char* source, int sourceIndex,
                             int count)
{
    OneBit::copy(destination, destinationIndex, source, sourceIndex, count);
}

void OneBitPixelCopier::draw(unsigned char* destination, int index, Vell::ImagePixel pixel, int count)
{
    OneBit::putRun(destination, pixel.data()[0], index, count);
}

OneBitTransparentPixelCopier::OneBitTransparentPixelCopier() = default;
OneBitTransparentPixelCopier::~OneBitTransparentPixelCopier() = default;

void OneBitTransparentPixelCopier::copy(unsigned char* destination, int destinationIndex, unsigned char* source,
                                        int sourceIndex, int count)
{
    if (count <= 0)
        return;
    if (destinationIndex % 8 == 0 && sourceIndex % 8 == 0) {
        // Byte-aligned: OR whole bytes, then the last bits run by run.
        unsigned char* d = destination + destinationIndex / 8;
        unsigned char const* s = source + sourceIndex / 8;
        int const bytes = count / 8;
        // OR gives the same result as writing only the runs of 1 bits, eight pixels at a time.
        for (int i = 0; i < bytes; ++i)
            d[i] = static_cast<unsigned char>(d[i] | s[i]);
        int const done = bytes * 8;
        // When count is a multiple of 8 nothing is left, and the call returns at once.
        OneBit::transparentCopyRun(source, sourceIndex + done, destination, destinationIndex + done, count - done);
        return;
    }
    OneBit::transparentCopyRun(source, sourceIndex, destination, destinationIndex, count);
}

OneBitColumnPixelCopier::OneBitColumnPixelCopier(Vell::RowStitcher::Progression progression)
    : mByteColumn(0), mMask(OneBit::sucBits[0]), mStride(0), mProgression(progression)
{
}
OneBitColumnPixelCopier::~OneBitColumnPixelCopier() = default;

void OneBitColumnPixelCopier::setDestinationIncrement(int strideBytes, int column)
{
    // Taken as bytes, unlike OneBitColumnSplitterCore, which derives its stride from a width in
    // pixels.
    mStride = strideBytes;
    mByteColumn = column / 8;
    mMask = OneBit::sucBits[column % 8];
}

// The mirror is taken within the window sourceIndex to sourceIndex + count - 1, so no row length
// is needed. Reversed with row 2 and count 5, at starts at 7; a first run of 3 fills rows 4 to 6
// and a run of 2 fills rows 2 and 3.
void OneBitColumnPixelCopier::copy(unsigned char* destination, int row, unsigned char* source, int sourceIndex,
                                   int count)
{
    if (count <= 0)
        return;
    bool const forward = mProgression == Vell::RowStitcher::kColumnForward;
    // Reversed, the window is read left to right and written from its last row upwards.
    std::ptrdiff_t at = forward ? row : static_cast<std::ptrdiff_t>(row) + count;
    PixelBlit::forEachRun(source, sourceIndex, count, [&](int value, int length) {
        // The step comes before the write in reverse and after it going forward, so that at is the
        // run's top row in both cases.
        if (!forward)
            at -= length;
        PixelBlit::putColumnRun(destination, mStride, mByteColumn, mMask, at, value, length);
        if (forward)
            at += length;
    });
}

// With mBitsLeft at 0, getRun does not touch the null cursor before setRow is called.
OneBitScanner::OneBitScanner(int width)
    : mWidth(width), mCursor(nullptr), mEnd(0), mBitPos(0), mBitsLeft(0), mRunStart(0), mRunValue(0)
{
}
OneBitScanner::~OneBitScanner() = default;

// Rewinds to pixel 0. It has to be called again to look at an x before the current run, as the
// cursor moves only forwards.
void OneBitScanner::setRow(unsigned char const* row)
{
    mCursor = row;
    mBitPos = 0;
    mBitsLeft = mWidth > 0 ? mWidth : 0;
    mEnd = 0;
    mRunStart = 0;
    mRunValue = 0;
}

int OneBitScanner::getRun(int x, int& value)
{
    // Skips runs until one ends beyond x. For a 12-pixel row 111100001111, x = 5 passes the run 0
    // to 3, stops with mRunStart 4 and mEnd 8, and returns 3.
    while (mEnd <= x && mBitsLeft > 0) {
        int bit = 0;
        int const length = OneBit::getRun(mCursor, mBitPos, bit, mBitsLeft);
        mRunStart = mEnd;
        mEnd += length;
        mBitsLeft -= length;
        mRunValue = bit;
    }
    if (x < mRunStart)
        return 0;
    // Past the row's end the loop has nothing left to read, so value is the last run's bit and the
    // result is 0 or negative.
    value = mRunValue;
    return mEnd - x;
}

extern "C" {

// Both rows start at bit 0, so whole bytes are moved as a block and at most 7 bits go by runs.
void pixelCopy1(unsigned char* destination, unsigned char const* source, int count)
{
    OneBit::copy(destination, 0, source, 0, count);
}

// Any non-zero value sets the bits, and bits beyond count in the last byte are kept.
void pixelDraw1(unsigned char* destination, unsigned char value, int count)
{
    OneBit::putRun(destination, value, 0, count);
}

} // extern "C"
