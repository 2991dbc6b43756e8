#ifndef VELL_BOUNDINGBOX_H
#define VELL_BOUNDINGBOX_H

#include "Vell/Geometry.h"

#include <cstdint>

namespace Vell {

// An inclusive rectangle of pixels: both corners belong to it. The empty box has its minimums
// at INT_MAX and its maximums at INT_MIN, so that widening it by a point gives that point's box.
class BoundingBox {
public:
    // The empty box.
    BoundingBox();
    BoundingBox(std::int32_t xMinimum, std::int32_t yMinimum, std::int32_t xMaximum, std::int32_t yMaximum);

    // The smallest box holding the `count` offsets; throws VELLException* for no offsets.
    void set(int count, Offset const* offsets);
    void expandToInclude(Offset point);
    // Does nothing for a count of 0 or less; throws VELLException* for a null array otherwise.
    void expandToInclude(int count, Offset const* points);
    // The point with each coordinate clamped into the box.
    Offset clipToBounds(Offset const& point) const;

    // True when the boxes share at least one pixel.
    bool intersects(BoundingBox const& other) const;
    // Writes the overlap and answers true, or answers false and leaves `result` alone.
    bool getIntersection(BoundingBox const& other, BoundingBox& result) const;
    void getUnion(BoundingBox const& other, BoundingBox& result) const;
    // Clips the closed polygon to this box and writes the integer bounds of what remains:
    // minimums rounded to nearest (ties to even), maximums as floor(v + 0.5). Answers false and
    // leaves `result` alone when fewer than three clipped points remain, and for fewer than three
    // vertices, a null array, a non-finite vertex or an empty box.
    bool getIntersection(int count, Point2d const* vertices, BoundingBox& result) const;

    bool operator==(BoundingBox const& other) const;
    bool operator!=(BoundingBox const& other) const;

    std::int32_t minX;
    std::int32_t minY;
    std::int32_t maxX;
    std::int32_t maxY;
};

} // namespace Vell

#endif
