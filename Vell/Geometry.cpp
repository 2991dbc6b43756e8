/*
 * Implements plane geometry on doubles: points, vectors with y up, vectors with y down (VectorUL)
 * and 3x3 matrices acting on column vectors. Points take the full matrix, while vectors leave out
 * its translation column. Most matrix builders compose simpler matrices through setToProduct, in
 * which the right-hand factor acts first. Comparisons and snapping share one small absolute
 * tolerance, so rounding noise near an axis does not change a result. Mutating operations return
 * the object itself so that calls can be chained.
 */
#include "Vell/Geometry.h"

#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"

#include <cmath>

namespace Vell {

namespace {

// Absolute, not relative to the size of the values: it suits unit vectors well, but two different
// vectors shorter than this compare as equal.
constexpr double kTolerance = 1e-10;
constexpr double kPi = 3.14159265358979323846;

// Compared exactly, so even a tiny deviation in the last row makes transformBy compute and divide
// by w.
bool hasAffineLastRow(Matrix2d const& matrix)
{
    return matrix.m[2][0] == 0.0 && matrix.m[2][1] == 0.0 && matrix.m[2][2] == 1.0;
}

double snapToZero(double value) { return std::fabs(value) < kTolerance ? 0.0 : value; }

// Snaps a freshly divided unit vector onto an axis when it lies within the tolerance of it.
void snapUnit(double& x, double& y)
{
    // When one component is snapped to 0 the other becomes exactly 1 or -1, which keeps the length
    // at 1: (1e-12, -0.9999999) turns into (0, -1). The inner tests stop a vector with two tiny
    // components from being blown up to unit length.
    if (std::fabs(x) <= kTolerance) {
        x = 0.0;
        if (std::fabs(y) > kTolerance)
            y = y < 0.0 ? -1.0 : 1.0;
    }
    if (std::fabs(y) <= kTolerance) {
        y = 0.0;
        if (std::fabs(x) > kTolerance)
            x = x < 0.0 ? -1.0 : 1.0;
    }
}

void rotateComponents(double angle, double& x, double& y)
{
    // A zero angle leaves the components untouched, without even the snapping below.
    if (angle == 0.0)
        return;
    double const c = std::cos(angle);
    double const s = std::sin(angle);
    // Both results are computed before either is stored, because each needs the old x and y.
    // Turning (1, 0) by a quarter gives an x of about 6e-17, which snapToZero makes exactly 0.
    double const nx = c * x - s * y;
    double const ny = s * x + c * y;
    x = snapToZero(nx);
    y = snapToZero(ny);
}

// Direction of (x, y), y up, in [0, 2 pi), for a vector off the y axis (|x| > 1e-10).
double directionOffAxis(double x, double y)
{
    double a = std::atan(y / x);
    // Must come before the wrap below: (1, -1e-12) would otherwise answer almost 2 pi instead of
    // 0.
    if (std::fabs(a) <= kTolerance)
        a = 0.0;
    // The quotient y / x is the same for opposite vectors, so the sign of x decides the half
    // plane. (-1, -1) gives atan(1) = pi/4 and becomes 5 pi/4; (1, -1) gives -pi/4 and is wrapped
    // to 7 pi/4.
    if (x < 0.0)
        a += kPi;
    if (a < 0.0)
        a += 2.0 * kPi;
    return a;
}

} // namespace

// Point2d

Point2d& Point2d::set(int xPos, int yPos)
{
    x = xPos;
    y = yPos;
    return *this;
}

Point2d& Point2d::set(double xPos, double yPos)
{
    x = xPos;
    y = yPos;
    return *this;
}

Point2d& Point2d::transformBy(Matrix2d const& matrix)
{
    double const (&m)[3][3] = matrix.m;
    double nx = m[0][0] * x + m[0][1] * y + m[0][2];
    double ny = m[1][0] * x + m[1][1] * y + m[1][2];
    if (!hasAffineLastRow(matrix)) {
        // A general last row calls for the homogeneous divide; w must not be 0 for the point.
        double const w = m[2][0] * x + m[2][1] * y + m[2][2];
        nx /= w;
        ny /= w;
    }
    x = nx;
    y = ny;
    return *this;
}

double Point2d::distance(Point2d const& other) const
{
    // Goes through the run time of the current session, so one has to be available, unlike for
    // Vector2d::length, which calls sqrt itself.
    return VELLSession::currentRunTime()->hypotenuse(x - other.x, y - other.y);
}

Vector2d Point2d::operator-(Point2d const& other) const { return Vector2d(x - other.x, y - other.y); }

Point2d Point2d::operator+(Vector2d const& vector) const { return Point2d(x + vector.x, y + vector.y); }

Point2d Point2d::operator-(Vector2d const& vector) const { return Point2d(x - vector.x, y - vector.y); }

Point2d& Point2d::operator+=(Vector2d const& vector)
{
    x += vector.x;
    y += vector.y;
    return *this;
}

Point2d& Point2d::operator-=(Vector2d const& vector)
{
    x -= vector.x;
    y -= vector.y;
    return *this;
}

bool Point2d::operator==(Point2d const& other) const
{
    // Compares each coordinate within the tolerance, so equality is not transitive: a may equal b
    // and b equal c while a and c differ.
    return std::fabs(x - other.x) < kTolerance && std::fabs(y - other.y) < kTolerance;
}

bool Point2d::operator!=(Point2d const& other) const { return !(*this == other); }

// Point3d

Point3d& Point3d::set(int xPos, int yPos, int zPos)
{
    x = xPos;
    y = yPos;
    z = zPos;
    return *this;
}

Point3d& Point3d::set(double xPos, double yPos, double zPos)
{
    x = xPos;
    y = yPos;
    z = zPos;
    return *this;
}

bool Point3d::operator==(Point3d const& other) const
{
    return std::fabs(x - other.x) < kTolerance && std::fabs(y - other.y) < kTolerance &&
           std::fabs(z - other.z) < kTolerance;
}

bool Point3d::operator!=(Point3d const& other) const { return !(*this == other); }

// Vector2d

Vector2d::~Vector2d() = default;

Vector2d& Vector2d::set(Vector2d const& other)
{
    x = other.x;
    y = other.y;
    return *this;
}

Vector2d& Vector2d::set(double xComp, double yComp)
{
    x = xComp;
    y = yComp;
    return *this;
}

Vector2d& Vector2d::transformBy(Matrix2d const& matrix)
{
    double const (&m)[3][3] = matrix.m;
    // The translation entries m[0][2] and m[1][2] are left out, so moving a figure does not change
    // its vectors.
    double nx = m[0][0] * x + m[0][1] * y;
    double ny = m[1][0] * x + m[1][1] * y;
    if (!hasAffineLastRow(matrix)) {
        double const w = m[2][2] + m[2][0] * x + m[2][1] * y;
        nx /= w;
        ny /= w;
    }
    x = nx;
    y = ny;
    return *this;
}

Vector2d& Vector2d::rotate(double angle)
{
    rotateComponents(angle, x, y);
    return *this;
}

double Vector2d::length() const { return std::sqrt(x * x + y * y); }

double Vector2d::angle() const
{
    // Near the y axis y / x would overflow or lose meaning, so the sign of y decides alone. The
    // zero vector falls in here and answers pi/2.
    if (std::fabs(x) > kTolerance)
        return directionOffAxis(x, y);
    return y < 0.0 ? 1.5 * kPi : 0.5 * kPi;
}

double Vector2d::angleTo(Vector2d const& other) const
{
    // The unsigned angle in [0, pi], the same in both directions. Rounding can push the cosine of
    // parallel vectors just past 1 or -1, where acos gives NaN, hence the two early returns. Both
    // vectors need a length other than 0.
    double const c = dotProduct(other) / (length() * other.length());
    if (c > 1.0)
        return 0.0;
    if (c < -1.0)
        return kPi;
    return std::acos(c);
}

double Vector2d::ccwAngleTo(Vector2d const& other) const
{
    // Turns a copy of the other vector back by this one's angle and reads off what remains. From
    // (0, 1) to (-1, 0) the copy becomes (0, 1) and the answer is pi/2. The qualified calls hold
    // to the y-up versions even when this is a VectorUL.
    Vector2d turned(other.x, other.y);
    turned.Vector2d::rotate(-Vector2d::angle());
    return turned.Vector2d::angle();
}

Vector2d& Vector2d::normalize()
{
    double const len = length();
    // Vectors too short to have a usable direction stay as they are, so normalizing the zero
    // vector leaves it zero.
    if (len <= kTolerance)
        return *this;
    x /= len;
    y /= len;
    snapUnit(x, y);
    return *this;
}

Vector2d Vector2d::normal() const
{
    // Divides without the length test of normalize, so the caller must make sure the vector is not
    // zero.
    double const len = length();
    Vector2d unit(x / len, y / len);
    snapUnit(unit.x, unit.y);
    return unit;
}

Vector2d& Vector2d::negate()
{
    x = -x;
    y = -y;
    return *this;
}

Vector2d Vector2d::perpVector() const { return Vector2d(-y, x); }

double Vector2d::dotProduct(Vector2d const& other) const { return x * other.x + y * other.y; }

bool Vector2d::isCodirectionalTo(Vector2d const& other) const
{
    // Normalizes copies and compares them as points on the unit circle, so lengths play no part. A
    // zero vector stays zero and matches only another vector that normalize leaves near zero.
    Vector2d a(x, y);
    Vector2d b(other.x, other.y);
    a.Vector2d::normalize();
    b.Vector2d::normalize();
    return (a - b).Vector2d::length() <= kTolerance;
}

bool Vector2d::isParallelTo(Vector2d const& other) const
{
    Vector2d const a = Vector2d::normal();
    Vector2d b = other.Vector2d::normal();
    // Opposite directions count as parallel: for (1, 0) and (-2, 0) the second unit vector is (-1,
    // 0), the dot product is negative, and negating makes the two equal. Both vectors must be
    // nonzero, since normal divides by the length.
    if (a.Vector2d::dotProduct(b) < 0.0)
        b.Vector2d::negate();
    return (a - b).Vector2d::length() <= kTolerance;
}

bool Vector2d::isEqualTo(Vector2d const& other) const
{
    return std::fabs(x - other.x) <= kTolerance && std::fabs(y - other.y) <= kTolerance;
}

Vector2d Vector2d::getOrthoVector() const
{
    // Lays the full length along the axis of the larger component and keeps its sign: (3, -4)
    // gives (0, -5). A tie goes to the x axis.
    double const len = length();
    if (std::fabs(x) >= std::fabs(y))
        return Vector2d(x < 0.0 ? -len : len, 0.0);
    return Vector2d(0.0, y < 0.0 ? -len : len);
}

Vector2d Vector2d::operator-() const { return Vector2d(-x, -y); }

Vector2d Vector2d::operator-(Vector2d const& other) const { return Vector2d(x - other.x, y - other.y); }

Vector2d& Vector2d::operator-=(Vector2d const& other)
{
    x -= other.x;
    y -= other.y;
    return *this;
}

Point2d Vector2d::operator-(Point2d const& point) const { return Point2d(x - point.x, y - point.y); }

Point2d Vector2d::operator+(Point2d const& point) const { return Point2d(x + point.x, y + point.y); }

Vector2d Vector2d::operator+(Vector2d const& other) const { return Vector2d(x + other.x, y + other.y); }

Vector2d& Vector2d::operator+=(Vector2d const& other)
{
    x += other.x;
    y += other.y;
    return *this;
}

Vector2d Vector2d::operator*(double const& factor) const { return Vector2d(x * factor, y * factor); }

Vector2d& Vector2d::operator*=(double const& factor)
{
    x *= factor;
    y *= factor;
    return *this;
}

Vector2d Vector2d::operator/(double const& divisor) const { return Vector2d(x / divisor, y / divisor); }

Vector2d& Vector2d::operator/=(double const& divisor)
{
    x /= divisor;
    y /= divisor;
    return *this;
}

bool Vector2d::operator==(Vector2d const& other) const
{
    return std::fabs(x - other.x) < kTolerance && std::fabs(y - other.y) < kTolerance;
}

bool Vector2d::operator!=(Vector2d const& other) const { return !(*this == other); }

// VectorUL: the y-up operations applied to (x, -y).

VectorUL::~VectorUL() = default;

VectorUL& VectorUL::rotate(double angle)
{
    // Flips into y-up, turns and flips back, so a positive angle is counterclockwise as seen with
    // y pointing down: (1, 0) turned by pi/2 becomes (0, -1).
    double flippedY = -y;
    rotateComponents(angle, x, flippedY);
    y = -flippedY;
    return *this;
}

double VectorUL::angle() const
{
    // y is negated to suit the y-up helper, so (1, -1), which points up and right on the screen,
    // answers pi/4.
    if (std::fabs(x) > kTolerance)
        return directionOffAxis(x, -y);
    // The zero vector counts as pointing down the screen.
    return y < 0.0 ? 0.5 * kPi : 1.5 * kPi;
}

double VectorUL::ccwAngleTo(Vector2d const& other) const
{
    double const own = VectorUL::angle();
    // The other vector is copied into a VectorUL, so its y is read as pointing down whatever its
    // own class is. From (1, 0) to (0, -1) the answer is pi/2.
    VectorUL turned(other.x, other.y);
    turned.VectorUL::rotate(-own);
    return turned.VectorUL::angle();
}

Vector2d VectorUL::perpVector() const { return Vector2d(-y, x); }

// Matrix2d

Matrix2d const Matrix2d::kIdentity;

Matrix2d& Matrix2d::setToIdentity()
{
    *this = Matrix2d();
    return *this;
}

Matrix2d& Matrix2d::setToTranslation(Vector2d const& vector)
{
    // The reset is what sets this apart from setTranslation, which replaces the translation and
    // keeps any rotation or scaling already present.
    setToIdentity();
    return setTranslation(vector);
}

Matrix2d& Matrix2d::setTranslation(Vector2d const& vector)
{
    m[0][2] = vector.x;
    m[1][2] = vector.y;
    return *this;
}

Vector2d Matrix2d::translation() const { return Vector2d(m[0][2], m[1][2]); }

Matrix2d& Matrix2d::setToRotation(double angle, Point2d const& centre)
{
    // Just the upper 2x2 block is filled in; the other entries come from the default constructor.
    // Read from the right, the product moves the centre to the origin, turns, and moves back. With
    // centre (1, 0) and pi/2, the point (2, 0) goes to (1, 0), then (0, 1), and ends at (1, 1).
    Matrix2d turn;
    double const c = std::cos(angle);
    double const s = std::sin(angle);
    turn.m[0][0] = c;
    turn.m[0][1] = -s;
    turn.m[1][0] = s;
    turn.m[1][1] = c;
    *this = translation(Vector2d(centre.x, centre.y)) * turn * translation(Vector2d(-centre.x, -centre.y));
    return *this;
}

Matrix2d& Matrix2d::setToScaling(double factor, Point2d const& centre)
{
    return setToScaling(factor, factor, centre);
}

Matrix2d& Matrix2d::setToScaling(double xFactor, double yFactor, Point2d const& centre)
{
    // Stretches about the centre, which stays fixed: with centre (10, 0) and factor 2, x = 12 is 2
    // away from the centre and ends 4 away, at 14.
    Matrix2d stretch;
    stretch.m[0][0] = xFactor;
    stretch.m[1][1] = yFactor;
    *this = translation(Vector2d(centre.x, centre.y)) * stretch * translation(Vector2d(-centre.x, -centre.y));
    return *this;
}

// Mirroring in a point is a half turn about it: with centre (1, 1), (3, 1) goes to (-1, 1).
// Orientation is kept, so isConformal does not report it as mirrored.
Matrix2d& Matrix2d::setToMirroring(Point2d const& centre) { return setToRotation(kPi, centre); }

Matrix2d& Matrix2d::setCoordSystem(Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis)
{
    // The axes go into the columns, so the matrix maps local coordinates to outer ones: (0, 0) to
    // the origin and (1, 0) to origin plus xAxis.
    m[0][0] = xAxis.x;
    m[1][0] = xAxis.y;
    m[0][1] = yAxis.x;
    m[1][1] = yAxis.y;
    m[0][2] = origin.x;
    m[1][2] = origin.y;
    m[2][0] = 0.0;
    m[2][1] = 0.0;
    m[2][2] = 1.0;
    return *this;
}

void Matrix2d::getCoordSystem(Point2d& origin, Vector2d& xAxis, Vector2d& yAxis) const
{
    origin.set(m[0][2], m[1][2]);
    xAxis.Vector2d::set(m[0][0], m[1][0]);
    yAxis.Vector2d::set(m[0][1], m[1][1]);
}

Matrix2d& Matrix2d::setToAlignCoordSys(Point2d const& origin1, Vector2d const& xAxis1, Vector2d const& yAxis1,
                                       Point2d const& origin2, Vector2d const& xAxis2, Vector2d const& yAxis2)
{
    Matrix2d from;
    from.setCoordSystem(origin1, xAxis1, yAxis1);
    Matrix2d to;
    to.setCoordSystem(origin2, xAxis2, yAxis2);
    // The inverse turns an outer point into coordinates of the first system, and the second matrix
    // places these same coordinates in the other system, so origin1 lands on origin2. The first
    // pair of axes must not be parallel, or there is no inverse.
    return setToProduct(to, from.inverse());
}

Matrix2d Matrix2d::rotation(double angle, Point2d const& centre)
{
    Matrix2d result;
    return result.setToRotation(angle, centre);
}

Matrix2d Matrix2d::translation(Vector2d const& vector)
{
    Matrix2d result;
    return result.setToTranslation(vector);
}

Matrix2d Matrix2d::scaling(double factor, Point2d const& centre)
{
    Matrix2d result;
    return result.setToScaling(factor, centre);
}

Matrix2d Matrix2d::mirroring(Point2d const& centre)
{
    Matrix2d result;
    return result.setToMirroring(centre);
}

Matrix2d Matrix2d::alignCoordSys(Point2d const& origin1, Vector2d const& xAxis1, Vector2d const& yAxis1,
                                 Point2d const& origin2, Vector2d const& xAxis2, Vector2d const& yAxis2)
{
    Matrix2d result;
    return result.setToAlignCoordSys(origin1, xAxis1, yAxis1, origin2, xAxis2, yAxis2);
}

Matrix2d& Matrix2d::setToProduct(Matrix2d const& a, Matrix2d const& b)
{
    // Built aside so that a or b may be this matrix.
    Matrix2d product;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            product.m[row][column] =
                a.m[row][0] * b.m[0][column] + a.m[row][1] * b.m[1][column] + a.m[row][2] * b.m[2][column];
        }
    }
    *this = product;
    return *this;
}

