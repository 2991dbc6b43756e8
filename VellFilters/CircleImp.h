// The rows of a filled integer circle as a midpoint table of half-widths.
#ifndef VELLFILTERS_CIRCLEIMP_H
#define VELLFILTERS_CIRCLEIMP_H

#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"

#include <vector>

namespace VellFilters {

class CircleImp {
public:
    // Radii above this would need a table of more than 64 MB; they throw VELLException*.
    static constexpr int kMaxRadius = 1 << 24;

    // A negative radius gives a circle without rows.
    CircleImp(Vell::Offset const& centre, int radius);

    Vell::BoundingBox bounds() const;
    // The run of the circle on `row`; false for rows outside it.
    bool span(int row, int& x, int& length) const;

    // floor(v + 0.5) clamped to the int range; NaN gives the lowest int.
    static int roundAndClipToInt(double const& v);

private:
    Vell::Offset mCentre;
    int mRadius;
    long long mTop;
    std::vector<int> mHalfWidths;
};

// A run given in 64 bits, cut to what an int column and length can say (a run too long for that
// keeps its part from column 0 on); false when nothing is left.
bool clampRun(long long x, long long length, int& outX, int& outLength);

} // namespace VellFilters

#endif
