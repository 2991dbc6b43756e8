// A piecewise-linear tone curve through up to 32 caller points.
#include "InternalFilters/LinearAdjuster.h"

#include "VellFilters/FilterSupport.h"

#include <algorithm>
#include <cmath>

namespace InternalFilters {

// Holds a copy of the caller's curve points and rebuilds the lookup table from them each time they
// are set; with none set, as here, the table is the identity.
LinearAdjuster::LinearAdjuster() : mCount(0) { setupTable(); }

LinearAdjuster::~LinearAdjuster() = default;

void LinearAdjuster::setPoints(int n, Vell::Point2d const* points)
{
    mCount = points != nullptr ? std::min(std::max(n, 0), kMaxPoints) : 0;
    // Null points force the count to 0, so this copies nothing.
    std::copy(points, points + mCount, mPoints);
    setupTable();
}

void LinearAdjuster::setupTable()
{
    if (mCount <= 0) {
        std::copy(VellFilters::identityTable(), VellFilters::identityTable() + 256, mTable);
        return;
    }
    int const start = std::clamp(mLow, 0, 256);
    int const stop = std::clamp(mHigh, 0, 256);
    std::fill(mTable, mTable + start, 0);

    double originX = mPoints[0].x;
    double originY = mPoints[0].y;
    double slope = 0.5;
    int next = 0;
    for (int i = start; i < stop; ++i) {
        // Points are taken strictly in order, at most one per level, so they need ascending x
        // values that round to distinct levels from start to stop - 1.
        if (next < mCount && i == std::nearbyint(mPoints[next].x)) {
            originX = mPoints[next].x;
            originY = mPoints[next].y;
            // The last point holds its output: there is no point after it to aim at.
            slope = 0.0;
            if (next + 1 < mCount) {
                double const dx = mPoints[next + 1].x - originX;
                slope = dx != 0.0 ? (mPoints[next + 1].y - originY) / dx : 0.0;
            }
            ++next;
        }
        // Between (0, 0) and (100, 200) the slope is 2 and level 30 gives 60; ahead of a first
        // point (50, 100), level 40 gives 100 - 5 = 95.
        mTable[i] = VellFilters::saturatedRint(std::nearbyint(originY + slope * (i - originX)));
    }
    std::fill(mTable + stop, mTable + 256, 255);
}

bool LinearAdjuster::hasAdjustment() const { return levelsAdjusted() || mCount > 0; }

VellFilters::ColorAdjustInterface* LinearAdjuster::clone() const { return new LinearAdjuster(*this); }

} // namespace InternalFilters
