// A gradient along a line segment: each pixel takes the position of its foot on the segment.
#include "VellFilters/LinearGradient.h"

#include "Vell/ImagePixel.h"

#include <algorithm>
#include <cstring>

namespace VellFilters {

LinearGradient::LinearGradient(Vell::Size const& size, Vell::DataModel const* model, Vell::Offset const& start,
                               Vell::Offset const& end, Gradient::EColorSpace space, int count,
                               Vell::RgbColor const* colours)
    : Gradient(size, model, space, count, colours), mStart(start.x, start.y), mEnd(end.x, end.y), mLength(0.0),
      mRow(0), mAxis(kSloped), mSlope(0.0), mIntercept(0.0)
{
    double const dx = mEnd.x - mStart.x;
    double const dy = mEnd.y - mStart.y;
    // Exact comparisons keep the sloped case free of a zero or infinite slope, which
    // perpendicularIntercept divides by. Two equal points also land here and count as upright.
    if (dx == 0.0) {
        mAxis = kAlongY;
    } else if (dy == 0.0) {
        mAxis = kAlongX;
        mIntercept = mStart.y;
    } else {
        mSlope = dy / dx;
        mIntercept = mStart.y - mStart.x * mSlope;
    }
    mLength = mStart.distance(mEnd);
    // Only upright gradients fill a whole row with one colour, so only they need a copier.
    if (mAxis == kAlongY && isValid())
        mCopier.reset(Vell::PixelCopier::construct(dataModel()->bitsPerPixel(), false, nullptr));
}

LinearGradient::~LinearGradient() = default;

void LinearGradient::perpendicularIntercept(Vell::Point2d const& p, Vell::Point2d& q) const
{
    switch (mAxis) {
    case kAlongX:
        q.set(p.x, mStart.y);
        break;
    case kAlongY:
        q.set(mStart.x, p.y);
        break;
    case kSloped: {
        double const m = mSlope;
        double const b = mIntercept;
        // Sets the segment's line y = m x + b equal to the line of slope -1/m through p and solves
        // for x. For a segment from (0, 0) to (4, 4) and p = (4, 0), this is (-4 + 0) / (-2) = 2,
        // so q is (2, 2), which position turns into 0.5.
        double const x = (p.x * (-1.0 / m) + (b - p.y)) / (-1.0 / m - m);
        q.set(x, m * x + b);
        break;
    }
    }
    // Along x unless the segment is upright.
    double Vell::Point2d::*const along = mStart.x != mEnd.x ? &Vell::Point2d::x : &Vell::Point2d::y;
    // Sorts the ends by coordinate, as the start may lie to the right of or below the end.
    Vell::Point2d const& low = mStart.*along < mEnd.*along ? mStart : mEnd;
    Vell::Point2d const& high = mStart.*along < mEnd.*along ? mEnd : mStart;
    // One coordinate is enough for the test because q already lies on the line; the whole end
    // point is then taken, so position yields 0 or 1 there.
    if (q.*along < low.*along)
        q = low;
    else if (q.*along > high.*along)
        q = high;
}

double LinearGradient::position(Vell::Point2d const& p) const
{
    // Keeps a segment of no length from dividing by zero below.
    if (!(mLength > 0.0))
        return 0.0;
    Vell::Point2d q;
    perpendicularIntercept(p, q);
    return mStart.distance(q) / mLength;
}

void LinearGradient::getNextRow(Vell::DataBuffer& row)
{
    // A refused row returns before mRow advances, so the next accepted one still gets this y.
    if (!rowWanted(row))
        return;
    resetCarries();
    unsigned char* out = row.dataPtr();
    int const w = width();
    double const y = mRow;
    std::size_t const pixelBytes = gray() ? 1 : 4;
    std::size_t const rowBytes = pixelBytes * static_cast<std::size_t>(w);
    // When the colour depends on x alone, the first row is computed and kept, and later rows are
    // copies of it.
    if (mAxis == kAlongX && !mSavedRow.empty()) {
        std::memcpy(out, mSavedRow.data(), rowBytes);
    } else if (mAxis == kAlongY) {
        // The x of 0.0 has no effect: for an upright segment the foot takes only y from the point.
        double const at = position(Vell::Point2d(0.0, y));
        Vell::ImagePixel pixel(gray() ? Vell::DataModelAttributes::kPixelGray : Vell::DataModelAttributes::kPixelRgba);
        if (gray()) {
            pixel.data()[0] = getRgbPixelColor(GradientInterpolator::kGray, at);
        } else {
            Vell::RgbColor colour;
            getPixelColor(at, colour);
            std::memcpy(pixel.data(), colour.bytes(), 4);
        }
        if (mCopier)
            mCopier->draw(out, 0, pixel, w);
    } else {
        for (int x = 0; x < w; ++x) {
            double const at = position(Vell::Point2d(static_cast<double>(x), y));
            if (gray()) {
                out[x] = getRgbPixelColor(GradientInterpolator::kGray, at);
            } else {
                Vell::RgbColor colour;
                getPixelColor(at, colour);
                std::memcpy(out + 4 * static_cast<std::size_t>(x), colour.bytes(), 4);
            }
        }
        if (mAxis == kAlongX)
            mSavedRow.assign(out, out + rowBytes);
    }
    rowDone();
    ++mRow;
}

} // namespace VellFilters
