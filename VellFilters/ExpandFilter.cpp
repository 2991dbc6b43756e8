// A window of any size placed over the input: the input's pixels where it lies over them, a fill
// pixel elsewhere (a border when the offset is negative, a crop when it is positive).
#include "VellFilters/ExpandFilter.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"

#include <algorithm>

namespace VellFilters {

// Splits the output row once, at construction, into a left fill, a copied run and a right fill,
// and reuses that split for the rows that meet the input. getNextRow adds the vertical offset to
// its row number and either draws a full row of fill or pulls one input row and lays down the
// three parts. The input is read forward, so the constructor must first discard the rows above the
// window. mCopier stays null when the input is not taken, and both isValid and getNextRow test it.
ExpandFilter::ExpandFilter(Vell::RowProviderInterface* input, Vell::Offset offset, Vell::Size size,
                           Vell::ImagePixel fill)
    : mOffset(offset), mSize(std::max(size.width, 0), std::max(size.height, 0)), mInputWidth(0), mInputHeight(0),
      mRowsDelivered(0), mHeight(0), mLeftFill(0), mDestination(0), mSource(0), mCopy(0), mRightStart(0),
      mRightFill(0), mFill(fill), mInput(nullptr)
{
    if (input == nullptr || input->dataModel() == nullptr || !connectInput(input))
        return;
    mInput = input;
    init(mSize);
    mHeight = mSize.height;
    Vell::Size const inputSize = input->size();
    mInputWidth = std::max(inputSize.width, 0);
    mInputHeight = std::max(inputSize.height, 0);
    mRow.setSize(inputRowBytes(*input));
    mCopier.reset(Vell::PixelCopier::construct(input->dataModel()->bitsPerPixel(), false, nullptr));

    int const width = mSize.width;
    // The negation below is done in 64 bits because the smallest int has no positive counterpart.
    if (offset.x < 0) {
        // A window starting further left than its own width shows fill only.
        mLeftFill = static_cast<std::int32_t>(std::min<std::int64_t>(-static_cast<std::int64_t>(offset.x), width));
        mDestination = mLeftFill;
        mSource = 0;
    } else {
        mSource = offset.x;
    }
    // An input of width 0 comes here even with a negative offset, so the left fill set above is
    // taken back; the right fill covers the row from column 0.
    if (mSource >= mInputWidth) {
        mCopy = 0;
        mRightStart = 0;
        mRightFill = width;
        mLeftFill = 0;
    } else {
        // For an input 10 wide at offset -3, a window of 20 gets 3 columns of fill, 10 copied and
        // 7 of fill from column 13; a window of 8 gets 3 of fill and 5 copied.
        mCopy = mInputWidth - mSource;
        if (static_cast<std::int64_t>(mLeftFill) + mCopy > width) {
            mCopy = width - mLeftFill;
            mRightStart = width;
            mRightFill = 0;
        } else {
            mRightStart = mLeftFill + mCopy;
            mRightFill = width - mRightStart;
        }
    }
    // Input rows above the window; never more than the input has.
    for (std::int64_t skipped = 0; skipped < std::min<std::int64_t>(offset.y, mInputHeight); ++skipped)
        input->getNextRow(mRow);
}

ExpandFilter::~ExpandFilter() = default;

bool ExpandFilter::isValid() const { return mCopier != nullptr && Vell::ImageFilter::isValid(); }

void ExpandFilter::getNextRow(Vell::DataBuffer& row)
{
    if (!mCopier || mRowsDelivered >= mHeight)
        return;
    checkRowBuffer(row, bytesPerRow());
    unsigned char* out = row.dataPtr();
    std::int64_t const a = static_cast<std::int64_t>(mRowsDelivered) + mOffset.y;
    // With a vertical offset of -2, output rows 0 and 1 give -2 and -1 and are fill, and row 2
    // shows input row 0. Fill rows pull nothing, which keeps the input in step.
    if (a < 0 || a >= mInputHeight) {
        mCopier->draw(out, 0, mFill, mSize.width);
    } else {
        mInput->getNextRow(mRow);
        if (mLeftFill > 0)
            mCopier->draw(out, 0, mFill, mLeftFill);
        if (mCopy > 0)
            mCopier->copy(out, mDestination, mRow.dataPtr(), mSource, mCopy);
        if (mRightFill > 0)
            mCopier->draw(out, mRightStart, mFill, mRightFill);
    }
    ++mRowsDelivered;
}

int ExpandFilter::rowsRemaining() { return mHeight - mRowsDelivered; }

bool ExpandFilter::getNextSpan(int& x, int& length)
{
    // The answer is the same on each call, so a caller must stop by numSpans, not by waiting for
    // false.
    x = 0;
    length = mSize.width;
    return true;
}

int ExpandFilter::numSpans() { return 1; }

} // namespace VellFilters
