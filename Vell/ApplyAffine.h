// An image rendered under a general affine placement, sampled to the nearest pixel.
#ifndef VELL_APPLYAFFINE_H
#define VELL_APPLYAFFINE_H

#include "Vell/Geometry.h"

namespace Vell {

class Image;
class RowProviderInterface;

// An output raster of `output` pixels in which the image's corner (0, 0) lands on `origin`, its
// top edge (its whole width) along `xAxis` and its left edge along `yAxis`. Output pixel (x, y)
// shows the image pixel (floor(p.x + 0.5), floor(p.y + 0.5)), p being (x, y) mapped back into
// the image; pixels whose sample falls outside the image (or is not a number, as a degenerate
// placement gives) take the image's clear colour.
//
// The whole output is computed during the call into a new image, which the returned provider owns
// (the source image is only read, and may go once the call returns). Pixels keep the image's
// model, except that RGB of more than 8 bits a channel (5-bit, 10-bit, 16-bit integer and float,
// 32-bit float) comes out as 8-bit RGBA, each pixel exactly as the model's own conversion makes
// it; unless `raw` is set, a plain model with colour conversions is brought to the first of
// bitonal, gray, 256-entry palette and RGB it converts to. The caller owns the result.
//
// Null for a null image, an output side below 1, an image body that is not valid or not one the
// sampler reads (tiled images and images over a caller's buffer are). Exceptions of the image
// layer pass through.
RowProviderInterface* applyAffine(Image const* image, Size const& output, Point2d const& origin,
                                  Vector2d const& xAxis, Vector2d const& yAxis, bool raw);

} // namespace Vell

#endif
