// Rows and columns of a window of a caller's buffer, through the blitter's stitchers.

#include "Vell/StaticImageRowComposer.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/StaticImage.h"
#include "Vell/StringBuffer.h"
#include "Vell/TileRuns.h"

#include <cstddef>

namespace Vell {

namespace {

// Where an orientation starts and how it steps: the line (image row or column) read first, its
// step, the first pixel along a line and the stitcher's progression.
struct Walk {
    int line;
    int step;
    int firstPixel;
    RowStitcher::Progression progression;
};

Walk walkOf(Orientation orientation, BoundingBox const& w)
{
    switch (orientation) {
    case kRowsDownLeftToRight: return {w.minY, 1, w.minX, RowStitcher::kRowForward};
    case kRowsDownRightToLeft: return {w.minY, 1, w.minX, RowStitcher::kRowReversed};
    case kRowsUpLeftToRight: return {w.maxY, -1, w.minX, RowStitcher::kRowForward};
    case kRowsUpRightToLeft: return {w.maxY, -1, w.minX, RowStitcher::kRowReversed};
    case kColumnsRightTopToBottom: return {w.minX, 1, w.minY, RowStitcher::kColumnForward};
    case kColumnsLeftTopToBottom: return {w.maxX, -1, w.minY, RowStitcher::kColumnForward};
    case kColumnsRightBottomToTop: return {w.minX, 1, w.minY, RowStitcher::kColumnReversed};
    case kColumnsLeftBottomToTop: return {w.maxX, -1, w.minY, RowStitcher::kColumnReversed};
    }
    return {0, 0, 0, RowStitcher::kRowForward};
}

} // namespace

StaticImageRowComposer::StaticImageRowComposer(StaticImage const* image, Size const& size, Offset const& offset,
                                               Orientation orientation)
    : mImage(image), mWindow(), mOutputWidth(0), mOutputHeight(0), mRowsToDeliver(0), mBytesPerRow(0), mLine(0),
      mLineStep(0), mFirstPixel(0), mRowStride(0), mStitcher(), mRowsDelivered(0), mPixelCopier(), mColumns(false),
      mColumnReversed(false)
{
    // Leaving here keeps the row count at 0 and the stitcher null, so isValid() is false and
    // getNextRow() does nothing. The null test must come first because the later ones use the
    // image.
    if (image == nullptr || !image->isValid() || orientation < kRowsDownLeftToRight ||
        orientation > kColumnsLeftBottomToTop || size.width <= 0 || size.height <= 0 ||
        !windowInside(image->size(), offset, size))
        return;
    mWindow = BoundingBox(offset.x, offset.y, offset.x + size.width - 1, offset.y + size.height - 1);
    mColumns = exchangesWidthAndHeight(orientation);
    // A window 100 wide and 20 high read by columns becomes 100 output rows of 20 pixels.
    mOutputWidth = mColumns ? size.height : size.width;
    mOutputHeight = mColumns ? size.width : size.height;
    Walk const walk = walkOf(orientation, mWindow);
    mLine = walk.line;
    mLineStep = walk.step;
    mFirstPixel = walk.firstPixel;
    mRowStride = image->bytesPerRow();
    DataModelAttributes::BitsPerPixel const bpp = image->dataModel()->bitsPerPixel();
    mBytesPerRow = DataModel::bytesPerRow(mOutputWidth, bpp);
    mStitcher.reset(newTileStitcher(bpp, walk.progression));
    if (!mStitcher)
        return;
    // Column stitchers step down a buffer by whole pixels (whole bytes at 1 bit).
    int const pixelBytes = DataModel::bitsPerPixel(bpp) / 8;
    // With 4-byte pixels and a stride of 10, the next row starts two and a half pixels further on,
    // which no whole-pixel step reaches. Such columns go through gatherColumn(), which addresses
    // rows in bytes. The test for more than one byte also keeps the zero of 1-bit pixels out of
    // the remainder.
    if (mColumns && pixelBytes > 1 && mRowStride % pixelBytes != 0) {
        mPixelCopier.reset(newPixelCopier(bpp, false, nullptr));
        mColumnReversed = walk.progression == RowStitcher::kColumnReversed;
        if (!mPixelCopier)
            mStitcher.reset();
    }
    // Set last, so a missing stitcher or copier leaves a provider without rows and getNextRow()
    // never reaches a null one.
    if (mStitcher)
        mRowsToDeliver = mOutputHeight;
}

StaticImageRowComposer::~StaticImageRowComposer() = default;

DataModel const* StaticImageRowComposer::dataModel() const
{
    return mImage != nullptr ? mImage->dataModel() : nullptr;
}

bool StaticImageRowComposer::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mOutputWidth;
    return true;
}

void StaticImageRowComposer::getNextRow(DataBuffer& row)
{
    if (mRowsDelivered >= mRowsToDeliver)
        return;
    // Checked before the line or the count moves, so a caller that catches this can ask for the
    // same row again with a larger buffer.
    if (row.numBytes() < mBytesPerRow || row.dataPtr() == nullptr)
        throw new ImageFilterException(AsciiStringBuffer("RowComposer::getNextRow: row buffer too small"),
                                       ImageFilterException::kInvalidInput);
    unsigned char* data = mImage->dataPtr();
    if (!mColumns) {
        mStitcher->setDestination(row.dataPtr(), 0, mOutputWidth);
        mStitcher->setSourceIncrement(mRowStride, 0);
        mStitcher->blit(data + static_cast<std::ptrdiff_t>(mLine) * mRowStride, mFirstPixel, mOutputWidth);
    } else if (mPixelCopier) {
        gatherColumn(row.dataPtr());
    } else {
        mStitcher->setDestination(row.dataPtr(), 0, mOutputWidth);
        // Here the source stays at the buffer's start and the column is passed as the offset,
        // whereas the row case moves the source to the line and passes 0.
        mStitcher->setSourceIncrement(mRowStride, mLine);
        mStitcher->blit(data, mFirstPixel, mOutputWidth);
    }
    ++mRowsDelivered;
    mLine += mLineStep;
}

// mLine is an image column here. For window rows 5 to 8 read in reverse, output pixel 0 comes from
// row 8 and pixel 3 from row 5.
void StaticImageRowComposer::gatherColumn(unsigned char* out)
{
    unsigned char* data = mImage->dataPtr();
    for (int i = 0; i < mOutputWidth; ++i) {
        int const y = mColumnReversed ? mWindow.maxY - i : mWindow.minY + i;
        mPixelCopier->copy(out, i, data + static_cast<std::ptrdiff_t>(y) * mRowStride, mLine, 1);
    }
}

} // namespace Vell