// The other matrix acts after this one. If this is a translation by 5 in x and the other a scaling
// by 2, x goes to 2x + 10; postMultBy would give 2x + 5.
Matrix2d& Matrix2d::preMultBy(Matrix2d const& other) { return setToProduct(other, *this); }

Matrix2d& Matrix2d::postMultBy(Matrix2d const& other) { return setToProduct(*this, other); }

Matrix2d& Matrix2d::operator*=(Matrix2d const& other) { return setToProduct(*this, other); }

Matrix2d Matrix2d::operator*(Matrix2d const& other) const
{
    Matrix2d result;
    return result.setToProduct(*this, other);
}

Matrix2d Matrix2d::inverse() const
{
    double const a00 = m[0][0], a01 = m[0][1], a02 = m[0][2];
    double const a10 = m[1][0], a11 = m[1][1], a12 = m[1][2];
    double const a20 = m[2][0], a21 = m[2][1], a22 = m[2][2];
    // These cofactors of the first row serve twice, for the determinant and as the first column of
    // the result. The determinant is the full 3x3 one and must not be 0. For a scaling by 2 with
    // an x translation of 6 it is 4, the factor becomes 0.5 and the translation -12 / 4 = -3.
    double const c00 = a11 * a22 - a12 * a21;
    double const c01 = a12 * a20 - a10 * a22;
    double const c02 = a10 * a21 - a11 * a20;
    double const determinant = a00 * c00 + a01 * c01 + a02 * c02;

    Matrix2d result;
    result.m[0][0] = c00 / determinant;
    result.m[0][1] = (a02 * a21 - a01 * a22) / determinant;
    result.m[0][2] = (a01 * a12 - a02 * a11) / determinant;
    result.m[1][0] = c01 / determinant;
    result.m[1][1] = (a00 * a22 - a02 * a20) / determinant;
    result.m[1][2] = (a02 * a10 - a00 * a12) / determinant;
    result.m[2][0] = c02 / determinant;
    result.m[2][1] = (a01 * a20 - a00 * a21) / determinant;
    result.m[2][2] = (a00 * a11 - a01 * a10) / determinant;
    return result;
}

