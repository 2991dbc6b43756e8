/*
 * Checks the 2D vectors, points and 3 x 3 matrices against values worked out by hand, mostly in
 * tables whose rows name the rule they pin down. Matrices are applied to column vectors, with the
 * translation in the last column and a projective last row that points and vectors divide by.
 * Vector2d measures angles with y up and VectorUL with y down, so equal components give mirrored
 * angles. Comparison differs by type: some operators are exact, others allow 1e-10, and matrix
 * equality skips the last row. The tests run without a session, which matters only for the point
 * distance.
 */
#include "Vell/Geometry.h"
#include "Vell/VELLException.h"

#include "TestSupport.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace Vell;

namespace {

using VellTest::kPi;

// Takes the entries row by row; with the defaults the last row is (0, 0, 1), which makes the
// matrix affine.
Matrix2d matrix(double m00, double m01, double m02, double m10, double m11, double m12, double m20 = 0.0,
                double m21 = 0.0, double m22 = 1.0)
{
    Matrix2d result;
    double const values[9] = {m00, m01, m02, m10, m11, m12, m20, m21, m22};
    // i / 3 is the row and i % 3 the column, so i = 5 fills m[1][2], the y translation.
    for (int i = 0; i < 9; ++i)
        result.m[i / 3][i % 3] = values[i];
    return result;
}

// Compares all nine entries. Matrix2d's own == cannot be used for this, as it ignores the last
// row, which several matrices below fill with other values.
void expectNear(Matrix2d const& actual, Matrix2d const& expected, char const* why)
{
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_NEAR(actual.m[row][column], expected.m[row][column], 1e-12)
                << why << " [" << row << "][" << column << "]";
}

// Results the snapping rules promise exactly are compared with ==, the others within 1e-12.
TEST(Vector2d, VectorResultsTable)
{
    double const root2 = std::sqrt(2.0);
    // Worked rows: transformBy takes (1, 2) to (2 + 2, 6) = (4, 6) without the translation; with
    // the last row (1, 0, 1) the divisor is 1 + 0 + 1 = 2, which gives (2, 3). getOrthoVector puts
    // the whole length on the larger axis with that component's sign, so (-1, -3), of length
    // sqrt(10), becomes (0, -sqrt(10)).
    struct Case {
        char const* why;
        std::function<Vector2d()> compute;
        double x, y;
        bool exact;
    } const cases[] = {
        {"normalize snaps a near-axis x to 0 and y to 1", [] { return Vector2d(1e-11, 5).normalize(); }, 0, 1, true},
        {"normal snaps a near-axis y to 0 and x to -1", [] { return Vector2d(-3, 1e-12).normal(); }, -1, 0, true},
        {"normalize of a general vector", [] { return Vector2d(3, -4).normalize(); }, 0.6, -0.8, false},
        {"normalize leaves a vector of length 1e-10 or less", [] { return Vector2d(5e-11, 5e-11).normalize(); },
         5e-11, 5e-11, true},
        {"rotate by a quarter snaps the 6e-17 residue", [] { return Vector2d(1, 0).rotate(kPi / 2); }, 0, 1, true},
        {"rotate by 0 changes nothing, not even tiny components",
         [] { return Vector2d(1e-12, 2).rotate(0.0); }, 1e-12, 2, true},
        {"rotate by a general angle", [] { return Vector2d(2, 0).rotate(kPi / 6); }, std::sqrt(3.0), 1, false},
        {"VectorUL rotates counter-clockwise on screen (y down)",
         [] { return Vector2d(VectorUL(1, 0).rotate(kPi / 2)); }, 0, -1, true},
        {"getOrthoVector keeps x on equal magnitudes", [] { return Vector2d(2, 2).getOrthoVector(); }, 2 * root2, 0,
         false},
        {"getOrthoVector along a larger negative y", [] { return Vector2d(-1, -3).getOrthoVector(); }, 0,
         -std::sqrt(10.0), false},
        {"getOrthoVector along a larger negative x", [] { return Vector2d(-3, 1).getOrthoVector(); },
         -std::sqrt(10.0), 0, false},
        {"perpVector", [] { return Vector2d(2, 3).perpVector(); }, -3, 2, true},
        {"VectorUL perpVector has the base's components", [] { return VectorUL(2, 3).perpVector(); }, -3, 2, true},
        {"transformBy ignores the translation",
         [] { return Vector2d(1, 2).transformBy(matrix(2, 1, 100, 0, 3, 200)); }, 4, 6, true},
        {"transformBy divides by the projective term",
         [] { return Vector2d(1, 2).transformBy(matrix(2, 1, 100, 0, 3, 200, 1, 0, 1)); }, 2, 3, true},
        {"negate and unary minus", [] { return -Vector2d(1, -2).negate(); }, 1, -2, true},
        {"vector arithmetic",
         [] {
             // The steps run (1, 2), (4, 6), (3, 5), (6, 10), (1.5, 2.5); then (2.5, 3.5) * 2 -
             // (1, 1) = (4, 6). Each value is exact in binary, so the row can be compared with ==.
             Vector2d v(1, 2);
             v += Vector2d(3, 4);
             v -= Vector2d(1, 1);
             v *= 2.0;
             v /= 4.0;
             return (v + Vector2d(1, 1)) * 2.0 - Vector2d(1, 1) / 1.0;
         },
         4, 6, true},
    };
    for (auto const& c : cases) {
        // Held as a plain Vector2d, so the VectorUL rows are judged by their raw components as
        // well.
        Vector2d const v = c.compute();
        if (c.exact) {
            EXPECT_EQ(v.x, c.x) << c.why;
            EXPECT_EQ(v.y, c.y) << c.why;
        } else {
            EXPECT_NEAR(v.x, c.x, 1e-12) << c.why;
            EXPECT_NEAR(v.y, c.y, 1e-12) << c.why;
        }
    }
}

TEST(Vector2d, AnglesTable)
{
    // Angles lie in 0 up to 2 pi. For VectorUL the expected value is 2 pi less the angle Vector2d
    // gives the same components: (1, 1) is pi / 4 there and 7 pi / 4 here, and the zero vector's
    // pi / 2 turns into 3 pi / 2. angleTo has no direction and ends at pi, while ccwAngleTo
    // depends on the order: a quarter one way is three quarters the other way.
    struct Case {
        char const* why;
        std::function<double()> compute;
        double expected;
    } const cases[] = {
        {"angle of the zero vector", [] { return Vector2d(0, 0).angle(); }, kPi / 2},
        {"angle straight down", [] { return Vector2d(0, -2).angle(); }, 3 * kPi / 2},
        {"angle along -x", [] { return Vector2d(-1, 0).angle(); }, kPi},
        {"angle in the fourth quadrant", [] { return Vector2d(1, -1).angle(); }, 7 * kPi / 4},
        {"angle in the third quadrant", [] { return Vector2d(-1, -1).angle(); }, 5 * kPi / 4},
        {"a tiny negative angle snaps to 0, not to 2 pi", [] { return Vector2d(1, -1e-11).angle(); }, 0},
        {"VectorUL angle of (0, -2) points up the screen", [] { return VectorUL(0, -2).angle(); }, kPi / 2},
        {"VectorUL angle of the zero vector", [] { return VectorUL(0, 0).angle(); }, 3 * kPi / 2},
        {"VectorUL angle down and right", [] { return VectorUL(1, 1).angle(); }, 7 * kPi / 4},
        {"angleTo a quarter", [] { return Vector2d(3, 0).angleTo(Vector2d(0, 5)); }, kPi / 2},
        {"angleTo the opposite", [] { return Vector2d(1, 0).angleTo(Vector2d(-2, 0)); }, kPi},
        {"angleTo itself when the quotient rounds above 1",
         [] { return Vector2d(0.1, 1).angleTo(Vector2d(0.1, 1)); }, 0},
        {"ccwAngleTo a quarter ahead", [] { return Vector2d(1, 0).ccwAngleTo(Vector2d(0, 1)); }, kPi / 2},
        {"ccwAngleTo a quarter behind", [] { return Vector2d(0, 1).ccwAngleTo(Vector2d(1, 0)); }, 3 * kPi / 2},
        {"VectorUL ccwAngleTo screen up from right", [] { return VectorUL(1, 0).ccwAngleTo(Vector2d(0, -1)); },
         kPi / 2},
        {"VectorUL ccwAngleTo screen down from right", [] { return VectorUL(1, 0).ccwAngleTo(Vector2d(0, 1)); },
         3 * kPi / 2},
        {"ccwAngleTo through the virtual call", [] {
             // Tells the two versions apart. With y down, (0, -1) points up at pi / 2 and (-1, 0)
             // lies at pi, a quarter ahead. With y up the same pair would run from 3 pi / 2 to pi,
             // which is 3 pi / 2 counter-clockwise. The pi / 2 expected here needs the override to
             // be reached through the base reference.
             VectorUL ul(0, -1);
             Vector2d const& base = ul;
             return base.ccwAngleTo(Vector2d(-1, 0));
         },
         kPi / 2},
        {"length", [] { return Vector2d(3, -4).length(); }, 5},
        {"dotProduct", [] { return Vector2d(3, -4).dotProduct(Vector2d(2, 1)); }, 2},
    };
    // A quotient rounded above 1 would make an arc cosine NaN, and EXPECT_NEAR fails on NaN, so
    // the angleTo row with equal vectors catches a missing clamp.
    for (auto const& c : cases)
        EXPECT_NEAR(c.compute(), c.expected, 1e-12) << c.why;
}

TEST(Vector2d, ComparisonsTable)
{
    struct Case {
        char const* why;
        Vector2d a, b;
        // isEqual allows a difference of 1e-10 while `equal`, the == operator, allows none; the
        // first row separates them. Codirectional is narrower than parallel: (1, 2) and (-3, -6)
        // have a cross product of 0 but a dot product of -15, so they are parallel only.
        bool codirectional, parallel, isEqual, equal;
    } const cases[] = {
        {"x differs by exactly 1e-10", Vector2d(0, 5), Vector2d(1e-10, 5), true, true, true, false},
        {"same direction, other length", Vector2d(1, 0), Vector2d(5, 0), true, true, false, false},
        {"opposite directions", Vector2d(1, 2), Vector2d(-3, -6), false, true, false, false},
        {"nearly parallel", Vector2d(1, 1), Vector2d(1, 1.001), false, false, false, false},
        {"identical", Vector2d(2, 7), Vector2d(2, 7), true, true, true, true},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.a.isCodirectionalTo(c.b), c.codirectional) << c.why;
        EXPECT_EQ(c.a.isParallelTo(c.b), c.parallel) << c.why;
        EXPECT_EQ(c.a.isEqualTo(c.b), c.isEqual) << c.why;
        EXPECT_EQ(c.a == c.b, c.equal) << c.why;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.why;
    }
}

