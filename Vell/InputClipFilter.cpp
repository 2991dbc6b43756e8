#include "Vell/InputClipFilter.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/DataModel.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <cstring>

namespace Vell {

namespace {

// Inclusive corners to a count that fits the row and column fields: never negative.
std::int32_t extent(std::int32_t first, std::int32_t last)
{
    std::int64_t const count = static_cast<std::int64_t>(last) - first + 1;
    if (count <= 0)
        return 0;
    return count > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(count);
}

std::int32_t difference(std::int32_t later, std::int32_t earlier)
{
    std::int64_t const d = static_cast<std::int64_t>(later) - earlier;
    return d > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(d);
}

[[noreturn]] void failClip(char const* text, ImageFilterException::ExceptionType type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), type);
}

} // namespace

InputClipFilter::InputClipFilter(BoundingBox const& bounds, RowProviderInterface* rows, BoundingBox& box)
    : mRow(), mCopier(), mRowsDelivered(0), mHeight(0), mSkip(0), mWidth(0), mValid(true), mCopyPixels(0),
      mInputRowBytes(0)
{
    BoundingBox const placed = box;
    if (bounds.intersects(placed)) {
        bool const inside = placed.minX >= bounds.minX && placed.maxX <= bounds.maxX && placed.minY >= bounds.minY &&
                            placed.maxY <= bounds.maxY;
        if (!inside)
            placed.getIntersection(bounds, box);
        mWidth = extent(box.minX, box.maxX);
        mHeight = extent(box.minY, box.maxY);
    } else {
        mValid = false;
        mWidth = extent(placed.minX, placed.maxX);
        mHeight = extent(placed.minY, placed.maxY);
    }
    // What the clip cut off on the left and at the top (0 when the boxes do not meet).
    mSkip = mValid ? difference(box.minX, placed.minX) : 0;
    std::int32_t const dropRows = mValid ? difference(box.minY, placed.minY) : 0;

    // With no input, init reports it; nothing was handed over to leak.
    connectInput(rows);
    init(Size(mWidth, mHeight));

    RowProviderInterface* source = input(0);
    DataModel const* model = source->dataModel();
    mCopier.reset(newPixelCopier(model->bitsPerPixel(), false, nullptr));
    if (!mCopier)
        failClip("InputClipFilter", ImageFilterException::kInvalidInput);
    Size const sourceSize = source->size();
    int const sourceWidth = std::max(sourceSize.width, 0);
    mInputRowBytes = std::max(source->bytesPerRow(), DataModel::bytesPerRow(sourceWidth, model->bitsPerPixel()));
    mRow.setSize(mInputRowBytes);
    // A box wider than the provider it describes must not lead the copy off the input row.
    mCopyPixels = std::max(0, std::min(mWidth, sourceWidth - mSkip));

    // Rows above the target: read and dropped, never more than the input has.
    int const drop = std::min(dropRows, std::max(source->rowsRemaining(), 0));
    for (int i = 0; i < drop; ++i)
        source->getNextRow(mRow);
}

InputClipFilter::~InputClipFilter() = default;

bool InputClipFilter::contained(Size const& image, Size const& provider, Offset const& at)
{
    std::int64_t const right = static_cast<std::int64_t>(at.x) + provider.width - 1;
    std::int64_t const bottom = static_cast<std::int64_t>(at.y) + provider.height - 1;
    auto insideX = [&](std::int64_t x) { return x >= 0 && x <= static_cast<std::int64_t>(image.width) - 1; };
    auto insideY = [&](std::int64_t y) { return y >= 0 && y <= static_cast<std::int64_t>(image.height) - 1; };
    return insideX(at.x) && insideY(at.y) && insideX(right) && insideY(bottom);
}

void InputClipFilter::getNextRow(DataBuffer& row)
{
    int const outBytes = bytesPerRow();
    if (row.numBytes() < outBytes || (outBytes > 0 && row.dataPtr() == nullptr))
        failClip("ImageFilter::getNextRow: row buffer too small", ImageFilterException::kInvalidInput);
    if (!mValid || mRowsDelivered >= mHeight) {
        // Past the last row, or nothing visible: the input is not read beyond what is shown.
        if (outBytes > 0)
            std::memset(row.dataPtr(), 0, static_cast<std::size_t>(outBytes));
        return;
    }
    ++mRowsDelivered;
    RowProviderInterface* source = input(0);
    if (mSkip == 0 && row.numBytes() >= mInputRowBytes) {
        // The visible pixels already start at pixel 0 of the input row.
        source->getNextRow(row);
        return;
    }
    source->getNextRow(mRow);
    mCopier->copy(row.dataPtr(), 0, mRow.dataPtr(), mSkip, mCopyPixels);
}

int InputClipFilter::rowsRemaining() { return mValid ? mHeight - mRowsDelivered : 0; }

bool InputClipFilter::isValid() const { return mValid; }

} // namespace Vell
