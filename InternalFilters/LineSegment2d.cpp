// A line through two points: its slope form, distances and feet of perpendiculars, and the
// crossing of two segments.
#include "InternalFilters/LineSegment2d.h"

#include <cmath>

namespace InternalFilters {

namespace {

constexpr double kTolerance = 1e-10;

// Whether p, known to lie on the segment's line, lies between its ends.
bool onSegment(LineSegment2d const& segment, Vell::Point2d const& p)
{
    if (p == segment.start)
        return true;
    Vell::Vector2d const along = segment.end - segment.start;
    Vell::Vector2d const to = p - segment.start;
    return to.isCodirectionalTo(along) && to.length() <= along.length() + kTolerance;
}

} // namespace

LineSegment2d::LineSegment2d() : mSlope(0.0), mIntercept(0.0), mKind(kVertical) {}

LineSegment2d::~LineSegment2d() = default;

void LineSegment2d::set()
{
    double const dx = end.x - start.x;
    double const dy = end.y - start.y;
    if (dx == 0.0) {
        mKind = kVertical;
        mSlope = 0.0;
        mIntercept = 0.0;
    } else if (dy == 0.0) {
        mKind = kHorizontal;
        mSlope = 0.0;
        mIntercept = start.y;
    } else {
        mKind = kSloped;
        mSlope = dy / dx;
        mIntercept = start.y - start.x * mSlope;
    }
}

Vell::Point2d LineSegment2d::perpIntercept(Vell::Point2d const& p) const
{
    switch (mKind) {
    case kVertical:
        return Vell::Point2d(start.x, p.y);
    case kHorizontal:
        return Vell::Point2d(p.x, start.y);
    case kSloped:
        break;
    }
    // The projection onto the direction: the same foot as through slope and intercept, without
    // their cancellation on steep lines.
    double const dx = end.x - start.x;
    double const dy = end.y - start.y;
    double const t = ((p.x - start.x) * dx + (p.y - start.y) * dy) / (dx * dx + dy * dy);
    return Vell::Point2d(start.x + dx * t, start.y + dy * t);
}

double LineSegment2d::perpDist(Vell::Point2d const& p) const
{
    switch (mKind) {
    case kVertical:
        return std::fabs(p.x - start.x);
    case kHorizontal:
        return std::fabs(p.y - start.y);
    case kSloped:
        break;
    }
    Vell::Point2d const foot = perpIntercept(p);
    return std::hypot(foot.x - p.x, foot.y - p.y);
}

bool LineSegment2d::intersectWith(LineSegment2d const& other, Vell::Point2d& out) const
{
    Vell::Vector2d const a = end - start;
    Vell::Vector2d const c = other.end - other.start;
    if (a.length() <= kTolerance || c.length() <= kTolerance || a.isParallelTo(c))
        return false;
    double const t = ((start.x - other.start.x) * a.y - (start.y - other.start.y) * a.x) / (c.x * a.y - c.y * a.x);
    out = other.start + c * t;
    return onSegment(*this, out) && onSegment(other, out);
}

double LineSegment2d::length() const { return std::hypot(end.x - start.x, end.y - start.y); }

} // namespace InternalFilters
