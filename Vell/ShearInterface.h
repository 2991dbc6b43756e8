// What every shear stage offers beyond a row provider: skipping output rows; and where a sheared
// point lands.
#ifndef VELL_SHEARINTERFACE_H
#define VELL_SHEARINTERFACE_H

namespace Vell {

class Point2d;
class Size;

class ShearInterface {
public:
    virtual void skipRows(int count) = 0;
    virtual ~ShearInterface() {}

    // A point of an image of `size` after a horizontal shear by `shear`, unrounded: x moves by
    // shear * y, or by shear * (y + 1 - height) for a negative shear, so no row moves left.
    static void xShearTransform(Size const& size, double const& shear, Point2d& point);
    // The same for a vertical shear, worked through the transposed image: y moves by shear * x,
    // lifted by -shear * (width - 1) for a negative shear, plus ceil(K) - K with
    // K = height - 1 + |shear| (width - 1), which puts the bottom edge on a whole row.
    static void yShearTransform(Size const& size, double const& shear, Point2d& point);
};

} // namespace Vell

#endif
