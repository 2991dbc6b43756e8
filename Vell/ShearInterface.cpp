// The point maps of the horizontal and vertical shears.
#include "Vell/ShearInterface.h"

#include "Vell/Geometry.h"

#include <cmath>

namespace Vell {

void ShearInterface::xShearTransform(Size const& size, double const& shear, Point2d& point)
{
    if (shear >= 0.0)
        point.x += shear * point.y;
    else
        point.x += shear * (point.y + 1.0 - size.height);
}

void ShearInterface::yShearTransform(Size const& size, double const& shear, Point2d& point)
{
    double const negated = -shear;
    Size const transposed(size.height, size.width);
    Point2d q((size.height - 1.0) - point.y, point.x);
    xShearTransform(transposed, negated, q);
    Point2d corner(size.height - 1.0, negated < 0.0 ? 0.0 : size.width - 1.0);
    xShearTransform(transposed, negated, corner);
    // Kept in double: an image beyond the int range has no int ceiling.
    double const bottom = std::ceil(corner.x);
    point.set(q.y, bottom - q.x);
}

} // namespace Vell
