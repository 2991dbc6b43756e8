/*
 * Checks integer pixel boxes, whose limits all belong to the box, for growing and clamping by
 * points, for intersection and union, and for clipping polygons. Fixed tables pin exact answers,
 * and results are preloaded with a marker box so that a call that finds nothing can be seen to
 * write nothing. Two randomised tests then compare the polygon clip with reference clips computed
 * here in doubles. For arbitrary polygons the bounds need only contain the reference and stay in
 * the box; for convex polygons without vertices in a corner region they must match it after
 * rounding.
 */
#include "Vell/BoundingBox.h"
#include "Vell/VELLException.h"

#include "TestSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace Vell {
// Lets failures print boxes.
void PrintTo(BoundingBox const& box, std::ostream* os)
{
    *os << "(" << box.minX << ", " << box.minY << ")-(" << box.maxX << ", " << box.maxY << ")";
}
} // namespace Vell

using namespace Vell;

namespace {

// The empty box has its limits inverted, minimums at INT_MAX and maximums at INT_MIN, so taking
// the minimum and maximum with a first point yields that point without a special case.
BoundingBox const kEmpty;
// Marker for output parameters: no table expects it as a real answer, so finding it after a call
// means that nothing was written.
BoundingBox const kUntouched(-7, -7, -7, -7);

// One box is carried through the steps, so each expectation depends on the calls before it.
TEST(BoundingBox, EmptyBoxAndPoints)
{
    EXPECT_EQ(kEmpty, BoundingBox(INT_MAX, INT_MAX, INT_MIN, INT_MIN));

    BoundingBox box;
    box.expandToInclude(Offset(-3, 8));
    EXPECT_EQ(box, BoundingBox(-3, 8, -3, 8)) << "expanding the empty box gives the point's box";
    Offset const more[] = {Offset(5, 9), Offset(0, -2)};
    // Both points are merged with the existing bounds: x over -3, 5, 0 gives -3 to 5, and y over
    // 8, 9, -2 gives -2 to 9.
    box.expandToInclude(2, more);
    EXPECT_EQ(box, BoundingBox(-3, -2, 5, 9));
    // A count of zero or less is accepted and the pointer is then irrelevant, even when null. A
    // positive count with a null pointer throws, as checked below.
    box.expandToInclude(0, nullptr);
    box.expandToInclude(-1, more);
    EXPECT_EQ(box, BoundingBox(-3, -2, 5, 9)) << "no points, no change";

    Offset const one[] = {Offset(3, 4)};
    box.set(1, one);
    EXPECT_EQ(box, BoundingBox(3, 4, 3, 4));
    Offset const three[] = {Offset(3, 4), Offset(-1, 10), Offset(2, 2)};
    // The old box was the single point (3, 4), which lies within the new bounds; what shows the
    // replacement of old bounds is the earlier set, which shrank the box to one point.
    box.set(3, three);
    EXPECT_EQ(box, BoundingBox(-1, 2, 3, 10)) << "set forgets the old bounds";

    // Unlike expandToInclude, set also refuses a count of zero.
    EXPECT_NE(VellTest::caught<VELLException>([&] { box.set(0, three); }), nullptr);
    EXPECT_NE(VellTest::caught<VELLException>([&] { box.set(1, nullptr); }), nullptr);
    EXPECT_NE(VellTest::caught<VELLException>([&] { box.expandToInclude(2, nullptr); }), nullptr);
    EXPECT_EQ(box, BoundingBox(-1, 2, 3, 10)) << "a refused call changes nothing";

    struct Case {
        Offset in, out;
    } const clips[] = {
        {Offset(0, 5), Offset(0, 5)}, {Offset(-9, 5), Offset(-1, 5)}, {Offset(9, 11), Offset(3, 10)},
        {Offset(INT_MIN, INT_MAX), Offset(-1, 10)},
    };
    // Each coordinate is clamped by itself, so (9, 11) becomes (3, 10), the nearest point of the
    // box. The INT_MIN and INT_MAX input would expose a clamp that subtracts before comparing.
    for (auto const& c : clips)
        EXPECT_EQ(box.clipToBounds(c.in), c.out) << c.in.x << ", " << c.in.y;
}

TEST(BoundingBox, IntersectionAndUnionTable)
{
    // Since limits are inclusive, boxes ending and starting at 9 share a pixel, while 9 and 10 are
    // neighbours without overlap. The union is the smallest box around both, so it also covers
    // whatever gap lies between them.
    struct Case {
        char const* why;
        BoundingBox a, b;
        bool intersects;
        BoundingBox intersection, unionBox;
    } const cases[] = {
        {"sharing one corner pixel", BoundingBox(0, 0, 9, 9), BoundingBox(9, 9, 20, 20), true,
         BoundingBox(9, 9, 9, 9), BoundingBox(0, 0, 20, 20)},
        {"side by side without overlap", BoundingBox(0, 0, 9, 9), BoundingBox(10, 0, 20, 9), false, kUntouched,
         BoundingBox(0, 0, 20, 9)},
        {"one inside the other", BoundingBox(0, 0, 9, 9), BoundingBox(2, 2, 3, 3), true, BoundingBox(2, 2, 3, 3),
         BoundingBox(0, 0, 9, 9)},
        {"crossing", BoundingBox(0, 5, 9, 6), BoundingBox(4, -3, 5, 20), true, BoundingBox(4, 5, 5, 6),
         BoundingBox(0, -3, 9, 20)},
        {"below", BoundingBox(0, 0, 9, 9), BoundingBox(0, 10, 9, 19), false, kUntouched,
         BoundingBox(0, 0, 9, 19)},
        {"with the empty box", BoundingBox(-4, 1, 6, 2), kEmpty, false, kUntouched, BoundingBox(-4, 1, 6, 2)},
        {"at the ends of the range", BoundingBox(INT_MIN, INT_MIN, 0, 0), BoundingBox(0, 0, INT_MAX, INT_MAX),
         true, BoundingBox(0, 0, 0, 0), BoundingBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX)},
    };
    for (auto const& c : cases) {
        // Both operations must be symmetric, so each pair is tried in both orders.
        for (int order = 0; order < 2; ++order) {
            BoundingBox const& first = order == 0 ? c.a : c.b;
            BoundingBox const& second = order == 0 ? c.b : c.a;
            EXPECT_EQ(first.intersects(second), c.intersects) << c.why;
            BoundingBox result = kUntouched;
            EXPECT_EQ(first.getIntersection(second, result), c.intersects) << c.why;
            EXPECT_EQ(result, c.intersection) << c.why;
            // The result still holds the intersection or the marker here. A union that merged with
            // old contents would show in the disjoint cases, where -7 would leak into the limits.
            first.getUnion(second, result);
            EXPECT_EQ(result, c.unionBox) << c.why;
        }
    }
}

