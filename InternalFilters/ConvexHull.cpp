// A set of points with its convex hull (gift wrapping) and a smallest enclosing rectangle.
#include "InternalFilters/ConvexHull.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace InternalFilters {

namespace {

// Builds a convex hull by gift wrapping and fits a least-area rectangle by trying the hull's
// edges. Points collect in mPoints, and calculateConvexHull reorders them so that the hull fills
// the first mHullSize entries; a nonzero mHullSize means the hull is current, and adding a point
// resets it. The const hull queries read only those entries and find nothing until
// calculateConvexHull has run, while getMinimumEnclosingRectangle runs it itself.
double cross(Vell::Vector2d const& a, Vell::Vector2d const& b) { return a.x * b.y - a.y * b.x; }
double dot(Vell::Vector2d const& a, Vell::Vector2d const& b) { return a.x * b.x + a.y * b.y; }
double distance(Vell::Point2d const& a, Vell::Point2d const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Whether b lies on the ray of a: a tie of angles that the longer vector wins. Angles computed
// for collinear vectors of different lengths may differ in their last bits.
bool sameRay(Vell::Vector2d const& a, Vell::Vector2d const& b)
{
    // The positive dot product rules out opposite directions, whose cross product is also near
    // zero. Scaling by both lengths makes the limit one on the sine of the angle, whatever the
    // distance between the points.
    return dot(a, b) > 0.0 && std::fabs(cross(a, b)) <= 1e-12 * a.length() * b.length();
}

LineSegment2d lineThrough(Vell::Point2d const& from, Vell::Point2d const& to)
{
    LineSegment2d line;
    line.start = from;
    line.end = to;
    line.set();
    return line;
}

} // namespace

ConvexHull::ConvexHull() : mHullSize(0) {}

ConvexHull::ConvexHull(int n, Vell::Point2d* points) : mHullSize(0)
{
    if (n > 0 && points != nullptr)
        mPoints.assign(points, points + n);
}

void ConvexHull::appendPoints(int n, Vell::Point2d* points)
{
    if (n <= 0 || points == nullptr)
        return;
    for (int i = 0; i < n; ++i) {
        Vell::Point2d const& p = points[i];
        // Points already added from the same batch are searched too, so repeats within it are
        // dropped. The search is linear, so the cost grows with the square of the set.
        if (std::find(mPoints.begin(), mPoints.end(), p) != mPoints.end())
            continue;
        mPoints.push_back(p);
        mHullSize = 0;
    }
}

void ConvexHull::appendCoords(Vell::Point2d corner, Vell::Vector2d u, Vell::Vector2d v)
{
    Vell::Point2d corners[4] = {corner, corner + v, corner + v + u, corner + u};
    appendPoints(4, corners);
}

int ConvexHull::calculateConvexHull()
{
    if (mHullSize > 0 || mPoints.empty())
        return mHullSize;
    std::size_t const n = mPoints.size();
    std::size_t lowest = 0;
    for (std::size_t i = 1; i < n; ++i) {
        Vell::Point2d const& p = mPoints[i];
        Vell::Point2d const& best = mPoints[lowest];
        // The lowest point, leftmost among ties, is a corner of the hull, so the walk can start
        // there. Moving it to entry 0 gives the closing test a fixed start.
        if (p.y < best.y || (p.y == best.y && p.x < best.x))
            lowest = i;
    }
    std::swap(mPoints[0], mPoints[lowest]);

    std::vector<std::size_t> hull{0};
    std::vector<char> onHull(n, 0);
    onHull[0] = 1;
    // No point lies below the start, so measuring from the positive x axis makes the first edge
    // run counter-clockwise. Later steps measure from the edge just walked.
    Vell::Vector2d reference(1.0, 0.0);
    std::size_t current = 0;
    // A walk never needs more steps than there are points; the bound also ends it on sets where
    // rounding would let it circle.
    for (std::size_t steps = 0; steps < n; ++steps) {
        // best stays n when every point coincides with the current one, which ends the walk: four
        // equal points give a hull of size 1.
        std::size_t best = n;
        double bestAngle = 8.0;
        double bestLength = -1.0;
        Vell::Vector2d bestStep;
        for (std::size_t i = 0; i < n; ++i) {
            if (mPoints[i] == mPoints[current])
                continue;
            Vell::Vector2d const w = mPoints[i] - mPoints[current];
            double const length = w.length();
            // On one ray the longer step wins without comparing angles. From (0, 0), the point (3,
            // 0) replaces (1, 0), so the middle point of an edge stays off the hull.
            if (best < n && sameRay(bestStep, w)) {
                if (length <= bestLength)
                    continue;
            } else {
                double const angle = reference.ccwAngleTo(w);
                if (!(angle < bestAngle))
                    continue;
                bestAngle = angle;
            }
            best = i;
            bestLength = length;
            bestStep = w;
        }
        // The walk closes on reaching the start or a duplicate of it. Meeting any other hull point
        // again also ends it, so no index enters the hull twice.
        if (best == n || mPoints[best] == mPoints[0] || onHull[best])
            break;
        hull.push_back(best);
        onHull[best] = 1;
        // The direction must be taken before current moves on, or it would be a zero vector.
        reference = mPoints[best] - mPoints[current];
        current = best;
    }

    // The hull first, in its order, then every other point: none is lost.
    std::vector<Vell::Point2d> ordered;
    ordered.reserve(n);
    for (std::size_t i : hull)
        ordered.push_back(mPoints[i]);
    for (std::size_t i = 0; i < n; ++i)
        if (!onHull[i])
            ordered.push_back(mPoints[i]);
    // The indices in hull refer to the old order, so the points are gathered in a second vector
    // and swapped in only when complete.
    mPoints.swap(ordered);
    mHullSize = static_cast<int>(hull.size());
    return mHullSize;
}

void ConvexHull::getConvexHull(int max, Vell::Point2d* out) const
{
    if (out == nullptr)
        return;
    int const count = std::min(mHullSize, max);
    for (int i = 0; i < count; ++i)
        out[i] = mPoints[static_cast<std::size_t>(i)];
}

int ConvexHull::farthestPointFromLine(LineSegment2d const& line) const
{
    int best = 0;
    double bestDistance = mHullSize > 0 ? line.perpDist(mPoints[0]) : 0.0;
    for (int i = 1; i < mHullSize; ++i) {
        double const d = line.perpDist(mPoints[static_cast<std::size_t>(i)]);
        // The strict comparison keeps the first of equally distant points.
        if (d > bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

int ConvexHull::farthestPointFromLine(LineSegment2d const& line, Vell::Vector2d const& side) const
{
    int best = -1;
    double bestDistance = 0.0;
    for (int i = 0; i < mHullSize; ++i) {
        Vell::Point2d const& p = mPoints[static_cast<std::size_t>(i)];
        Vell::Vector2d const offset = p - line.perpIntercept(p);
        // The offset runs from the foot of the perpendicular to the point, so its dot product with
        // side tells which side the point is on. Points on the line itself are left out, hence the
        // -1 when nothing qualifies.
        if (!(dot(offset, side) > 0.0))
            continue;
        double const d = offset.length();
        if (d > bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void ConvexHull::getMinimumEnclosingRectangle(Vell::Point2d& origin, Vell::Vector2d& u, Vell::Vector2d& v)
{
    int const size = calculateConvexHull();
    if (size == 0)
        return;
    auto const hullBegin = mPoints.begin();
    auto const hullEnd = mPoints.begin() + size;
    auto const [minX, maxX] =
        std::minmax_element(hullBegin, hullEnd, [](auto const& a, auto const& b) { return a.x < b.x; });
    auto const [minY, maxY] =
        std::minmax_element(hullBegin, hullEnd, [](auto const& a, auto const& b) { return a.y < b.y; });
    // The upright bounding box is the first candidate, so it wins ties and is also the answer when
    // no edge is usable, as with a single point, where both sides are zero.
    Vell::Point2d bestOrigin(minX->x, minY->y);
    Vell::Vector2d bestU(maxX->x - minX->x, 0.0);
    Vell::Vector2d bestV(0.0, maxY->y - minY->y);
    double bestArea = std::fabs(maxY->y - minY->y) * std::fabs(maxX->x - minX->x);

    // Every hull edge once, from the lowest point (entry 0): the least rectangle has a side on
    // one of them.
    for (int i = 0; i < size; ++i) {
        Vell::Point2d const& p = mPoints[static_cast<std::size_t>(i)];
        Vell::Point2d const& next = mPoints[static_cast<std::size_t>((i + 1) % size)];
        Vell::Vector2d const e = next - p;
        if (e.length() <= 1e-10)
            continue;
        LineSegment2d const edge = lineThrough(p, next);
        // The farthest hull point fixes the side opposite the edge; the extremes along e, found
        // from a line across it at p, fix the other two.
        Vell::Point2d const& far = mPoints[static_cast<std::size_t>(farthestPointFromLine(edge))];
        LineSegment2d const across = lineThrough(p, p + e.perpVector());
        int const ahead = farthestPointFromLine(across, e);
        int const behind = farthestPointFromLine(across, -e);
        // Where no point lies beyond p on a side, p itself bounds it.
        Vell::Point2d const& front = ahead < 0 ? p : mPoints[static_cast<std::size_t>(ahead)];
        Vell::Point2d const& back = behind < 0 ? p : mPoints[static_cast<std::size_t>(behind)];
        LineSegment2d const opposite = lineThrough(far, far + e);
        // The corners run round the rectangle, so c[0] to c[1] and c[1] to c[2] are adjacent
        // sides. For the triangle (0, 0), (4, 0), (4, 2) the first edge gives (4, 0), (0, 0), (0,
        // 2), (4, 2) and an area of 8.
        Vell::Point2d const c[4] = {edge.perpIntercept(front), edge.perpIntercept(back),
                                    opposite.perpIntercept(back), opposite.perpIntercept(front)};
        double const area = distance(c[0], c[1]) * distance(c[1], c[2]);
        if (!(area < bestArea))
            continue;
        int o = 0;
        for (int k = 1; k < 4; ++k)
            if (c[k].x < c[o].x || (c[k].x == c[o].x && c[k].y < c[o].y))
                o = k;
        // In the ring of four, o + 1 is the next corner and o + 3 the previous one.
        Vell::Vector2d const toNext = c[(o + 1) % 4] - c[o];
        Vell::Vector2d const toPrevious = c[(o + 3) % 4] - c[o];
        bool nextIsU;
        if (toNext.x != toPrevious.x)
            nextIsU = toNext.x > toPrevious.x;
        else
            nextIsU = o % 2 == 1;
        bestOrigin = c[o];
        bestU = nextIsU ? toNext : toPrevious;
        bestV = nextIsU ? toPrevious : toNext;
        bestArea = area;
    }
    origin = bestOrigin;
    u = bestU;
    v = bestV;
}

double ConvexHull::theta(Vell::Point2d const& p1, Vell::Point2d const& p2) const
{
    double const dx = p1.x - p2.x;
    double const dy = p1.y - p2.y;
    // t runs from -1 to 1 here and is then unfolded by quadrant: (1, 1) gives 45, (-1, 1) gives
    // 135, (-1, -1) gives 225 and (1, -1) gives 315. Between these the value keeps the order of
    // the true angles but not their size: (2, 1) gives 30. Equal points give 0.
    double t = dx == 0.0 && dy == 0.0 ? 0.0 : dy / (std::fabs(dx) + std::fabs(dy));
    if (dx < 0.0)
        t = 2.0 - t;
    else if (dy < 0.0)
        t += 4.0;
    return 90.0 * t;
}

} // namespace InternalFilters