TEST(Point2d, MappingAndArithmetic)
{
    Point2d p(1, 2);
    p.transformBy(matrix(2, 0, 10, 0, 3, 20));
    // 2 * 1 + 10 = 12 and 3 * 2 + 20 = 26; unlike a vector, a point takes the translation.
    EXPECT_EQ(p.x, 12.0);
    EXPECT_EQ(p.y, 26.0);
    // A last row other than (0, 0, 1) divides by the homogeneous term.
    p.set(1, 2).transformBy(matrix(2, 0, 10, 0, 3, 20, 0, 1, 2));
    // The divisor is 0 * 1 + 1 * 2 + 2 = 4, which turns (12, 26) into (3, 6.5).
    EXPECT_EQ(p.x, 3.0);
    EXPECT_EQ(p.y, 6.5);

    Vector2d const d = Point2d(5.0, 1.0) - Point2d(2.0, 3.0);
    EXPECT_EQ(d.x, 3.0);
    EXPECT_EQ(d.y, -2.0);
    // `moved` runs through (5, 1), (6, 2) and (6, 0); the last check takes (1, 0) away without
    // changing it.
    Point2d moved = Point2d(2.0, 3.0) + d;
    EXPECT_TRUE(moved == Point2d(5, 1));
    moved += Vector2d(1, 1);
    moved -= Vector2d(0, 2);
    EXPECT_TRUE(moved - Vector2d(1, 0) == Point2d(5, 0));
    Point2d const fromVector = Vector2d(1, 2) + Point2d(3.0, 4.0);
    EXPECT_TRUE(fromVector == Point2d(4, 6));
    // A vector minus a point is taken component by component, (1 - 3, 2 - 4), and compares as a
    // point.
    EXPECT_TRUE(Vector2d(1, 2) - Point2d(3.0, 4.0) == Point2d(-2, -2));

    // Point equality is tolerant, unlike Vector2d's ==. It goes by coordinate and not by distance:
    // these points are about 1.4e-10 apart and still equal. The limit itself is excluded, so 1e-10
    // makes a difference here where Vector2d::isEqualTo accepts it.
    EXPECT_TRUE(Point2d(0.0, 0.0) == Point2d(0.99e-10, -0.99e-10));
    EXPECT_TRUE(Point2d(0.0, 0.0) != Point2d(0.0, 1e-10));
    EXPECT_TRUE(Point3d(1, 2, 3) == Point3d(1.0, 2.0, 3.0 + 0.5e-10));
    EXPECT_TRUE(Point3d(1, 2, 3) != Point3d(1.0, 2.0, 3.0 + 2e-10));
    Point3d q;
    EXPECT_TRUE(q.set(4, 5, 6) == Point3d(4.0, 5.0, 6.0));
}