TEST(BoundingBox, PolygonClipTable)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // The polygon is given as vertices with an implied closing edge; repeating the first vertex at
    // the end is allowed and changes nothing.
    struct Case {
        char const* why;
        BoundingBox box;
        std::vector<Point2d> polygon;
        // False also covers unusable input, such as fewer than three vertices or a coordinate that
        // is not finite, and not just polygons that miss the box.
        bool clipped;
        // Minimums round to nearest with ties to even, maximums round ties upwards. For x from 2.5
        // to 3.5 this gives 2 to 4, and for y from 1.5 to 2.5 it gives 2 to 3. With negative
        // values, -2.5 to -0.5 becomes -2 to 0.
        BoundingBox bounds;
    } const cases[] = {
        {"triangle across two sides", BoundingBox(0, 0, 9, 9), {{-5.0, 5.0}, {5.0, -5.0}, {15.0, 5.0}}, true,
         BoundingBox(0, 0, 9, 5)},
        {"the same triangle given closed", BoundingBox(0, 0, 9, 9),
         {{-5.0, 5.0}, {5.0, -5.0}, {15.0, 5.0}, {-5.0, 5.0}}, true, BoundingBox(0, 0, 9, 5)},
        {"closed within the tolerance", BoundingBox(0, 0, 9, 9),
         {{-5.0, 5.0}, {5.0, -5.0}, {15.0, 5.0}, {-5.0 + 5e-11, 5.0}}, true, BoundingBox(0, 0, 9, 5)},
        {"wholly inside: .5 minimums to even, .5 maximums up", BoundingBox(0, 0, 9, 9),
         {{2.5, 1.5}, {3.5, 1.5}, {3.5, 2.5}, {2.5, 2.5}}, true, BoundingBox(2, 2, 4, 3)},
        {"negative .5 coordinates", BoundingBox(-9, -9, 9, 9),
         {{-2.5, -1.5}, {-0.5, -1.5}, {-0.5, -0.5}, {-2.5, -0.5}}, true, BoundingBox(-2, -2, 0, 0)},
        {"enclosing the box", BoundingBox(0, 0, 9, 9), {{-10.0, -10.0}, {20.0, -10.0}, {20.0, 20.0}, {-10.0, 20.0}},
         true, BoundingBox(0, 0, 9, 9)},
        {"an edge passing a corner region turns around the corner", BoundingBox(0, 0, 9, 9),
         {{-4.0, 2.0}, {2.0, -4.0}, {3.0, 3.0}}, true, BoundingBox(0, 0, 3, 3)},
        {"an axis-parallel edge on the box side", BoundingBox(0, 0, 9, 9), {{9.0, -3.0}, {9.0, 12.0}, {20.0, 4.0}},
         true, BoundingBox(9, 0, 9, 9)},
        {"vertical edge outside, leaving a corner region", BoundingBox(0, 0, 9, 9),
         {{-5.0, -3.0}, {-5.0, 5.0}, {1.0, 5.0}, {1.0, -3.0}}, true, BoundingBox(0, 0, 1, 5)},
        {"horizontal edge outside, leaving a corner region", BoundingBox(0, 0, 9, 9),
         {{12.0, 12.0}, {4.0, 12.0}, {4.0, 8.0}, {12.0, 8.0}}, true, BoundingBox(4, 8, 9, 9)},
        {"wholly outside", BoundingBox(0, 0, 9, 9), {{20.0, 20.0}, {30.0, 20.0}, {25.0, 30.0}}, false, kUntouched},
        {"outside across a corner region: two turning points only", BoundingBox(0, 0, 9, 9),
         {{-5.0, 1.0}, {1.0, -5.0}, {-0.5, 2.0}}, false, kUntouched},
        {"two vertices", BoundingBox(0, 0, 9, 9), {{1.0, 1.0}, {5.0, 5.0}}, false, kUntouched},
        {"a not-a-number vertex", BoundingBox(0, 0, 9, 9), {{1.0, 1.0}, {5.0, nan}, {5.0, 1.0}}, false, kUntouched},
        {"an infinite vertex", BoundingBox(0, 0, 9, 9), {{1.0, 1.0}, {inf, 5.0}, {5.0, 1.0}}, false, kUntouched},
        {"the empty box", kEmpty, {{1.0, 1.0}, {5.0, 5.0}, {5.0, 1.0}}, false, kUntouched},
        {"the whole int range", BoundingBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
         {{-1e12, -1e12}, {1e12, -1e12}, {0.0, 1e12}}, true, BoundingBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX)},
        {"near the top of the int range", BoundingBox(INT_MAX - 9, 0, INT_MAX, 9),
         {{2147483640.5, 2.5}, {3e9, 2.5}, {3e9, 3.5}}, true, BoundingBox(INT_MAX - 7, 2, INT_MAX, 3)},
        {"huge coordinates", BoundingBox(0, 0, 9, 9), {{-1e300, -1e300}, {1e300, -1e300}, {0.0, 1e300}}, true,
         BoundingBox(0, 0, 9, 9)},
    };
    // The case near INT_MAX shows that rounding comes after clipping. Its top vertex at y = 3.5
    // lies beyond the box, and where its edge crosses x = INT_MAX, y is just above 2.5, so the
    // maximum is 3 and not 4. The minimum x of 2147483640.5 is a tie that goes to the even
    // 2147483640, which is INT_MAX - 7.
    for (auto const& c : cases) {
        BoundingBox result = kUntouched;
        EXPECT_EQ(c.box.getIntersection(static_cast<int>(c.polygon.size()), c.polygon.data(), result), c.clipped)
            << c.why;
        EXPECT_EQ(result, c.bounds) << c.why;
    }

    BoundingBox result = kUntouched;
    // A null vertex array gives false here, whereas the point functions throw for one.
    EXPECT_FALSE(BoundingBox(0, 0, 9, 9).getIntersection(3, nullptr, result));
    EXPECT_EQ(result, kUntouched);
}

