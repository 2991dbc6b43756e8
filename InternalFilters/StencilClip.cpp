// A clip shape given by a stencil image: the runs of pixels that differ from a key value.
#include "InternalFilters/StencilClip.h"

#include "Vell/ImageRep.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace InternalFilters {

using DMA = Vell::DataModelAttributes;

StencilClip::StencilClip(Vell::Image* stencil, Vell::ImagePixel key)
    : mWidth(0), mNumRows(0), mRowCounter(0), mKey(key), mStencil(), mRunPosition(0), mSpanCount(0),
      mPixelBits(-1), mBounds(), mRow(), mRowSource()
{
    if (stencil == nullptr)
        return;
    // The clip keeps its own Image object, so begin and clone do not depend on the caller's
    // pointer staying alive.
    mStencil = std::make_unique<Vell::Image>(*stencil);
    Vell::ImageRep const* body = Vell::Internal::getRep(mStencil.get());
    // Leaves width and row count at 0, so begin opens no source and no span is ever reported.
    if (body == nullptr || body->dataModel() == nullptr)
        return;
    Vell::Size const size = body->size();
    mWidth = std::max(size.width, 0);
    mNumRows = std::max(size.height, 0);
    switch (body->dataModel()->bitsPerPixel()) {
    case DMA::kBits1:
        mPixelBits = 1;
        break;
    case DMA::kBits8:
        mPixelBits = 8;
        break;
    case DMA::kBits16:
        mPixelBits = 16;
        break;
    case DMA::kBits32:
        mPixelBits = 32;
        break;
    // With -1 getNextSpan finds no case for the pixel size and reports no runs.
    default:
        mPixelBits = -1;
        break;
    }
    // The corners are inclusive: a 640 x 480 stencil gives 0, 0 to 639, 479. An empty stencil
    // keeps the default box.
    if (mWidth > 0 && mNumRows > 0)
        mBounds = Vell::BoundingBox(0, 0, mWidth - 1, mNumRows - 1);
    mRow.setSize(Vell::DataModel::bytesPerRow(mWidth, body->dataModel()->bitsPerPixel()));
}

StencilClip::~StencilClip() = default;

// The copy is built afresh from the stencil and key; the reading position is not carried over, so
// it needs its own begin. The caller owns it.
VellFilters::SpanProviderInterface* StencilClip::clone() const { return new StencilClip(mStencil.get(), mKey); }

VellFilters::SpanProviderInterface::Mode StencilClip::mode() { return Intersect; }

// Loads the next row and counts its runs by walking getNextSpan to the end, then rewinds so the
// caller starts at the first run. mRowCounter and mRowSource must already be set for this row,
// because getNextSpan checks both.
void StencilClip::readRow()
{
    // The source may need more bytes per row than the constructor worked out; the buffer only ever
    // grows.
    if (mRow.numBytes() < mRowSource->bytesPerRow())
        mRow.setSize(mRowSource->bytesPerRow());
    mRowSource->getNextRow(mRow);
    mSpanCount = 0;
    mRunPosition = 0;
    int x = 0;
    int length = 0;
    while (getNextSpan(x, length))
        ++mSpanCount;
    mRunPosition = 0;
}

// Needed before spans can be read, and may be called again to start over. It loads row 0 itself,
// so nextRow is for the rows after it.
void StencilClip::begin()
{
    mRowCounter = 0;
    mRunPosition = 0;
    mSpanCount = 0;
    mRowSource.reset();
    Vell::ImageRep const* body = Vell::Internal::getRep(mStencil.get());
    if (body == nullptr || mNumRows <= 0 || mWidth <= 0)
        return;
    mRowSource.reset(body->read(Vell::Size(mWidth, mNumRows), Vell::Offset(0, 0)));
    if (mRowSource != nullptr)
        readRow();
}

void StencilClip::end()
{
    mRowCounter = 0;
    mRowSource.reset();
}

