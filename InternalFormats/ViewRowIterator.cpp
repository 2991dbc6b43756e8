// The window and output size of an ECW or JPEG 2000 row iterator.
#include "InternalFormats/ViewRowIterator.h"

#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowPadding.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <climits>

namespace InternalFormats {

namespace {

// For a window of 300, a scaled size of 0 becomes 1 and 500 becomes 300. An empty window gives 0
// instead of the minimum of 1, so no row is promised where there is none.
int clampedScale(int scaled, int region)
{
    if (region <= 0)
        return 0;
    return std::min(std::max(scaled, 1), region);
}

} // namespace

ViewRowIterator::ViewRowIterator(int rows, int columns, int bitsUsedPerPixel)
    : mRegion(rows, columns), mCurrentRow(0), mBitsUsed(bitsUsedPerPixel), mScaled(false)
{
}

int ViewRowIterator::rowBytes()
{
    // The product is formed in 64 bits and capped: 600,000,000 colour columns need 2,400,000,000
    // bytes, which an int cannot hold, so INT_MAX is returned.
    long long const bytes = static_cast<long long>(numColumns()) * bytesPerColumn();
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

bool ViewRowIterator::incrementRowPointer()
{
    // The row is not checked against numRows, and the result is true even past the end, so the
    // caller must count the rows.
    ++mCurrentRow;
    return true;
}

int ViewRowIterator::numRows()
{
    return mScaled ? clampedScale(mScaledSize.height, mRegion.numRows()) : mRegion.numRows();
}

int ViewRowIterator::numColumns()
{
    return mScaled ? clampedScale(mScaledSize.width, mRegion.numColumns()) : mRegion.numColumns();
}

void ViewRowIterator::doneReadingRows() {}

void ViewRowIterator::setRegionToExtents() { mRegion.setToExtents(); }

void ViewRowIterator::setStart(int row, int column) { mRegion.setStart(row, column); }

void ViewRowIterator::getStart(int& row, int& column)
{
    row = mRegion.firstRow();
    column = mRegion.firstColumn();
}

void ViewRowIterator::setEnd(int lastRow, int lastColumn) { mRegion.setEnd(lastRow, lastColumn); }

void ViewRowIterator::getEnd(int& lastRow, int& lastColumn)
{
    lastRow = mRegion.lastRow();
    lastColumn = mRegion.lastColumn();
}

void ViewRowIterator::setScaledSize(Vell::Size const& size)
{
    // The size is kept as given and clamped only when numRows or numColumns is asked, so a window
    // changed afterwards still limits it.
    mScaledSize = size;
    mScaled = true;
}

void ViewRowIterator::resetScaleFactor() { mScaled = false; }

void ViewRowIterator::expandRgbToRgba(unsigned char* bytes, int columns)
{
    // All three bytes are read before any is written because source and target overlap: column 1
    // reads bytes 3 to 5 and writes 4 to 7, so storing red first would destroy green. Going
    // backwards, the writes never reach a column still to be read.
    for (int column = columns - 1; column >= 0; --column) {
        unsigned char const red = bytes[3 * column];
        unsigned char const green = bytes[3 * column + 1];
        unsigned char const blue = bytes[3 * column + 2];
        bytes[4 * column] = red;
        bytes[4 * column + 1] = green;
        bytes[4 * column + 2] = blue;
        bytes[4 * column + 3] = 255;
    }
}

void ViewRowIterator::checkRowBuffer(Vell::DataBuffer const* row, char const* operation)
{
    // The needed length follows the current window and scale, so a buffer that was large enough
    // can be refused after either changes.
    if (row == nullptr || row->dataPtr() == nullptr || row->numBytes() < rowBytes())
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(operation),
                                             Vell::FormatCodecException::kInvalidParameter);
}

void ViewRowIterator::padRow(Vell::DataBuffer* row) { Vell::zeroRowPadding(row, rowBytes(), rowBytes()); }

} // namespace InternalFormats
