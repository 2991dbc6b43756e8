// A set of points with its convex hull (gift wrapping) and a smallest enclosing rectangle.
#ifndef INTERNALFILTERS_CONVEXHULL_H
#define INTERNALFILTERS_CONVEXHULL_H

#include "InternalFilters/LineSegment2d.h"

#include "Vell/Geometry.h"

#include <vector>

namespace InternalFilters {

// Points compare equal within 1e-10. The hull runs counter-clockwise (y up) from the lowest
// point, the leftmost of equally low ones, and skips points in the middle of its edges; once
// computed it occupies the first entries of the point set (the other points follow). Meant for
// the small point sets of clip shapes: hull and rectangle cost the point count times the hull
// size.
class ConvexHull {
public:
    ConvexHull();
    // The points as given, duplicates kept.
    ConvexHull(int n, Vell::Point2d* points);

    // Appends each point not equal to one already held; a point added makes the hull be
    // computed afresh.
    void appendPoints(int n, Vell::Point2d* points);
    // The four corners corner, corner + v, corner + v + u, corner + u.
    void appendCoords(Vell::Point2d corner, Vell::Vector2d u, Vell::Vector2d v);

    // The hull size: 0 for an empty set, 1 when every point coincides.
    int calculateConvexHull();
    // Copies the first min(hull size, max) hull points; nothing before the hull is computed.
    void getConvexHull(int max, Vell::Point2d* out) const;
    // The rectangle of least area holding the hull, as its corner of least x (then least y) and
    // the sides u (the one of larger x component) and v. Outputs untouched for an empty set.
    void getMinimumEnclosingRectangle(Vell::Point2d& origin, Vell::Vector2d& u, Vell::Vector2d& v);

    // Index of the hull point farthest from the line, the first of equals; 0 for no hull.
    int farthestPointFromLine(LineSegment2d const& line) const;
    // The same among hull points on the side of the line that `side` points to; -1 for none.
    int farthestPointFromLine(LineSegment2d const& line, Vell::Vector2d const& side) const;
    // A pseudo-angle of p1 - p2 in degrees, 0 to 360 counter-clockwise, from slopes alone.
    double theta(Vell::Point2d const& p1, Vell::Point2d const& p2) const;

private:
    std::vector<Vell::Point2d> mPoints;
    int mHullSize;
};

} // namespace InternalFilters

#endif
