// Ready-made transform stages: nearest-neighbour scaling of an image (read at a reduced
// resolution where its file offers one), vertical shears and rotations by any angle.
#ifndef VELL_TRANSFORMS_H
#define VELL_TRANSFORMS_H

#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/Scale.h"
#include "Vell/Shear.h"

namespace Vell {

class Image;
class RowProviderInterface;

// The whole image at `size`. An unmodified image over a file whose frame reads reduced sizes is
// read at the offered size whose width is nearer the wanted one (the second on ties), a gray
// image keeping its alpha table; anything else is read whole. The read itself when it has the
// size, else a Scale of it. Null for a null image or one that cannot be read.
RowProviderInterface* newScaleFilter(Image const* image, Size const& size);

// A vertical shear of `input` by `shear`, owning it: for plain data with `raw` set the shear
// through an image (newYShear), whose provider owns the image, else the streaming shear
// (newPipelinedYShear). Null, the input still the caller's, where those refuse.
RowProviderInterface* newYShearFilter(RowProviderInterface* input, double shear, ImagePixel fill,
                                      Shear::Quality quality, bool transparency, bool raw);

// `input` rotated by `angle` radians, owning it: one of the eight orientations (Orient) followed
// by a Rotate by the rest, at most a quarter of pi. The input itself when it is not valid; null,
// the input still the caller's, for a null input and what Rotate refuses (an angle that is not
// finite, a model no shear reads, an output beyond the int range).
RowProviderInterface* newRotateFilter(RowProviderInterface* input, double angle, ImagePixel fill,
                                      Shear::Quality quality, bool transparency, bool raw);

} // namespace Vell

#endif
