#ifndef VELL_GEOMETRY_H
#define VELL_GEOMETRY_H

#include <cstdint>

namespace Vell {

class Matrix2d;
class Point2d;
class Vector2d;

// Width and height of a raster, in pixels.
class Size {
public:
    Size() : width(0), height(0) {}
    Size(std::int32_t w, std::int32_t h) : width(w), height(h) {}

    bool operator==(Size const& other) const { return width == other.width && height == other.height; }
    bool operator!=(Size const& other) const { return !(*this == other); }

    std::int32_t width;
    std::int32_t height;
};

// A pixel position: x is the column, y the row.
class Offset {
public:
    Offset() : x(0), y(0) {}
    Offset(std::int32_t xPos, std::int32_t yPos) : x(xPos), y(yPos) {}

    bool operator==(Offset const& other) const { return x == other.x && y == other.y; }
    bool operator!=(Offset const& other) const { return !(*this == other); }

    std::int32_t x;
    std::int32_t y;
};

// The index of a tile in a tile grid.
class RowColumn {
public:
    RowColumn() : row(0), column(0) {}
    RowColumn(std::int32_t r, std::int32_t c) : row(r), column(c) {}

    bool operator==(RowColumn const& other) const { return row == other.row && column == other.column; }
    bool operator!=(RowColumn const& other) const { return !(*this == other); }

    std::int32_t row;
    std::int32_t column;
};

// A point of the plane. Equality allows an absolute difference below 1e-10 per coordinate.
class Point2d {
public:
    Point2d() : x(0.0), y(0.0) {}
    Point2d(int xPos, int yPos) : x(xPos), y(yPos) {}
    Point2d(double xPos, double yPos) : x(xPos), y(yPos) {}

    Point2d& set(int xPos, int yPos);
    Point2d& set(double xPos, double yPos);

    // Maps the point by the full matrix, dividing by the homogeneous term unless the last row
    // is exactly (0, 0, 1).
    Point2d& transformBy(Matrix2d const& matrix);

    // Euclidean distance through the session's run time; throws VELLException* without a session.
    double distance(Point2d const& other) const;

    // The vector from `other` to this point.
    Vector2d operator-(Point2d const& other) const;
    Point2d operator+(Vector2d const& vector) const;
    Point2d operator-(Vector2d const& vector) const;
    Point2d& operator+=(Vector2d const& vector);
    Point2d& operator-=(Vector2d const& vector);

    bool operator==(Point2d const& other) const;
    bool operator!=(Point2d const& other) const;

    double x;
    double y;
};

// A point of space, such as a correlation's insertion point.
class Point3d {
public:
    Point3d() : x(0.0), y(0.0), z(0.0) {}
    Point3d(int xPos, int yPos, int zPos) : x(xPos), y(yPos), z(zPos) {}
    Point3d(double xPos, double yPos, double zPos) : x(xPos), y(yPos), z(zPos) {}

    Point3d& set(int xPos, int yPos, int zPos);
    Point3d& set(double xPos, double yPos, double zPos);

    bool operator==(Point3d const& other) const;
    bool operator!=(Point3d const& other) const;

    double x;
    double y;
    double z;
};

// A vector of the plane with y upwards; angles in radians, counter-clockwise. Results close to
// an axis snap onto it (tolerance 1e-10) so that quarter turns stay exact.
class Vector2d {
public:
    Vector2d() : x(0.0), y(0.0) {}
    Vector2d(double xComp, double yComp) : x(xComp), y(yComp) {}
    Vector2d(Vector2d const& other) = default;
    Vector2d& operator=(Vector2d const& other) = default;
    virtual ~Vector2d();

    virtual Vector2d& set(Vector2d const& other);
    virtual Vector2d& set(double xComp, double yComp);
    // Applies the linear part of the matrix (no translation), with the projective division
    // unless the last row is exactly (0, 0, 1).
    virtual Vector2d& transformBy(Matrix2d const& matrix);
    virtual Vector2d& rotate(double angle);
    virtual double length() const;
    // Direction in [0, 2 pi).
    virtual double angle() const;
    // Unsigned angle to the other vector, in [0, pi].
    virtual double angleTo(Vector2d const& other) const;
    // Counter-clockwise angle from this vector to the other, in [0, 2 pi).
    virtual double ccwAngleTo(Vector2d const& other) const;
    // Makes the vector a unit vector; leaves a vector of length 1e-10 or less unchanged.
    virtual Vector2d& normalize();
    // The unit vector; not guarded against a zero vector.
    virtual Vector2d normal() const;
    virtual Vector2d& negate();
    virtual Vector2d perpVector() const;
    virtual double dotProduct(Vector2d const& other) const;
    virtual bool isCodirectionalTo(Vector2d const& other) const;
    virtual bool isParallelTo(Vector2d const& other) const;
    // Both components within 1e-10, inclusive (operator== excludes the bound).
    virtual bool isEqualTo(Vector2d const& other) const;
    // The vector of the same length along the axis of the larger component.
    virtual Vector2d getOrthoVector() const;
    virtual Vector2d operator-() const;
    virtual Vector2d operator-(Vector2d const& other) const;
    virtual Vector2d& operator-=(Vector2d const& other);
    virtual Point2d operator-(Point2d const& point) const;
    virtual Point2d operator+(Point2d const& point) const;
    virtual Vector2d operator+(Vector2d const& other) const;
    virtual Vector2d& operator+=(Vector2d const& other);
    virtual Vector2d operator*(double const& factor) const;
    virtual Vector2d& operator*=(double const& factor);
    virtual Vector2d operator/(double const& divisor) const;
    virtual Vector2d& operator/=(double const& divisor);
    virtual bool operator==(Vector2d const& other) const;
    virtual bool operator!=(Vector2d const& other) const;