Matrix2d& Matrix2d::invert()
{
    *this = inverse();
    return *this;
}

Matrix2d Matrix2d::transpose() const
{
    Matrix2d result;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            result.m[row][column] = m[column][row];
    return result;
}

Matrix2d& Matrix2d::transposeIt()
{
    *this = transpose();
    return *this;
}

// Takes the upper 2x2 block alone, which equals the full determinant when the last row is 0, 0, 1.
// It is negative when the matrix mirrors.
double Matrix2d::det() const { return m[0][0] * m[1][1] - m[1][0] * m[0][1]; }

// The length of the first row, which is the common factor only if the scaling is uniform: a
// stretch by 2 and 3 followed by a quarter turn answers 3.
double Matrix2d::scale() const { return std::sqrt(m[0][0] * m[0][0] + m[0][1] * m[0][1]); }

bool Matrix2d::isSingular() const
{
    Point2d origin;
    Vector2d xAxis;
    Vector2d yAxis;
    getCoordSystem(origin, xAxis, yAxis);
    // Has to precede isParallelTo, which divides by these lengths. Judging by direction instead of
    // determinant keeps a uniformly tiny but regular matrix, such as a scaling by 1e-6, from
    // counting as singular.
    if (xAxis.length() < kTolerance || yAxis.length() < kTolerance)
        return true;
    return xAxis.isParallelTo(yAxis);
}