TEST(Point2d, DistanceWithoutSessionThrows)
{
    // A plain TEST without the session fixture, because the missing session is the condition being
    // tested; the distance of 5 is never returned.
    auto const error = VellTest::caught<VELLException>([] { (void)Point2d(0, 0).distance(Point2d(3, 4)); });
    EXPECT_NE(error, nullptr);
}

TEST(Matrix2d, BuildersMapPoints)
{
    // Each builder is judged by where it sends one point. Rotation about (1, 1): (2, 1) is (1, 0)
    // from the centre, turns to (0, 1) and lands on (1, 2). Coordinate system: (10, 20) + (0, 2) +
    // (-3, 0) = (7, 22). Pre-multiplying applies the scaling last, (1, 1) to (2, 1) to (4, 2);
    // post-multiplying applies it first, (1, 1) to (2, 2) to (3, 2).
    struct Case {
        char const* why;
        Matrix2d transform;
        Point2d from, to;
    } const cases[] = {
        {"rotation by a quarter about (1, 1)", Matrix2d::rotation(kPi / 2, Point2d(1, 1)), Point2d(2, 1),
         Point2d(1, 2)},
        {"translation", Matrix2d::translation(Vector2d(3, -1)), Point2d(1, 1), Point2d(4, 0)},
        {"uniform scaling about (1, 1)", Matrix2d::scaling(2, Point2d(1, 1)), Point2d(2, 3), Point2d(3, 5)},
        {"scaling by axis about (1, 1)", Matrix2d().setToScaling(2, 3, Point2d(1, 1)), Point2d(2, 2),
         Point2d(3, 4)},
        {"mirroring is a point reflection", Matrix2d::mirroring(Point2d(1, 2)), Point2d(3, 3), Point2d(-1, 1)},
        {"coordinate system", Matrix2d().setCoordSystem(Point2d(10, 20), Vector2d(0, 2), Vector2d(-3, 0)),
         Point2d(1, 1), Point2d(7, 22)},
        // o1 + 1 x1 + 2 y1 = (2, 5) goes to o2 + 1 x2 + 2 y2.
        {"alignment of coordinate systems",
         Matrix2d::alignCoordSys(Point2d(1, 1), Vector2d(1, 0), Vector2d(0, 2), Point2d(-5, 3), Vector2d(0, 3),
                                 Vector2d(-1, 1)),
         Point2d(2, 5), Point2d(-7, 8)},
        {"translation then scaling, pre-multiplied",
         Matrix2d::translation(Vector2d(1, 0)).preMultBy(Matrix2d::scaling(2, Point2d(0, 0))), Point2d(1, 1),
         Point2d(4, 2)},
        {"translation then scaling, post-multiplied",
         Matrix2d::translation(Vector2d(1, 0)).postMultBy(Matrix2d::scaling(2, Point2d(0, 0))), Point2d(1, 1),
         Point2d(3, 2)},
    };
    for (auto const& c : cases) {
        // A copy, since transformBy changes the point in place and the table is const.
        Point2d p = c.from;
        p.transformBy(c.transform);
        EXPECT_NEAR(p.x, c.to.x, 1e-10) << c.why;
        EXPECT_NEAR(p.y, c.to.y, 1e-10) << c.why;
    }
}

