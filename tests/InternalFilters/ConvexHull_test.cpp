// LineSegment2d and ConvexHull: lines, feet and crossings, hulls of small and degenerate sets, and
// on random sets the hull against a monotone-chain hull and the rectangle's area against rotating
// calipers, both written here.
#include "InternalFilters/ConvexHull.h"
#include "InternalFilters/LineSegment2d.h"

#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Vell;
using namespace InternalFilters;

namespace {

using Points = std::vector<Point2d>;

// Both ends are in place before set() runs, so the kind, slope and intercept read by the tests
// belong to these ends.
LineSegment2d line(Point2d a, Point2d b)
{
    LineSegment2d l;
    l.start = a;
    l.end = b;
    l.set();
    return l;
}

// Twice the signed area of the triangle o, a, b: positive when b lies left of the ray from o to a,
// zero when the three are in line. For (0,0), (1,0), (0,1) it is 1.
double cross(Point2d const& o, Point2d const& a, Point2d const& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain: counter-clockwise, no point in the middle of an edge, from the lowest
// point (the leftmost of equally low ones).
Points monotoneChain(Points points)
{
    // Ordering by x, then y, lets the chain be built in one sweep each way and brings equal points
    // together, which std::unique needs.
    std::sort(points.begin(), points.end(), [](Point2d const& a, Point2d const& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    points.erase(std::unique(points.begin(), points.end(),
                             [](Point2d const& a, Point2d const& b) { return a.x == b.x && a.y == b.y; }),
                 points.end());
    // A single point must return here: the passes below would leave k at 1 and the final resize
    // would drop it. With no point, size() - 1 would wrap around.
    if (points.size() < 2)
        return points;
    Points hull(2 * points.size());
    std::size_t k = 0;
    for (Point2d const& p : points) {
        // Pops the last corner unless the turn to p is strictly left. The equality drops points in
        // the middle of an edge: (0,0), (1,0), (2,0) give a cross product of 0, so (1,0) goes.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    // The upper chain runs back from the last point but one, since i-- lowers i before the body
    // uses it. `lower` keeps the rightmost point, where the lower chain ended, from being popped.
    for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The way back ends by storing the first point again, so the last slot is a repeat. A square
    // leaves k at 5 and a hull of 4 corners.
    hull.resize(k - 1);
    // The sweep starts at the leftmost point, while the tests expect the lowest first. Rotating
    // changes the start and keeps the cyclic order, so hulls can be compared element by element.
    auto lowest = std::min_element(hull.begin(), hull.end(), [](Point2d const& a, Point2d const& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    std::rotate(hull.begin(), lowest, hull.end());
    return hull;
}

// The least area of a rectangle around a convex counter-clockwise polygon by rotating calipers:
// for each edge the pointers to the farthest point and to the extremes along the edge only move
// forward.
double calipersArea(Points const& hull)
{
    std::size_t const n = hull.size();
    if (n < 3)
        return 0.0;
    // Indices wrap here, so the three pointers may run past n without being reset.
    auto at = [&](std::size_t i) -> Point2d const& { return hull[i % n]; };
    auto along = [](Point2d const& p, double ex, double ey) { return p.x * ex + p.y * ey; };
    std::size_t right = 0, top = 0, left = 0;
    double best = INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
        double const dx = at(i + 1).x - at(i).x, dy = at(i + 1).y - at(i).y;
        double const len = std::hypot(dx, dy);
        double const ex = dx / len, ey = dy / len;
        // The distance of p to the left of the edge's line, as the edge direction has unit length.
        // On a counter-clockwise convex hull it is not negative, apart from rounding.
        auto height = [&](Point2d const& p) { return ex * (p.y - at(i).y) - ey * (p.x - at(i).x); };
        if (i == 0)
            right = 0;
        // The pointer moves while the next corner lies strictly farther along the edge. The bound
        // on s ends the walk after one turn at the latest, even if rounding kept the comparison
        // true.
        for (std::size_t s = 0; s < n && along(at(right + 1), ex, ey) > along(at(right), ex, ey); ++s)
            ++right;
        // For the first edge each search starts where the one before stopped, because a
        // counter-clockwise walk meets the right extreme, then the farthest point, then the left
        // extreme. Later edges carry the pointers on.
        if (i == 0)
            top = right;
        for (std::size_t s = 0; s < n && height(at(top + 1)) > height(at(top)); ++s)
            ++top;
        if (i == 0)
            left = top;
        for (std::size_t s = 0; s < n && along(at(left + 1), ex, ey) < along(at(left), ex, ey); ++s)
            ++left;
        double const width = along(at(right), ex, ey) - along(at(left), ex, ey);
        // A rectangle of least area has a side along some hull edge, so trying the edges is
        // enough. For corners (0,0), (4,0), (4,3), (0,3) the first edge stops at right 1, top 2,
        // left 3: width 4, height 3, area 12.
        best = std::min(best, width * height(at(top)));
    }
    return best;
}

TEST(LineSegment2d, KindsFeetAndDistances)
{
    struct Case {
        Point2d a, b;
        LineSegment2d::Kind kind;
        double slope, intercept;
        Point2d p, foot;
        double distance;
    };
    // In the third case the point (0,5) projects halfway along the segment from (0,0) to (4,2), as
    // (0*4 + 5*2) / 20 is 0.5. The foot is (2,1), at distance sqrt(4 + 16). A vertical line is
    // expected to report slope and intercept 0.
    std::vector<Case> const cases = {
        {{2, 3}, {2, 9}, LineSegment2d::kVertical, 0, 0, {5, 0}, {2, 0}, 3},
        {{1, 4}, {7, 4}, LineSegment2d::kHorizontal, 0, 4, {-3, 1}, {-3, 4}, 3},
        {{0, 0}, {4, 2}, LineSegment2d::kSloped, 0.5, 0, {0, 5}, {2, 1}, std::sqrt(20.0)},
        {{1, 1}, {3, -1}, LineSegment2d::kSloped, -1, 2, {3, 3}, {1, 1}, std::sqrt(8.0)},
        // A steep line: the foot stays exact away from the origin.
        {{1000.0, 0.0}, {1000.001, 1000.0}, LineSegment2d::kSloped, 1e6, -1e9, {1000.0005, 500.0}, {1000.0005, 500.0}, 0},
    };
    for (Case const& c : cases) {
        LineSegment2d const l = line(c.a, c.b);
        EXPECT_EQ(l.kind(), c.kind);
        // The tolerance grows with the expected value but not below 1e-6: the steep line's slope
        // of 1e6 may be off by 1. Feet and distances below have a fixed 1e-9 instead.
        EXPECT_NEAR(l.slope(), c.slope, 1e-6 * std::max(1.0, std::fabs(c.slope)));
        EXPECT_NEAR(l.intercept(), c.intercept, 1e-6 * std::max(1.0, std::fabs(c.intercept)));
        Point2d const foot = l.perpIntercept(c.p);
        EXPECT_NEAR(foot.x, c.foot.x, 1e-9);
        EXPECT_NEAR(foot.y, c.foot.y, 1e-9);
        EXPECT_NEAR(l.perpDist(c.p), c.distance, 1e-9);
    }
    EXPECT_DOUBLE_EQ(line({1, 1}, {4, 5}).length(), 5.0);
    // Never given ends or set(), so this checks just the ends a new segment starts with.
    LineSegment2d const fresh;
    EXPECT_EQ(fresh.start, Point2d(0, 0));
    EXPECT_EQ(fresh.end, Point2d(0, 0));
}

// The return value and the output point are checked apart: for lines that cross outside a segment
// the result is false, yet the crossing is still written. Parallel lines and a segment of no
// length leave the output alone.
TEST(LineSegment2d, Crossings)
{
    struct Case {
        char const* what;
        Point2d a0, a1, b0, b1;
        bool result;
        bool written;
        Point2d at;
    };
    // In the second case the first segment ends at (1,1), before the crossing at (2,2), so the
    // answer is false with (2,2) written. A shared end counts as a crossing.
    std::vector<Case> const cases = {
        {"crossing", {0, 0}, {4, 4}, {0, 4}, {4, 0}, true, true, {2, 2}},
        {"short of the crossing", {0, 0}, {1, 1}, {0, 4}, {4, 0}, false, true, {2, 2}},
        {"past the other's end", {0, 4}, {4, 0}, {3, 3}, {5, 5}, false, true, {2, 2}},
        {"meeting at ends", {0, 0}, {2, 2}, {2, 2}, {4, 0}, true, true, {2, 2}},
        {"starting on the other", {2, 0}, {2, 5}, {0, 0}, {4, 0}, true, true, {2, 0}},
        {"vertical and horizontal", {1, -1}, {1, 3}, {-2, 2}, {5, 2}, true, true, {1, 2}},
        {"parallel", {0, 0}, {1, 1}, {0, 1}, {1, 2}, false, false, {}},
        {"on one line", {0, 0}, {1, 1}, {2, 2}, {3, 3}, false, false, {}},
        {"no length", {1, 1}, {1, 1}, {0, 0}, {2, 2}, false, false, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // No case crosses at (-7,-7), so finding it afterwards shows that nothing was written.
        Point2d out(-7, -7);
        EXPECT_EQ(line(c.a0, c.a1).intersectWith(line(c.b0, c.b1), out), c.result);
        Point2d const expected = c.written ? c.at : Point2d(-7, -7);
        EXPECT_NEAR(out.x, expected.x, 1e-12);
        EXPECT_NEAR(out.y, expected.y, 1e-12);
    }
}

// The count comes first because it sizes the buffer that getConvexHull fills. The clamp to 0 keeps
// a negative count from becoming a huge size.
Points hullOf(ConvexHull& hull)
{
    Points out(static_cast<std::size_t>(std::max(hull.calculateConvexHull(), 0)));
    hull.getConvexHull(static_cast<int>(out.size()), out.data());
    return out;
}

TEST(ConvexHull, SmallAndDegenerateSets)
{
    struct Case {
        char const* what;
        Points points;
        Points hull;
    };
    // The hulls can be compared exactly because corners are input points, not computed ones. In
    // the second case (3,1) and (1,1) are equally low, so the hull starts at the leftmost, (1,1).
    // Points 1e-11 apart count as one.
    std::vector<Case> const cases = {
        {"edge midpoint and inner point left out",
         {{0, 0}, {2, 0}, {1, 0}, {2, 2}, {0, 2}, {1, 1}},
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {"lowest, then leftmost, first", {{3, 1}, {1, 1}, {2, 3}, {5, 2}}, {{1, 1}, {3, 1}, {5, 2}, {2, 3}}},
        {"collinear: the ends", {{0, 0}, {3, 3}, {1, 1}, {2, 2}}, {{0, 0}, {3, 3}}},
        {"coincident points", {{4, 4}, {4, 4}, {4.0, 4 + 1e-11}}, {{4, 4}}},
        {"duplicates kept by the constructor", {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 1}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}},
        {"two points", {{5, 1}, {1, 2}}, {{5, 1}, {1, 2}}},
        {"collinear with the closing edge", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Points points = c.points;
        ConvexHull hull(static_cast<int>(points.size()), points.data());
        EXPECT_EQ(hullOf(hull), c.hull);
        // Computed once: asking again gives the same.
        EXPECT_EQ(hullOf(hull), c.hull);
    }

    // An empty set: no hull, and the rectangle's outputs stay as they were.
    ConvexHull empty;
    EXPECT_EQ(empty.calculateConvexHull(), 0);
    // Three different marker values, so an output that was written, or swapped with another, would
    // show.
    Point2d origin(-1, -1);
    Vector2d u(9, 9), v(8, 8);
    empty.getMinimumEnclosingRectangle(origin, u, v);
    EXPECT_EQ(origin, Point2d(-1, -1));
    EXPECT_EQ(u, Vector2d(9, 9));
    EXPECT_EQ(v, Vector2d(8, 8));
    // A negative count with a null pointer must act as an empty set.
    ConvexHull none(-3, nullptr);
    EXPECT_EQ(none.calculateConvexHull(), 0);
    Point2d untouched(5, 5);
    // Asks an empty hull for one point: the buffer must stay as it was, though there is room in
    // it.
    none.getConvexHull(1, &untouched);
    EXPECT_EQ(untouched, Point2d(5, 5));
    // On an empty hull the form without a direction answers 0, which is also a valid index; the
    // form with a direction answers -1.
    EXPECT_EQ(none.farthestPointFromLine(line({0, 0}, {1, 0})), 0);
    EXPECT_EQ(none.farthestPointFromLine(line({0, 0}, {1, 0}), Vector2d(0, 1)), -1);

    // One point: a rectangle of no size at it.
    Points one = {{3, 4}};
    ConvexHull single(1, one.data());
    // The rectangle is asked for without calling calculateConvexHull first, so this method must
    // not depend on the caller having done so.
    single.getMinimumEnclosingRectangle(origin, u, v);
    EXPECT_EQ(origin, Point2d(3, 4));
    EXPECT_EQ(u, Vector2d(0, 0));
    EXPECT_EQ(v, Vector2d(0, 0));
}

TEST(ConvexHull, AppendingPoints)
{
    ConvexHull hull;
    // The last two points repeat (0,0) exactly and (4,4) to within 1e-11; neither may add a
    // corner.
    Points square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4 + 1e-11, 4.0}};
    hull.appendPoints(static_cast<int>(square.size()), square.data());
    EXPECT_EQ(hullOf(hull), (Points{{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
    // A point outside after the hull was computed: computed afresh, no point of the set lost.
    Points more = {{2, -3}, {0, 0}, {1, 1}};
    // (2,-3) is the new lowest point and so comes first. (0,0) and (4,0) both stay corners, and
    // (1,1) lies inside.
    hull.appendPoints(3, more.data());
    EXPECT_EQ(hullOf(hull), (Points{{2, -3}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}));
    // (9,2) swallows the corner (4,0), which now lies left of the edge from (2,-3) to (9,2): 7*3 -
    // 5*2 is 11. The other corners remain.
    Points far = {{2, 2}, {9, 2}};
    hull.appendPoints(2, far.data());
    EXPECT_EQ(hullOf(hull), (Points{{2, -3}, {9, 2}, {4, 4}, {0, 4}, {0, 0}}));
    // Zero and negative counts must add nothing, whatever the pointer: the hull keeps its five
    // corners.
    hull.appendPoints(0, nullptr);
    hull.appendPoints(-1, far.data());
    EXPECT_EQ(hullOf(hull).size(), 5u);

    // The corners of a turned rectangle, and that rectangle back.
    ConvexHull turned;
    // The corners go in as the origin, plus the first vector, plus both, plus the second: (1,1),
    // (4,5), (-4,11), (-7,7). The sides are 5 and 10 long, hence the area of 50 below.
    turned.appendCoords(Point2d(1, 1), Vector2d(3, 4), Vector2d(-8, 6));
    EXPECT_EQ(hullOf(turned), (Points{{1, 1}, {4, 5}, {-4, 11}, {-7, 7}}));
    Point2d origin;
    Vector2d u, v;
    turned.getMinimumEnclosingRectangle(origin, u, v);
    EXPECT_NEAR(std::fabs(u.x * v.y - u.y * v.x), 50.0, 1e-9);
    // The origin comes back as the corner of least x, not the one passed in, so the side (-8,6)
    // returns reversed as (8,-6) and leads from (-7,7) to (1,1).
    EXPECT_NEAR(origin.x, -7.0, 1e-9);
    EXPECT_NEAR(origin.y, 7.0, 1e-9);
    // u is the side with the larger x component.
    EXPECT_NEAR(u.x, 8.0, 1e-9);
    EXPECT_NEAR(u.y, -6.0, 1e-9);
    EXPECT_NEAR(v.x, 3.0, 1e-9);
    EXPECT_NEAR(v.y, 4.0, 1e-9);

    // An axis-aligned box is its own rectangle: origin at the least corner.
    ConvexHull box;
    box.appendCoords(Point2d(2, 3), Vector2d(5, 0), Vector2d(0, 2));
    box.getMinimumEnclosingRectangle(origin, u, v);
    EXPECT_NEAR(origin.x, 2.0, 1e-12);
    EXPECT_NEAR(origin.y, 3.0, 1e-12);
    // Taken without fabs: the positive sign also checks that v lies counter-clockwise from u.
    EXPECT_NEAR(u.x * v.y - u.y * v.x, 10.0, 1e-9);
    EXPECT_NEAR(u.x, 5.0, 1e-12);

    // Two points: a rectangle of no area along the segment.
    Points pair = {{1, 1}, {5, 4}};
    ConvexHull segment(2, pair.data());
    segment.getMinimumEnclosingRectangle(origin, u, v);
    EXPECT_EQ(origin, Point2d(1, 1));
    // The first side is the segment itself, (5,4) less (1,1), and the second shrinks to nothing.
    EXPECT_NEAR(u.x, 4.0, 1e-12);
    EXPECT_NEAR(u.y, 3.0, 1e-12);
    EXPECT_NEAR(v.length(), 0.0, 1e-12);
}

TEST(ConvexHull, FarthestPointsAndTheta)
{
    Points points = {{0, 0}, {4, 0}, {4, 3}, {1, 3}, {0, 3}};
    ConvexHull hull(static_cast<int>(points.size()), points.data());
    // Stops the test on failure, since the indices below count hull corners in this order. (1,3)
    // lies on the top edge and is left out, so index 3 is (0,3).
    ASSERT_EQ(hullOf(hull), (Points{{0, 0}, {4, 0}, {4, 3}, {0, 3}}));
    // Of equally far points the first wins.
    EXPECT_EQ(hull.farthestPointFromLine(line({0, 0}, {4, 0})), 2);
    // (4,0) and (4,3) are both 4 away from the line x = 0, so the lower index, 1, is expected.
    EXPECT_EQ(hull.farthestPointFromLine(line({0, 0}, {0, 1})), 1);
    // A direction limits the search to one side of the line. From x = 1 the farthest corner
    // towards +x is 3 away at index 1, and towards -x it is 1 away at index 0.
    EXPECT_EQ(hull.farthestPointFromLine(line({1, -5}, {1, 5}), Vector2d(1, 0)), 1);
    EXPECT_EQ(hull.farthestPointFromLine(line({1, -5}, {1, 5}), Vector2d(-1, 0)), 0);
    // No corner lies beyond the line on that side, and corners on the line itself do not count, so
    // the answer is -1.
    EXPECT_EQ(hull.farthestPointFromLine(line({0, -5}, {0, 5}), Vector2d(-1, 0)), -1);
    EXPECT_EQ(hull.farthestPointFromLine(line({0, 0}, {1, 0}), Vector2d(0, -1)), -1);

    struct Case {
        Point2d p;
        double theta;
    };
    // Theta is not the true angle: for (3,1) that is about 18.4 degrees, while the expected 22.5
    // equals 90 * 1 / (3 + 1). The two agree at multiples of 45 degrees. Coincident points give 0.
    std::vector<Case> const cases = {{{0, 1}, 90}, {{-1, 0}, 180}, {{0, -1}, 270}, {{1, 0}, 0},  {{0, 0}, 0},
                                     {{1, 1}, 45}, {{-1, 1}, 135}, {{-1, -1}, 225}, {{1, -1}, 315}, {{3, 1}, 22.5}};
    // Both points are moved by (10,-2), so the result must depend on their difference alone, taken
    // from the second point to the first.
    for (Case const& c : cases)
        EXPECT_DOUBLE_EQ(hull.theta(Point2d(c.p.x + 10, c.p.y - 2), Point2d(10, -2)), c.theta) << c.p.x << ", " << c.p.y;
}

// The rectangle found must hold every point, have square corners, start at its corner of least x
// and have the least area.
void expectRectangle(ConvexHull& hull, Points const& points, double area)
{
    Point2d origin;
    Vector2d u, v;
    hull.getMinimumEnclosingRectangle(origin, u, v);
    // The cross product is the rectangle's area only if the corners are square, which the dot
    // product two lines below checks.
    double const found = std::fabs(u.x * v.y - u.y * v.x);
    EXPECT_NEAR(found, area, 1e-9 * area);
    EXPECT_NEAR(u.x * v.x + u.y * v.y, 0.0, 1e-9 * std::max(1.0, u.length() * v.length()));
    // Fixes which side is called u: the one whose x component is not the smaller.
    EXPECT_GE(u.x, v.x);
    double const size = std::max(u.length(), v.length());
    for (Point2d const& p : points) {
        // a and b place the point as fractions of each side, 0 at the origin and 1 at the far end.
        // The division by the squared length is needed because u and v are not unit vectors, and
        // it requires sides longer than zero.
        double const a = ((p.x - origin.x) * u.x + (p.y - origin.y) * u.y) / (u.length() * u.length());
        double const b = ((p.x - origin.x) * v.x + (p.y - origin.y) * v.y) / (v.length() * v.length());
        // Multiplying by the side's length turns the fraction back into a distance, so the slack
        // is the same 1e-9 of the longer side in both directions.
        EXPECT_GE(a * u.length(), -1e-9 * size);
        EXPECT_LE((a - 1) * u.length(), 1e-9 * size);
        EXPECT_GE(b * v.length(), -1e-9 * size);
        EXPECT_LE((b - 1) * v.length(), 1e-9 * size);
    }
}

TEST(ConvexHull, RandomSetsAgainstMonotoneChainAndCalipers)
{
    // The fixed seed makes a failing round come up again on the next run with the same library.
    std::mt19937_64 random(5656);
    std::uniform_real_distribution<double> coordinate(-500.0, 1500.0);
    std::uniform_int_distribution<int> grid(0, 12);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Every third round takes 3 to 202 points, the others 3 to 22.
        std::size_t const n = std::size_t{3} + random() % (round % 3 == 0 ? 200 : 20);
        Points points(n);
        // Of four rounds in a row, one uses the grid, one the ellipse and two free coordinates.
        // The grid has 13 * 13 = 169 places, so equal points and points in line come up often,
        // which free coordinates hardly ever give.
        bool const onGrid = round % 4 == 1;
        bool const onCircle = round % 4 == 3;
        for (std::size_t i = 0; i < n; ++i) {
            if (onGrid) {
                points[i] = Point2d(grid(random), grid(random));
            } else if (onCircle) {
                // The number serves as an angle in radians and winds round the ellipse many times.
                // Points on an ellipse are nearly all corners, so these hulls are large.
                double const angle = coordinate(random);
                points[i] = Point2d(300 + 200 * std::cos(angle), -50 + 120 * std::sin(angle));
            } else {
                points[i] = Point2d(coordinate(random), coordinate(random));
            }
        }
        Points const reference = monotoneChain(points);
        // Points all on one line leave at most two corners. Their rectangle has no area, and
        // expectRectangle would divide by a side of length zero.
        if (reference.size() < 3)
            continue;
        ConvexHull hull;
        hull.appendPoints(static_cast<int>(n), points.data());
        // Compared exactly, so the start, the direction and the treatment of points in line must
        // all match the reference.
        EXPECT_EQ(hullOf(hull), reference);
        expectRectangle(hull, points, calipersArea(reference));
    }
}

} // namespace
