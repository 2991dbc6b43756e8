// The alignment box: the column plan of the window and the rows of fill and input.
#include "Vell/AlignToBox.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"
#include "Vell/StringBuffer.h"

#include <algorithm>

namespace Vell {

// Plans the columns once, so getNextRow only applies the same left fill, copy and right fill to
// each row. An early return leaves mInput null, which getNextRow and rowsRemaining take as no
// rows.
AlignToBox::AlignToBox(RowProviderInterface* input, Offset const& offset, Size const& box, ImagePixel fill)
    : mOffset(offset), mBox(std::max(box.width, 0), std::max(box.height, 0)), mInputWidth(0), mInputHeight(0),
      mRowsProduced(0), mBoxHeight(0), mLeftFill(0), mDestinationStart(0), mSourceStart(0), mCopyLength(0),
      mRightStart(0), mRightFill(0), mFill(fill), mInput(nullptr)
{
    if (input == nullptr || input->dataModel() == nullptr)
        return;
    bool connected = false;
    if (fill.pixelType() == DataModelAttributes::kPixelRgba &&
        input->dataModel()->pixelType() == DataModelAttributes::kPixelPaletteIndex)
        connected = connectInput(input, RgbModel(32));
    else
        connected = connectInput(input);
    if (!connected)
        throw new ImageFilterException(AsciiStringBuffer("No valid inputs"), ImageFilterException::kNoValidInputs);
    mInput = input;
    Size const inputSize = input->size();
    mInputWidth = std::max(inputSize.width, 0);
    mInputHeight = std::max(inputSize.height, 0);
    mBoxHeight = mBox.height;
    init(mBox);
    // Sized before the loop below, because the dropped rows are read into it as well.
    mRow.setSize(input->bytesPerRow());

    // Never more than the input has: rows past its end do not exist to be dropped.
    long long const drop = std::min<long long>(std::max(offset.y, 0), mInputHeight);
    for (long long i = 0; i < drop; ++i)
        input->getNextRow(mRow);

    // Made after the input is connected, since the pixel size must be that of the rows as they
    // will arrive.
    mCopier.reset(newPixelCopier(input->dataModel()->bitsPerPixel(), false, nullptr));

    // 64-bit: -offset.x of INT_MIN, and sums near the int range, stay exact.
    long long const boxWidth = mBox.width;
    long long leftFill = 0;
    long long sourceStart = 0;
    if (offset.x < 0)
        leftFill = std::min(-static_cast<long long>(offset.x), boxWidth);
    else
        sourceStart = offset.x;
    long long copyLength = 0;
    long long rightStart = 0;
    long long rightFill = boxWidth;
    // With 10 input columns and offset.x -3, a box 20 wide gets 3 fill, 10 copied and 7 fill from
    // column 13; a box 8 wide gets 3 fill and 5 copied. An offset at or past the input's width
    // skips this and leaves the whole row as right fill.
    if (sourceStart < mInputWidth) {
        copyLength = mInputWidth - sourceStart;
        if (leftFill + copyLength > boxWidth) {
            copyLength = boxWidth - leftFill;
            rightFill = 0;
        } else {
            rightStart = leftFill + copyLength;
            rightFill = boxWidth - rightStart;
        }
    }
    mLeftFill = static_cast<int>(leftFill);
    mDestinationStart = static_cast<int>(leftFill);
    mSourceStart = static_cast<int>(sourceStart);
    mCopyLength = static_cast<int>(copyLength);
    mRightStart = static_cast<int>(rightStart);
    mRightFill = static_cast<int>(rightFill);
}

AlignToBox::~AlignToBox() = default;

void AlignToBox::getNextRow(DataBuffer& row)
{
    if (mInput == nullptr || mRowsProduced >= mBoxHeight)
        return;
    int const rowBytes = bytesPerRow();
    // Checked before the row is counted, so a call that throws here consumes neither a box row nor
    // an input row.
    if (row.dataPtr() == nullptr || row.numBytes() < rowBytes)
        throw new ImageFilterException(AsciiStringBuffer("AlignToBox: the row buffer is shorter than a row"),
                                       ImageFilterException::kInvalidInput);
    // Box row to input row: with offset.y -2 the first two rows are fill and the third reads input
    // row 0; with offset.y 3 the first is input row 3, the constructor having dropped rows 0 to 2.
    long long const inputRow = static_cast<long long>(mRowsProduced) + mOffset.y;
    ++mRowsProduced;
    unsigned char* out = row.dataPtr();
    if (inputRow < 0 || inputRow >= mInputHeight) {
        mCopier->draw(out, 0, mFill, mBox.width);
        return;
    }
    // A window that starts at the input's first column reads straight into the caller's row.
    if (mLeftFill == 0 && mSourceStart == 0 && row.numBytes() >= mRow.numBytes()) {
        mInput->getNextRow(row);
    } else {
        mInput->getNextRow(mRow);
        if (mLeftFill > 0)
            mCopier->draw(out, 0, mFill, mLeftFill);
        if (mCopyLength > 0)
            mCopier->copy(out, mDestinationStart, mRow.dataPtr(), mSourceStart, mCopyLength);
    }
    // Drawn last, so that it overwrites whatever a direct read left beyond the input's columns.
    if (mRightFill > 0)
        mCopier->draw(out, mRightStart, mFill, mRightFill);
}

// Never negative, as getNextRow stops counting at the box height.
int AlignToBox::rowsRemaining() { return mInput == nullptr ? 0 : mBoxHeight - mRowsProduced; }

bool AlignToBox::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mBox.width;
    return true;
}

int AlignToBox::numSpans() { return 1; }

} // namespace Vell