    double x;
    double y;
};

// A direction in a raster frame, y downwards: angles turn counter-clockwise as seen on screen.
class VectorUL : public Vector2d {
public:
    VectorUL() = default;
    VectorUL(double xComp, double yComp) : Vector2d(xComp, yComp) {}
    VectorUL(VectorUL const& other) = default;
    VectorUL(Vector2d const& other) : Vector2d(other) {}
    VectorUL& operator=(VectorUL const& other) = default;
    ~VectorUL() override;

    VectorUL& rotate(double angle) override;
    double angle() const override;
    double ccwAngleTo(Vector2d const& other) const override;
    Vector2d perpVector() const override;
};

// A 3 x 3 matrix acting on column vectors (x, y, 1); the identity by default.
class Matrix2d {
public:
    constexpr Matrix2d() : m{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}} {}

    static Matrix2d const kIdentity;

    Matrix2d& setToIdentity();
    Matrix2d& setToTranslation(Vector2d const& vector);
    Matrix2d& setTranslation(Vector2d const& vector);
    Vector2d translation() const;
    // Counter-clockwise rotation (y up) about the centre.
    Matrix2d& setToRotation(double angle, Point2d const& centre);
    Matrix2d& setToScaling(double factor, Point2d const& centre);
    Matrix2d& setToScaling(double xFactor, double yFactor, Point2d const& centre);
    // Point reflection through the centre.
    Matrix2d& setToMirroring(Point2d const& centre);
    // Columns x axis, y axis and origin over the row (0, 0, 1).
    Matrix2d& setCoordSystem(Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis);
    void getCoordSystem(Point2d& origin, Vector2d& xAxis, Vector2d& yAxis) const;
    // The map carrying coordinate system 1 onto coordinate system 2.
    Matrix2d& setToAlignCoordSys(Point2d const& origin1, Vector2d const& xAxis1, Vector2d const& yAxis1,
                                 Point2d const& origin2, Vector2d const& xAxis2, Vector2d const& yAxis2);

    static Matrix2d rotation(double angle, Point2d const& centre);
    static Matrix2d translation(Vector2d const& vector);
    static Matrix2d scaling(double factor, Point2d const& centre);
    static Matrix2d mirroring(Point2d const& centre);
    static Matrix2d alignCoordSys(Point2d const& origin1, Vector2d const& xAxis1, Vector2d const& yAxis1,
                                  Point2d const& origin2, Vector2d const& xAxis2, Vector2d const& yAxis2);

    // this = a * b; either may be this matrix.
    Matrix2d& setToProduct(Matrix2d const& a, Matrix2d const& b);
    // this = other * this.
    Matrix2d& preMultBy(Matrix2d const& other);
    // this = this * other.
    Matrix2d& postMultBy(Matrix2d const& other);
    Matrix2d& operator*=(Matrix2d const& other);
    Matrix2d operator*(Matrix2d const& other) const;

    // Adjugate over the determinant of the full matrix; a singular matrix gives non-finite values.
    Matrix2d inverse() const;
    Matrix2d& invert();
    Matrix2d transpose() const;
    Matrix2d& transposeIt();

    // Determinant of the linear part.
    double det() const;
    double scale() const;
    bool isSingular() const;
    // Compares the first two rows only, 1e-10 inclusive per entry.
    bool isEqualTo(Matrix2d const& other) const;
    bool operator==(Matrix2d const& other) const;
    bool operator!=(Matrix2d const& other) const;
    // True for a uniform scaling combined with a rotation or with a reflection; fills the scale,
    // the rotation angle, whether it mirrors, and the mirror axis, as far as it gets.
    bool isConformal(double& scaleOut, double& angleOut, bool& mirrored, Vector2d& axis) const;

    // Row-major: m[row][column]; the translation is (m[0][2], m[1][2]).
    double m[3][3];
};

} // namespace Vell

#endif