// For three rows, begin gives row 0, two calls return true, and the third returns false. From then
// on mRowCounter also makes getNextSpan return false.
bool StencilClip::nextRow()
{
    ++mRowCounter;
    mRunPosition = 0;
    mSpanCount = 0;
    if (mRowCounter >= mNumRows || mRowSource == nullptr)
        return false;
    readRow();
    return true;
}

int StencilClip::numRows() { return mNumRows; }

int StencilClip::numSpans() { return mSpanCount; }

Vell::BoundingBox const& StencilClip::bounds() const { return mBounds; }

// Resumes where the previous run ended. When no run is left, x is untouched and length is 0.
bool StencilClip::getNextSpan(int& x, int& length)
{
    length = 0;
    if (mRowCounter >= mNumRows || mRowSource == nullptr)
        return false;
    int position = mRunPosition;
    bool found = false;
    switch (mPixelBits) {
    case 1:
        found = getNextRunOne(position, length);
        break;
    case 8:
        found = getNextRunEight(position, length);
        break;
    case 16:
        found = getNextRunSixteen(position, length);
        break;
    case 32:
        found = getNextRunThirtytwo(position, length);
        break;
    default:
        return false;
    }
    // Stored even when nothing was found: the position is then at the row's end, so further calls
    // also return false.
    mRunPosition = position;
    if (!found)
        return false;
    x = position;
    mRunPosition = position + length;
    return true;
}

namespace {

// Skips the key pixels from `position`, then counts the others; false when the row ends first.
template <class Value>
bool nextRun(unsigned char const* row, int width, Value key, int& position, int& length)
{
    // Copied bytewise because a row buffer need not be aligned for Value.
    auto at = [row](int i) {
        Value v;
        std::memcpy(&v, row + static_cast<std::size_t>(i) * sizeof(Value), sizeof(Value));
        return v;
    };
    // With key 0 and the row 0 0 5 5 0 7 0 0, the first call gives position 2, length 2. Resuming
    // at 4 gives position 5, length 1, and resuming at 6 moves position to 8 and returns false.
    int p = position;
    if (p >= width)
        return false;
    while (p < width && at(p) == key)
        ++p;
    position = p;
    if (p >= width)
        return false;
    int n = 0;
    while (p + n < width && at(p + n) != key)
        ++n;
    length = n;
    return true;
}

// Takes the key's leading bytes in memory order, just as nextRun reads pixels, so the two compare
// without any byte swapping.
template <class Value>
Value keyValue(Vell::ImagePixel const& key)
{
    Value v;
    std::memcpy(&v, key.data(), sizeof(Value));
    return v;
}

} // namespace

bool StencilClip::getNextRunEight(int& position, int& length) const
{
    return nextRun<std::uint8_t>(mRow.dataPtr(), mWidth, keyValue<std::uint8_t>(mKey), position, length);
}

bool StencilClip::getNextRunSixteen(int& position, int& length) const
{
    return nextRun<std::uint16_t>(mRow.dataPtr(), mWidth, keyValue<std::uint16_t>(mKey), position, length);
}

bool StencilClip::getNextRunThirtytwo(int& position, int& length) const
{
    return nextRun<std::uint32_t>(mRow.dataPtr(), mWidth, keyValue<std::uint32_t>(mKey), position, length);
}

bool StencilClip::getNextRunOne(int& position, int& length) const
{
    unsigned char const* row = mRow.dataPtr();
    // With key 1 the set bits lie outside, otherwise the clear ones.
    unsigned const outside = mKey.data()[0] == 1 ? 1u : 0u;
    // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 5.
    auto bit = [row](int i) { return (row[i >> 3] >> (7 - (i & 7))) & 1u; };
    int p = position;
    if (p >= mWidth)
        return false;
    while (p < mWidth && bit(p) == outside)
        ++p;
    position = p;
    int n = 0;
    while (p + n < mWidth && bit(p + n) != outside)
        ++n;
    length = n;
    // If only outside pixels remained, position has reached mWidth and n is 0, which ends the row.
    return n > 0;
}

} // namespace InternalFilters