// Extreme coordinates lose all precision in the edge parameters (or overflow them): the clip
// may then emit points far outside the box, but the bounds must stay inside it and must not
// come from an out-of-range conversion.
TEST(BoundingBox, PolygonClipOfExtremeCoordinatesStaysInBox)
{
    // Subtracting two such values of opposite sign exceeds the range of double and gives infinity,
    // which then spreads into the edge parameters.
    double const big = std::numeric_limits<double>::max();
    struct Case {
        std::vector<Point2d> polygon;
        // When false, either answer passes and only the state of the result is checked.
        bool mustClip;
    } const cases[] = {
        // Differences that overflow to infinity; these may answer false.
        {{{-big, -big}, {big, -big}, {big, big}, {-big, big}}, false},
        {{{-big, 4.5}, {big, 4.25}, {0.0, big}}, false},
        {{{-big, -big}, {big, big}, {-big, big}}, false},
        {{{3.0, -big}, {4.0, big}, {big, 2.0}}, false},
        // Emits a point near x = 1e208.
        {{{1e208, 1e-62}, {-1e-34, -1e111}, {1e249, -1e-284}}, true},
        // Emits a vertex at y = 16.25, outside the box.
        {{{-1e-162, -1e118}, {27.25, 1e153}, {-1e-197, 16.25}}, true},
    };
    BoundingBox const box(0, 0, 9, 9);
    for (auto const& c : cases) {
        BoundingBox result = kUntouched;
        bool const clipped = box.getIntersection(static_cast<int>(c.polygon.size()), c.polygon.data(), result);
        if (c.mustClip) {
            EXPECT_TRUE(clipped) << c.polygon[0].x;
        }
        if (clipped) {
            // The chained comparisons also demand that each minimum is no greater than its
            // maximum, so an empty or inverted box does not pass as a clip.
            EXPECT_TRUE(box.minX <= result.minX && result.minX <= result.maxX && result.maxX <= box.maxX &&
                        box.minY <= result.minY && result.minY <= result.maxY && result.maxY <= box.maxY)
                << testing::PrintToString(result);
        } else {
            EXPECT_EQ(result, kUntouched);
        }
    }
}

