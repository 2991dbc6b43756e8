// The rows of a filled integer circle as a midpoint table of half-widths.
#include "VellFilters/CircleImp.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace VellFilters {

namespace {

std::int32_t clampInt(long long v) { return static_cast<std::int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

} // namespace

bool clampRun(long long x, long long length, int& outX, int& outLength)
{
    // From here the run is handled by its inclusive last column. For x = -2147483648 and length
    // 2147483658, last is 9; the count is too long for an int, so x moves to -2147483637 and the
    // run still ends at column 9.
    long long const last = std::min<long long>(x + length - 1, INT_MAX);
    x = std::max<long long>(x, INT_MIN);
    if (length <= 0 || last < x)
        return false;
    // Too long for an int length: keep the part from column 0, where images lie.
    if (last - x + 1 > INT_MAX)
        x = std::max(x, std::min(0LL, last - INT_MAX + 1));
    long long const n = std::min<long long>(last - x + 1, INT_MAX);
    outX = static_cast<int>(x);
    outLength = static_cast<int>(n);
    return true;
}

// Stores one half-width per row from the top down to the centre row, r + 1 entries; span mirrors
// them for the lower half. Radius 3 gives 1, 2, 3, 3, hence rows 3, 5, 7, 7, 7, 5 and 3 pixels
// wide.
CircleImp::CircleImp(Vell::Offset const& centre, int radius)
    : mCentre(centre), mRadius(radius), mTop(static_cast<long long>(centre.y) - radius), mHalfWidths()
{
    if (radius < 0)
        return;
    if (radius > kMaxRadius)
        throw new Vell::VELLException(Vell::AsciiStringBuffer("CircleImp: radius too large"));
    long long const r = radius;
    mHalfWidths.assign(static_cast<std::size_t>(r) + 1, 0);
    long long y = r;
    long long x = 0;
    // At the top of each pass g is 2x + 3 and e is 2(x - y) + 5, the amounts by which d grows when
    // y stays or drops. Changing x or y without updating them breaks the outline.
    long long d = 1 - r;
    long long e = 5 - 2 * r;
    long long g = 3;
    if (r >= 1) {
        for (;;) {
            mHalfWidths[static_cast<std::size_t>(r - x)] = static_cast<int>(y);
            if (d < 0) {
                d += g;
            } else {
                // Row distance y is recorded just before y drops, when x is at its widest for that
                // row.
                mHalfWidths[static_cast<std::size_t>(r - y)] = static_cast<int>(x);
                d += e;
                e += 2;
                --y;
            }
            ++x;
            if (x >= y)
                break;
            e += 2;
            g += 2;
        }
    }
    // Fills the row at which the loop stopped; for radius 0 it sets the single entry to 0, a
    // circle of one pixel.
    mHalfWidths[static_cast<std::size_t>(r - y)] = static_cast<int>(x);
}

Vell::BoundingBox CircleImp::bounds() const
{
    long long const r = mRadius;
    return Vell::BoundingBox(clampInt(mCentre.x - r), clampInt(mCentre.y - r), clampInt(mCentre.x + r),
                             clampInt(mCentre.y + r));
}

bool CircleImp::span(int row, int& x, int& length) const
{
    if (mHalfWidths.empty())
        return false;
    long long const r = mRadius;
    long long const k = static_cast<long long>(row) - mTop;
    if (k < 0 || k > 2 * r)
        return false;
    // For radius 3, row 5 from the top reads entry 1, the mirror of the second row.
    long long const h = mHalfWidths[static_cast<std::size_t>(k <= r ? k : 2 * r - k)];
    return clampRun(mCentre.x - h, 2 * h + 1, x, length);
}

int CircleImp::roundAndClipToInt(double const& v)
{
    // NaN fails both range comparisons below and would reach the cast, where the result is
    // undefined.
    if (std::isnan(v))
        return INT_MIN;
    double const f = std::floor(v + 0.5);
    if (f < -2147483648.0)
        return INT_MIN;
    if (f >= 2147483647.0)
        return INT_MAX;
    return static_cast<int>(f);
}

} // namespace VellFilters
