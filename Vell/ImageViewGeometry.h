// The geometry that an image view's queries and both its pipelines share: the output's corner and
// extents taken into the frame of the oriented, scaled input, the input pixels they cover, and the
// size and place of the resampled picture.
#ifndef VELL_IMAGEVIEWGEOMETRY_H
#define VELL_IMAGEVIEWGEOMETRY_H

#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"
#include "Vell/Orientation.h"

namespace Vell {
namespace ViewGeometry {

// The input's pixels in the frame of its orientation: x along the output's x once turned by the
// small angle.
struct Frame {
    Orientation orientation = kRowsDownLeftToRight;
    double smallAngle = 0.0;
    // Output pixel (0, 0) in the frame, in output pixels.
    Point2d corner;
    // Output pixels per input pixel along the frame's x and y.
    double kx = 0.0;
    double ky = 0.0;
    // The input pixels the output covers, in the frame.
    BoundingBox region;
    // The whole output lies over pixels that may be shown (no fill is needed).
    bool covered = false;
};

// A finite origin and finite axes of non-zero length.
bool isViewable(Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis);

// Whether the y axis leaves the x axis's perpendicular (of the y axis's length) by more than a
// pixel at its end and the two are more than 0.0087222 rad from a right angle either way.
bool isSheared(Vector2d const& xAxis, Vector2d const& yAxis);

// The frame of a view of an input of `input` pixels (the lengths the axes stand for) whose pixels
// are read from a picture of `pixels` (unoriented). `shown`, when given, is the box of the
// picture's pixels that may be shown (else the whole picture). `snapElongated` drops a small angle
// that moves the far end of an elongated output's row by less than 2 pixels. False when nothing
// of the picture is visible.
bool frameOf(Size const& output, Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis,
             Size const& input, Size const& pixels, BoundingBox const* shown, bool snapElongated, Frame& frame);

// The visible region at the output's scale, ceil(extent x k) each way, within the int range;
// `overflow` tells whether either exceeded it. False for a side of 0.
bool scaledSize(Frame const& frame, Size& scaled, bool& overflow);
// The position in the scaled region of output pixel (0, 0), within the int range.
Offset placement(Frame const& frame);
// One input pixel covers more than 1.5 times the output along each axis (the output's width and
// height taken along the x axis's nearer axis).
bool extremeMagnification(Frame const& frame, Size const& output, Vector2d const& xAxis);
// Limits a scaled size at extreme magnification to twice the output's longer side with its
// aspect kept, the position scaled with it (centred when the size had overflowed).
void capMagnification(Frame const& frame, Size const& output, bool overflow, Size& scaled, Offset& position);

// A resampled picture of `scaled` pixels, turned by `angle`, would dwarf the output (its box more
// than 16 times the output's pixels and more than 2^20): a magnification along one axis far beyond
// the output, which the affine path renders at the output's cost.
bool dwarfsOutput(Size const& scaled, double angle, Size const& output);

// The frame box of a picture of `pixels` in `orientation`, mapped to the picture's own pixels,
// and back.
BoundingBox pictureBox(Orientation orientation, BoundingBox const& inFrame, Size const& pixels);
BoundingBox frameBox(Orientation orientation, BoundingBox const& inPicture, Size const& pixels);

// Within the int range; not a number gives INT_MIN.
int clampToInt(double value);

} // namespace ViewGeometry
} // namespace Vell

#endif