// Reference clips for the property tests, on doubles.

struct Bounds {
    // Until this is set the four limits are meaningless zeros. Without it a first point of (4, 6)
    // would give bounds reaching back to the origin.
    bool any = false;
    double xLow = 0, yLow = 0, xHigh = 0, yHigh = 0;
    void add(Point2d const& p)
    {
        if (!any) {
            xLow = xHigh = p.x;
            yLow = yHigh = p.y;
            any = true;
        }
        xLow = std::min(xLow, p.x);
        xHigh = std::max(xHigh, p.x);
        yLow = std::min(yLow, p.y);
        yHigh = std::max(yHigh, p.y);
    }
};

// Shoelace sum, where the modulo supplies the closing edge. The square (0,0), (1,0), (1,1), (0,1)
// sums to 2 and gives 1; the reversed order gives -1, and the sign is what tells the winding. An
// empty polygon gives 0.
double signedArea(std::vector<Point2d> const& polygon)
{
    double area = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        Point2d const& a = polygon[i];
        Point2d const& b = polygon[(i + 1) % polygon.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area / 2;
}

// Sutherland-Hodgman against the four sides of the box.
std::vector<Point2d> sutherlandHodgman(std::vector<Point2d> polygon, BoundingBox const& box)
{
    // Sides 0 and 1 are the low and high x limits, 2 and 3 those of y. Each pass clips the
    // previous pass's output, and the loop ends early once nothing is left.
    for (int side = 0; side < 4 && !polygon.empty(); ++side) {
        auto value = [side](Point2d const& p) { return side < 2 ? p.x : p.y; };
        double const limit = side == 0 ? box.minX : side == 1 ? box.maxX : side == 2 ? box.minY : box.maxY;
        bool const keepAbove = side == 0 || side == 2;
        // Points exactly on the limit count as inside, matching the inclusive limits of the box.
        auto inside = [&](Point2d const& p) { return keepAbove ? value(p) >= limit : value(p) <= limit; };
        std::vector<Point2d> out;
        for (size_t i = 0; i < polygon.size(); ++i) {
            // The size is added before subtracting 1 because the index is unsigned; for i = 0 this
            // gives the last vertex, so the closing edge is handled first.
            Point2d const& from = polygon[(i + polygon.size() - 1) % polygon.size()];
            Point2d const& to = polygon[i];
            if (inside(to) != inside(from)) {
                // The divisor cannot be zero, since one end is inside and the other is not. From x
                // = -5 to x = 5 with the limit at 0, t is 5 / 10 = 0.5.
                double const t = (limit - value(from)) / (value(to) - value(from));
                // The clipped coordinate is then overwritten with the limit itself, so rounding in
                // the interpolation cannot leave the cut slightly off the side.
                Point2d cut(from.x + t * (to.x - from.x), from.y + t * (to.y - from.y));
                (side < 2 ? cut.x : cut.y) = limit;
                // The cut goes in before the end vertex, which keeps the output in order along the
                // outline.
                out.push_back(cut);
            }
            if (inside(to))
                out.push_back(to);
        }
        polygon = out;
    }
    return polygon;
}

// For a convex polygon: the bounds of its vertices inside the box, the box corners inside it and
// every crossing of its edges with the box sides.
Bounds bruteForceConvexClip(std::vector<Point2d> const& polygon, BoundingBox const& box)
{
    // The overlap of two convex areas has corners of just three kinds: vertices of one, corners of
    // the other, and crossings of their edges. Adding all three therefore gives its exact bounds.
    Bounds bounds;
    double const l = box.minX, t = box.minY, r = box.maxX, b = box.maxY;
    auto inBox = [&](Point2d const& p) { return p.x >= l && p.x <= r && p.y >= t && p.y <= b; };
    // The factor makes the corner test below work for either winding, which matters because every
    // second polygon of the convex test is reversed.
    double const orientation = signedArea(polygon) > 0 ? 1.0 : -1.0;
    size_t const n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        if (inBox(polygon[i]))
            bounds.add(polygon[i]);
    }
    for (Point2d const& corner : {Point2d(l, t), Point2d(r, t), Point2d(r, b), Point2d(l, b)}) {
        bool inside = true;
        for (size_t i = 0; i < n && inside; ++i) {
            Point2d const& a = polygon[i];
            Point2d const& c = polygon[(i + 1) % n];
            // A corner is inside when it lies on the inner side of every edge. Zero means it is on
            // the edge's line and still counts.
            inside = orientation * ((c.x - a.x) * (corner.y - a.y) - (c.y - a.y) * (corner.x - a.x)) >= 0;
        }
        if (inside)
            bounds.add(corner);
    }
    for (size_t i = 0; i < n; ++i) {
        Point2d const& a = polygon[i];
        Point2d const& c = polygon[(i + 1) % n];
        for (int side = 0; side < 4; ++side) {
            bool const vertical = side < 2;
            double const limit = side == 0 ? l : side == 1 ? r : side == 2 ? t : b;
            double const va = vertical ? a.x : a.y;
            double const vc = vertical ? c.x : c.y;
            // Skips edges parallel to the side, which would divide by zero, and edges with both
            // ends strictly beyond or strictly short of it. Ends at 2 and 5 against a limit of 9
            // give (-7) * (-4) = 28, so there is no crossing; a product of 0 means an end touches
            // the line and is kept.
            if (va == vc || (va - limit) * (vc - limit) > 0)
                continue;
            double const s = (limit - va) / (vc - va);
            double const other = vertical ? a.y + s * (c.y - a.y) : a.x + s * (c.x - a.x);
            double const low = vertical ? t : l;
            double const high = vertical ? b : r;
            // The crossing was found on the endless line through the side, so it counts only if it
            // falls within the side's own extent.
            if (other >= low && other <= high)
                bounds.add(vertical ? Point2d(limit, other) : Point2d(other, limit));
        }
    }
    return bounds;
}