TEST(Matrix2d, AlgebraAndAccessors)
{
    // The last row is not (0, 0, 1) on purpose, so that products, inverse and transpose are
    // checked as full 3 x 3 operations.
    Matrix2d const a = matrix(1, 2, 3, 4, 5, 6, 0.5, 0.25, 2);
    Matrix2d const b = matrix(-1, 0, 2, 3, 1, -2, 0, 1, 1);
    Matrix2d const product = matrix(5, 5, 1, 11, 11, 4, 0.25, 2.25, 2.5);
    expectNear(a * b, product, "product");

    // The product may be written into one of its factors.
    Matrix2d inPlace = a;
    // A product written straight into its own factor would read entries already replaced. With row
    // 0 of `inPlace` at (5, 5, 3) after two writes, the third entry would be 5 * 2 - 5 * 2 + 3 * 1
    // = 3 where 1 is right.
    inPlace.setToProduct(inPlace, b);
    expectNear(inPlace, product, "setToProduct into a");
    inPlace = b;
    inPlace.setToProduct(a, inPlace);
    expectNear(inPlace, product, "setToProduct into b");
    inPlace = a;
    inPlace *= b;
    expectNear(inPlace, product, "operator*=");
    Matrix2d square = a;
    square.setToProduct(square, square);
    expectNear(square, a * a, "square in place");

    // The inverse covers the full matrix, last row included.
    expectNear(a * a.inverse(), Matrix2d(), "a * inverse");
    Matrix2d inverted = a;
    expectNear(inverted.invert() * a, Matrix2d(), "invert");
    // A singular matrix is not refused: with 1 * 4 - 2 * 2 = 0 the inverse holds infinities or
    // NaN, and a caller who needs finite values has to test first.
    EXPECT_FALSE(std::isfinite(matrix(1, 2, 0, 2, 4, 0).inverse().m[0][0]));

    expectNear(a.transpose(), matrix(1, 4, 0.5, 2, 5, 0.25, 3, 6, 2), "transpose");
    Matrix2d transposed = a;
    expectNear(transposed.transposeIt(), a.transpose(), "transposeIt");

    // det() covers only the upper left 2 x 2 block and gives -3; the determinant of the whole
    // matrix would be -6.
    EXPECT_EQ(a.det(), 1.0 * 5 - 4.0 * 2);
    // 5 is the length of the first row, (3, 4); the first column, (3, 0), would give 3.
    EXPECT_EQ(matrix(3, 4, 0, 0, 1, 0).scale(), 5.0);

    Matrix2d t;
    t.setToTranslation(Vector2d(7, 8));
    EXPECT_EQ(t.translation().x, 7.0);
    EXPECT_EQ(t.translation().y, 8.0);
    t.m[0][0] = 2.0;
    // setTranslation replaces only the last column's offsets and keeps the 2 put into m[0][0],
    // whereas setToTranslation above builds the whole matrix.
    t.setTranslation(Vector2d(1, 2));
    EXPECT_EQ(t.m[0][0], 2.0);
    EXPECT_EQ(t.m[1][2], 2.0);
    EXPECT_TRUE(t.setToIdentity() == Matrix2d::kIdentity);

    Point2d origin;
    Vector2d xAxis;
    VectorUL yAxis;
    // Origin and axes are the columns of the matrix. The y axis goes into a VectorUL with its
    // components as they are; nothing is flipped for y down.
    a.getCoordSystem(origin, xAxis, yAxis);
    EXPECT_TRUE(origin == Point2d(3, 6));
    EXPECT_TRUE(xAxis == Vector2d(1, 4));
    EXPECT_TRUE(yAxis == Vector2d(2, 5));
}