bool Matrix2d::isEqualTo(Matrix2d const& other) const
{
    // Compares the top two rows, taken as column vectors; the last row plays no part.
    for (int column = 0; column < 3; ++column) {
        Vector2d const mine(m[0][column], m[1][column]);
        Vector2d const theirs(other.m[0][column], other.m[1][column]);
        if (!mine.isEqualTo(theirs))
            return false;
    }
    return true;
}

bool Matrix2d::operator==(Matrix2d const& other) const { return isEqualTo(other); }

bool Matrix2d::operator!=(Matrix2d const& other) const { return !isEqualTo(other); }

bool Matrix2d::isConformal(double& scaleOut, double& angleOut, bool& mirrored, Vector2d& axis) const
{
    double const a = m[0][0];
    double const c = m[1][0];
    double const b = m[0][1];
    double const d = m[1][1];

    // Written before the tests, so it changes even when the answer is false; the other outputs are
    // set only on success, and axis only for a mirrored matrix.
    scaleOut = std::sqrt(a * a + c * c);
    if (scaleOut < 1e-7)
        return false;
    // Grows with the scale, so a strongly enlarging matrix is allowed proportionally larger
    // rounding errors.
    double const tol = scaleOut * 1e-7;
    if (std::fabs(a * b + c * d) > tol)
        return false;

    // A scaled rotation has the form a = d, c = -b. The angle comes from atan2 and so lies in
    // [-pi, pi], not in the [0, 2 pi) of Vector2d::angle.
    if (std::fabs(a - d) < tol && std::fabs(c + b) < tol) {
        mirrored = false;
        angleOut = std::atan2(c, a);
        return true;
    }
    if (std::fabs(a + d) < tol && std::fabs(c - b) < tol) {
        mirrored = true;
        angleOut = 0.0;
        // For a mirror line at angle t/2, a is scale * cos t and c is scale * sin t, and both
        // formulas give a vector along that line. Choosing by the sign of a avoids cancellation:
        // for a = -1, c = 0 the second would be (0, 0), while the first gives (0, 2), the y axis.
        // For a = 0, c = 1 the axis is the diagonal (1, 1) before normalizing.
        axis = a < 0.0 ? Vector2d(c, scaleOut - a) : Vector2d(scaleOut + a, c);
        axis.Vector2d::normalize();
        return true;
    }
    return false;
}

} // namespace Vell
