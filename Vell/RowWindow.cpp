// The lazy row window: rows above it dropped on the first read, each row cut to its columns.
#include "Vell/RowWindow.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/StringBuffer.h"

#include <algorithm>

namespace Vell {

// mInput owns the input before the body runs, so an exception thrown here deletes it.
RowWindow::RowWindow(RowProviderInterface* input, Offset const& at, Size const& size)
    : mInput(input), mAt(), mSize(), mRowsDelivered(0), mStarted(false)
{
    Size const whole = input->size();
    mAt = Offset(std::min(std::max(at.x, 0), std::max(whole.width, 0)),
                 std::min(std::max(at.y, 0), std::max(whole.height, 0)));
    // The size is cut to what lies beyond the start: 20 columns from column 90 of a 100-column
    // input leave 10.
    mSize = Size(static_cast<int>(std::min<long long>(std::max(size.width, 0), whole.width - mAt.x)),
                 static_cast<int>(std::min<long long>(std::max(size.height, 0), whole.height - mAt.y)));
    mCopier.reset(newPixelCopier(input->dataModel()->bitsPerPixel(), false, nullptr));
}

RowWindow::~RowWindow() = default;

RowProviderInterface* RowWindow::release()
{
    mSize = Size();
    return mInput.release();
}

void RowWindow::getNextRow(DataBuffer& row)
{
    if (mInput == nullptr || mRowsDelivered >= mSize.height)
        return;
    // Checked before the first read and the row count, so a refused buffer leaves the input and
    // the window's position as they were.
    if (row.dataPtr() == nullptr || row.numBytes() < bytesPerRow())
        throw new ImageFilterException(AsciiStringBuffer("RowWindow: the row buffer is shorter than a row"),
                                       ImageFilterException::kInvalidInput);
    if (!mStarted) {
        mStarted = true;
        mRow.setSize(mInput->bytesPerRow());
        // Providers deliver strictly top to bottom, so the rows above the window have to be read
        // to be passed over.
        for (int i = 0; i < mAt.y; ++i)
            mInput->getNextRow(mRow);
    }
    ++mRowsDelivered;
    // A window from the input's first column reads straight into the caller's row.
    if (mAt.x == 0 && row.numBytes() >= mRow.numBytes()) {
        // The input writes a row of its own length, so a buffer with room for just a narrower
        // window's row goes through mRow instead.
        mInput->getNextRow(row);
        return;
    }
    mInput->getNextRow(mRow);
    // Moves pixel mAt.x of the input row to pixel 0 of the caller's row.
    mCopier->copy(row.dataPtr(), 0, mRow.dataPtr(), mAt.x, mSize.width);
}

int RowWindow::rowsRemaining() { return mSize.height - mRowsDelivered; }

Size RowWindow::size() const { return mSize; }

DataModel const* RowWindow::dataModel() const { return mInput != nullptr ? mInput->dataModel() : nullptr; }

bool RowWindow::hasSpanInfo() const { return false; }

// Reports the whole row on each call and never answers false, so a caller has to count spans with
// numSpans() rather than loop until false.
bool RowWindow::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mSize.width;
    return true;
}

void RowWindow::restartSpans() {}

int RowWindow::numSpans() { return 1; }

// Computed from the window's width, so it can be less than the input's row length that mRow is
// sized for.
int RowWindow::bytesPerRow() const
{
    return mInput != nullptr ? DataModel::bytesPerRow(mSize.width, mInput->dataModel()->bitsPerPixel()) : 0;
}

bool RowWindow::isValid() const { return mInput != nullptr && mInput->isValid(); }

} // namespace Vell