TEST(Matrix2d, EqualityAndSingularity)
{
    Matrix2d const a = matrix(1, 2, 3, 4, 5, 6);
    EXPECT_TRUE(a == matrix(1, 2, 3, 4, 5, 6, 9, 9, 9)) << "the last row is not compared";
    EXPECT_TRUE(matrix(1, 2, 0, 4, 5, 6).isEqualTo(matrix(1, 2, 1e-10, 4, 5, 6))) << "tolerance is inclusive";
    EXPECT_FALSE(matrix(1, 2, 0, 4, 5, 6).isEqualTo(matrix(1, 2, 1.0001e-10, 4, 5, 6)));
    EXPECT_TRUE(a != matrix(1, 2, 3, 4, 5, 6 + 1e-9));
    EXPECT_FALSE(a == matrix(1, 2, 3, 4, 5.5, 6));

    struct Case {
        char const* why;
        Matrix2d m;
        // Depends on the axes, which are the columns: (1, 0) and (2, 0) are parallel, (1, 1) and
        // (-3, -3) opposite, and (0, 1e-11) is too short to count as an axis. The shear's axes (1,
        // 0) and (1, 1) meet at an angle, so it can be inverted.
        bool singular;
    } const cases[] = {
        {"identity", Matrix2d(), false},
        {"parallel axes", matrix(1, 2, 5, 0, 0, 5), true},
        {"opposite axes", matrix(1, -3, 0, 1, -3, 0), true},
        {"a vanishing axis", matrix(0, 1, 0, 1e-11, 1, 0), true},
        {"a shear", matrix(1, 1, 0, 0, 1, 0), false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.m.isSingular(), c.singular) << c.why;
}

TEST(Matrix2d, IsConformalTable)
{
    // Marks outputs that must stay untouched: the outputs start as NaN, and a value written by the
    // call would replace it.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const c30 = 3 * std::cos(kPi / 6);
    double const s30 = 3 * std::sin(kPi / 6);
    struct Case {
        char const* why;
        Matrix2d m;
        bool conformal;
        // The scale is written even when the answer is false. It is the length of the first
        // column: the matrix with non-orthogonal columns gives 1 for (1, 0), where its first row
        // (1, 1) would give sqrt(2). The angle is written only for conformal matrices, and the
        // axis only for reflections.
        double scale, angle;
        int mirrored;  // -1: not written
        double axisX, axisY;  // NaN: not written
    } const cases[] = {
        {"reflection", matrix(2, 0, 7, 0, -2, 7), true, 2, 0, 1, 1, 0},
        {"reflection with a negative first entry", matrix(-1, 0, 0, 0, 1, 0), true, 1, 0, 1, 0, 1},
        {"rotation by 30 degrees, scale 3", matrix(c30, -s30, 0, s30, c30, 0), true, 3, kPi / 6, 0, nan, nan},
        {"unequal scales", matrix(2, 0, 0, 0, 3, 0), false, 2, nan, -1, nan, nan},
        {"columns not orthogonal", matrix(1, 1, 0, 0, 1, 0), false, 1, nan, -1, nan, nan},
        {"vanishing scale", matrix(1e-8, 0, 0, 0, 1e-8, 0), false, 1e-8, nan, -1, nan, nan},
    };
    for (auto const& c : cases) {
        double scale = nan;
        double angle = nan;
        bool mirrored = false;
        // A bool has no spare value to play the part of NaN, so for rows marked -1 the check is
        // that it still has its starting value.
        bool const mirroredBefore = mirrored;
        Vector2d axis(nan, nan);
        EXPECT_EQ(c.m.isConformal(scale, angle, mirrored, axis), c.conformal) << c.why;
        EXPECT_NEAR(scale, c.scale, 1e-12) << c.why;
        // NaN needs its own branch, because EXPECT_NEAR fails whenever one side is NaN.
        if (std::isnan(c.angle))
            EXPECT_TRUE(std::isnan(angle)) << c.why;
        else
            EXPECT_NEAR(angle, c.angle, 1e-12) << c.why;
        EXPECT_EQ(mirrored, c.mirrored < 0 ? mirroredBefore : c.mirrored == 1) << c.why;
        if (std::isnan(c.axisX)) {
            EXPECT_TRUE(std::isnan(axis.x) && std::isnan(axis.y)) << c.why;
        } else {
            EXPECT_EQ(axis.x, c.axisX) << c.why;
            EXPECT_EQ(axis.y, c.axisY) << c.why;
        }
    }
}

} // namespace
