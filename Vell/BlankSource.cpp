// The constant source: one pixel drawn over every row.
#include "Vell/BlankSource.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/StringBuffer.h"

#include <algorithm>

namespace Vell {

// The clamped members are declared before mSize, which is built from them. The model is cloned, so
// the caller's may go after construction.
BlankSource::BlankSource(Size size, ImagePixel pixel, DataModel const& model)
    : mWidth(std::max(size.width, 0)), mRowsRemaining(std::max(size.height, 0)), mBytesPerRow(0),
      mSize(mWidth, mRowsRemaining), mModel(model.clone()),
      mCopier(newPixelCopier(model.bitsPerPixel(), false, nullptr)), mPixel(pixel)
{
    mBytesPerRow = DataModel::bytesPerRow(mWidth, mModel->bitsPerPixel());
}

BlankSource::~BlankSource() = default;

void BlankSource::getNextRow(DataBuffer& row)
{
    // Checked before drawing, since draw is told the pixel count but not the buffer's length. A
    // null buffer throws even for a width of 0.
    if (row.dataPtr() == nullptr || row.numBytes() < mBytesPerRow)
        throw new ImageFilterException(AsciiStringBuffer("BlankSource: the row buffer is shorter than a row"),
                                       ImageFilterException::kInvalidInput);
    mCopier->draw(row.dataPtr(), 0, mPixel, mWidth);
    // Stops at 0, so extra calls never make the count negative.
    if (mRowsRemaining > 0)
        --mRowsRemaining;
}

int BlankSource::rowsRemaining() { return mRowsRemaining; }

// The full size from construction; it does not shrink as rows are drawn.
Size BlankSource::size() const { return mSize; }

DataModel const* BlankSource::dataModel() const { return mModel.get(); }

bool BlankSource::hasSpanInfo() const { return false; }

// Gives the same span at every call and keeps no position, which is why restartSpans has nothing
// to do.
bool BlankSource::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mWidth;
    return true;
}

void BlankSource::restartSpans() {}

int BlankSource::numSpans() { return 1; }

bool BlankSource::isValid() const { return true; }

int BlankSource::bytesPerRow() const { return mBytesPerRow; }

} // namespace Vell
