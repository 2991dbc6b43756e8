// A gradient over a rectangle: position 0 at its centre, 1 on its border and beyond.
#include "VellFilters/RectangularGradient.h"

#include <cstring>

namespace VellFilters {

RectangularGradient::RectangularGradient(Vell::Size const& size, Vell::DataModel const* model,
                                         Vell::Offset const& centre, Vell::Offset const& corner,
                                         Gradient::EColorSpace space, int count, Vell::RgbColor const* colours)
    : Gradient(size, model, space, count, colours), mCentreX(centre.x), mCentreY(centre.y), mLeft(0), mTop(0),
      mRight(0), mBottom(0), mWidth(0), mHeight(0), mFlat(false), mScale(0.0), mRow(0)
{
    std::int64_t const kx = corner.x;
    std::int64_t const ky = corner.y;
    if (mCentreX < kx) {
        mRight = kx;
        mLeft = mCentreX - (kx - mCentreX);
    } else {
        mLeft = kx;
        mRight = 2 * mCentreX - kx;
    }
    if (mCentreY < ky) {
        mBottom = ky;
        mTop = mCentreY - (ky - mCentreY);
    } else {
        mTop = ky;
        mBottom = 2 * mCentreY - ky;
    }
    mWidth = mRight - mLeft;
    mHeight = mBottom - mTop;
    mFlat = mWidth == 0 || mHeight == 0;
    mScale = static_cast<double>(mWidth < mHeight ? mCentreX - mLeft : mCentreY - mTop);
}

RectangularGradient::~RectangularGradient() = default;

void RectangularGradient::getNextRow(Vell::DataBuffer& row)
{
    if (!rowWanted(row))
        return;
    resetCarries();
    std::int64_t const y = mRow;
    std::int64_t const dy = y > mCentreY ? mBottom - y : y - mTop;
    double const fy = mFlat ? 1.0 : static_cast<double>(dy) / mScale;
    double const rowAt = 1.0 - static_cast<double>(static_cast<float>(fy));
    unsigned char rowGray = 0;
    Vell::RgbColor rowColour(0, 0, 0, 255);
    if (gray())
        rowGray = getRgbPixelColor(GradientInterpolator::kGray, rowAt);
    else
        getPixelColor(rowAt, rowColour);

    unsigned char* out = row.dataPtr();
    int const w = width();
    for (int x = 0; x < w; ++x) {
        std::int64_t const dx = x > mCentreX ? mRight - x : x - mLeft;
        bool const own = dx < dy;
        double at = 0.0;
        if (own) {
            float const fx = mFlat ? static_cast<float>(fy) : static_cast<float>(dx) / static_cast<float>(mScale);
            at = 1.0 - static_cast<double>(fx);
        }
        if (gray()) {
            out[x] = own ? getRgbPixelColor(GradientInterpolator::kGray, at) : rowGray;
        } else {
            Vell::RgbColor colour = rowColour;
            if (own)
                getPixelColor(at, colour);
            std::memcpy(out + 4 * static_cast<std::size_t>(x), colour.bytes(), 4);
        }
    }
    rowDone();
    ++mRow;
}

} // namespace VellFilters
