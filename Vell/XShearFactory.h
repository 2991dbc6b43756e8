// The factory that picks the horizontal shear class for an input's data model.
#ifndef VELL_XSHEARFACTORY_H
#define VELL_XSHEARFACTORY_H

#include "Vell/ImagePixel.h"
#include "Vell/Shear.h"

namespace Vell {

class DataModel;
class RowProviderInterface;
class Size;

// Whether newXShearFilter builds a stage for `input` with these arguments; nothing is taken.
bool xShearAccepts(RowProviderInterface const* input, double const& shear, bool transparency, bool raw);
// The same for rows of `model` and `size`.
bool xShearAccepts(DataModel const* model, Size const& size, double const& shear, bool transparency, bool raw);

} // namespace Vell

extern "C" {

// A new horizontal shear of `input` by `shear`, owning it: gray shears for bitonal and gray rows
// (RGB ones, keeping alpha, for gray levels that are not all opaque when `transparency` is set),
// RGB shears for RGB and palette rows, data shears for plain 16- and 32-bit samples, plain 1- and
// 8-bit rows read as gray. Unless `raw`, a plain model with colour conversions is first converted
// to bitonal, gray, palette or RGB, the first it can. `fill` is taken in the input's terms and
// converted through it. Quality 0 blends fractional shifts; any other value moves whole pixels.
//
// Null, nothing built and the input still the caller's, for a null input or one without pixels,
// a factor that is not finite, an output row beyond the int range and a model no shear reads
// (5-, 10-, 16-bit and float RGB and gray, other plain sizes, plain rows no gray model connects).
// Exceptions of the shear's constructor (a fill the shear cannot take) pass through.
Vell::RowProviderInterface* newXShearFilter(Vell::RowProviderInterface* input, double const& shear,
                                            Vell::ImagePixel fill, Vell::Shear::Quality quality, bool transparency,
                                            bool raw);

} // extern "C"

#endif
