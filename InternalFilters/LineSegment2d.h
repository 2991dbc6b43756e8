// A line through two points: its slope form, distances and feet of perpendiculars, and the
// crossing of two segments.
#ifndef INTERNALFILTERS_LINESEGMENT2D_H
#define INTERNALFILTERS_LINESEGMENT2D_H

#include "Vell/Geometry.h"

#include <cstdint>

namespace InternalFilters {

// Assign the two points, then call set(). Distances and feet are those of the infinite line.
class LineSegment2d {
public:
    enum Kind : std::int32_t {
        kVertical = 0,
        kHorizontal = 1,
        kSloped = 2 // y = slope * x + intercept
    };

    LineSegment2d();
    virtual ~LineSegment2d();

    // Derives the kind, slope and intercept from the points.
    void set();

    double perpDist(Vell::Point2d const& p) const;
    Vell::Point2d perpIntercept(Vell::Point2d const& p) const;
    // Where the two lines cross, written to `out` unless they are parallel (or either segment has
    // no length); true when that point lies on both segments.
    bool intersectWith(LineSegment2d const& other, Vell::Point2d& out) const;
    double length() const;

    Kind kind() const { return mKind; }
    double slope() const { return mSlope; }
    double intercept() const { return mIntercept; }

    Vell::Point2d start;
    Vell::Point2d end;

private:
    double mSlope;
    double mIntercept;
    Kind mKind;
};

} // namespace InternalFilters

#endif