// Builds the lower chain from left to right and then the upper chain back, on points sorted by x
// and then y. At least one point is expected. The result has positive signedArea and no repeated
// closing vertex.
std::vector<Point2d> convexHull(std::vector<Point2d> points)
{
    std::sort(points.begin(), points.end(), [](Point2d const& a, Point2d const& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    auto cross = [](Point2d const& o, Point2d const& a, Point2d const& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Point2d> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Zero is dropped as well, so duplicates and points in the middle of a straight edge do
        // not become vertices. With (0,0), (1,0), (1,1), (2,0), reaching (2,0) removes (1,1) and
        // then (1,0), leaving (0,0) and (2,0) as the lower chain.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The bound is fixed before the upper chain starts, so popping can never eat into the finished
    // lower chain. The rightmost point is already in the hull, so the walk begins at the one
    // before it.
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The upper chain ends on the starting point again, and this removes that duplicate.
    hull.resize(k > 1 ? k - 1 : k);
    return hull;
}

// Relies on the default floating-point rounding mode, in which ties go to even: 2.5 gives 2 and
// 3.5 gives 4.
double roundEven(double v) { return std::nearbyint(v); }
// Ties go towards positive infinity: 2.5 gives 3 and -0.5 gives 0.
double roundUp(double v) { return std::floor(v + 0.5); }

// The coordinates the references compute differ from the clip's by a few ulps; allow either
// rounding of a value within 1e-9 of a tie.
constexpr double kSlack = 1e-9;

class PolygonClipProperty : public ::testing::Test {
protected:
    BoundingBox randomBox()
    {
        // Limits run from -20 to at most 20 + 25 = 45, inside the range of randomPoint, so
        // vertices can fall beyond every side. An extent of 0 gives a box one pixel wide or high.
        std::uniform_int_distribution<int> corner(-20, 20);
        std::uniform_int_distribution<int> extent(0, 25);
        int const x = corner(mRandom);
        int const y = corner(mRandom);
        return BoundingBox(x, y, x + extent(mRandom), y + extent(mRandom));
    }

    // Mostly arbitrary doubles; some on the half-integer grid so that axis-parallel edges,
    // vertices on the box sides and exact .5 coordinates occur.
    Point2d randomPoint()
    {
        std::uniform_real_distribution<double> coordinate(-45.0, 50.0);
        std::uniform_int_distribution<int> kind(0, 3);
        Point2d p(coordinate(mRandom), coordinate(mRandom));
        // About a quarter of the points are snapped: 3.3 doubles to 6.6, rounds to 7 and becomes
        // 3.5.
        if (kind(mRandom) == 0)
            p.set(std::round(p.x * 2) / 2, std::round(p.y * 2) / 2);
        return p;
    }

    // The fixed seed and a fresh fixture for each test make runs repeatable and independent of
    // test order.
    std::mt19937 mRandom{20240611u};
};

TEST_F(PolygonClipProperty, BoundsContainTheTrueClipAndStayInTheBox)
{
    std::uniform_int_distribution<int> vertexCount(3, 9);
    int withArea = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        BoundingBox const box = randomBox();
        // The vertices are in random order, so these polygons may be concave or cross themselves.
        std::vector<Point2d> polygon(vertexCount(mRandom));
        for (Point2d& p : polygon)
            p = randomPoint();

        BoundingBox result = kUntouched;
        bool const clipped = box.getIntersection(static_cast<int>(polygon.size()), polygon.data(), result);

        // Giving the polygon closed must change neither the answer nor the bounds.
        std::vector<Point2d> closed = polygon;
        closed.push_back(polygon.front());
        BoundingBox closedResult = kUntouched;
        EXPECT_EQ(box.getIntersection(static_cast<int>(closed.size()), closed.data(), closedResult), clipped);
        EXPECT_EQ(closedResult, result) << "trial " << trial;

        if (!clipped) {
            EXPECT_EQ(result, kUntouched);
        } else {
            EXPECT_TRUE(box.minX <= result.minX && result.minX <= result.maxX && result.maxX <= box.maxX &&
                        box.minY <= result.minY && result.minY <= result.maxY && result.maxY <= box.maxY)
                << "trial " << trial << " box " << testing::PrintToString(box) << " result "
                << testing::PrintToString(result);
        }

        std::vector<Point2d> const reference = sutherlandHodgman(polygon, box);
        // Slivers and mere contact are left out, because there rounding decides whether anything
        // is found. Only a clip with real area must not be lost.
        if (reference.size() < 3 || std::fabs(signedArea(reference)) < 1e-6)
            continue;
        ++withArea;
        Bounds truth;
        for (Point2d const& p : reference)
            truth.add(p);
        ASSERT_TRUE(clipped) << "trial " << trial << ": a clip with area was lost";
        // Only containment is required, so larger bounds pass. The slack shifts each reference
        // value inwards first: if the clip has 3.5 and rounds to 4 while the reference has
        // 3.4999999999, plain rounding would demand 3 and fail, but adding the slack gives 4.
        EXPECT_TRUE(result.minX <= roundEven(truth.xLow + kSlack) && result.minY <= roundEven(truth.yLow + kSlack) &&
                    result.maxX >= roundUp(truth.xHigh - kSlack) && result.maxY >= roundUp(truth.yHigh - kSlack))
            << "trial " << trial << " result " << testing::PrintToString(result) << " truth " << truth.xLow << ", "
            << truth.yLow << " - " << truth.xHigh << ", " << truth.yHigh;
    }
    // Without this, a change to the generators could make nearly every trial skip its comparison
    // and still pass.
    EXPECT_GT(withArea, 5000) << "the random polygons should mostly meet their boxes";
}

TEST_F(PolygonClipProperty, ConvexPolygonsWithoutCornerVerticesClipExactly)
{
    std::uniform_int_distribution<int> pointCount(3, 12);
    int compared = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        BoundingBox const box = randomBox();
        // A corner region lies beyond the box in both x and y at once. The hull only reuses given
        // points, so filtering them here keeps every polygon vertex out of those regions.
        auto inCornerRegion = [&box](Point2d const& p) {
            return (p.x < box.minX || p.x > box.maxX) && (p.y < box.minY || p.y > box.maxY);
        };
        std::vector<Point2d> points;
        for (int i = pointCount(mRandom); i > 0; --i) {
            Point2d const p = randomPoint();
            if (!inCornerRegion(p))
                points.push_back(p);
        }
        if (points.size() < 3)
            continue;
        std::vector<Point2d> polygon = convexHull(points);
        if (polygon.size() < 3 || std::fabs(signedArea(polygon)) < 1e-6)
            continue;
        // The hull comes out in one winding, so odd trials are reversed to cover the other.
        if (trial % 2 == 1)
            std::reverse(polygon.begin(), polygon.end());

        BoundingBox result = kUntouched;
        bool const clipped = box.getIntersection(static_cast<int>(polygon.size()), polygon.data(), result);
        Bounds const truth = bruteForceConvexClip(polygon, box);
        std::vector<Point2d> const reference = sutherlandHodgman(polygon, box);
        if (reference.size() < 3 || std::fabs(signedArea(reference)) < 1e-6) {
            // No area in common: at most a touching point or segment.
            if (clipped) {
                // A clip without area is acceptable only if the exact reference found some
                // contact; reporting none is accepted either way.
                EXPECT_TRUE(truth.any) << "trial " << trial;
            }
            continue;
        }
        ++compared;
        ASSERT_TRUE(clipped) << "trial " << trial;
        // Away from a tie both roundings agree, so the match is exact: 2.3 allows only 2. At 2.5
        // roundEven yields 2 just below and 3 just above, and both are accepted.
        auto matches = [](int actual, double v, double (*round)(double)) {
            return actual == round(v - kSlack) || actual == round(v + kSlack);
        };
        EXPECT_TRUE(matches(result.minX, truth.xLow, roundEven) && matches(result.minY, truth.yLow, roundEven) &&
                    matches(result.maxX, truth.xHigh, roundUp) && matches(result.maxY, truth.yHigh, roundUp))
            << "trial " << trial << " result " << testing::PrintToString(result) << " truth " << truth.xLow << ", "
            << truth.yLow << " - " << truth.xHigh << ", " << truth.yHigh;
    }
    // Many trials are skipped for too few points or no shared area, so this ensures that enough of
    // them reached the exact comparison.
    EXPECT_GT(compared, 3000);
}

} // namespace
