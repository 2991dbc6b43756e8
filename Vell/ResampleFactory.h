// The one entry point that brings a row provider to another size: nearest-neighbour scaling,
// filtered horizontal and vertical passes, or both.
#ifndef VELL_RESAMPLEFACTORY_H
#define VELL_RESAMPLEFACTORY_H

#include "Vell/Geometry.h"
#include "Vell/Resample.h"

namespace Vell {
class RowProviderInterface;
} // namespace Vell

extern "C" {

// The input at `size`. Answers the input itself when the size is unchanged, a Scale for type 0
// (and, with `fast`, for small changes and small outputs), else a chain of stages ending in a
// resampler or a final Scale; the result owns the input. `fast` lets nearest-neighbour scaling do
// an axis changed by a ratio between 0.3 and 3, pre-shrink strong reductions and finish very
// large enlargements. `transparency` keeps binary alpha in RGB rows (and sends gray levels with
// a transparent entry through them); `raw` keeps plain data as it is. `noData` (plain 32-bit
// float rows only) is the float value that marks missing samples; float rows without one count
// 0.0 as missing.
//
// Null, with the input still the caller's and nothing built, for: a null input or one without a
// model, a no-data value with rows that are not plain floats, a side of the size below 1, a type
// outside 0 to 6, an input side of 0 that would have to change, an output row beyond the int
// range, and (for types other than 0, unless Scale alone does the work) rows no resampler reads:
// models other than 1-bit bitonal, 8-bit gray, RGB and palette, and plain 8-bit, 16-bit unsigned
// and 32-bit float data. Exceptions of the stages' constructors (short of memory) pass through;
// the stages built by then, with the input, are released.
Vell::RowProviderInterface* newResampleFilter(Vell::RowProviderInterface* input, Vell::Size const& size,
                                              Vell::Resample::FilterTypes type, bool fast, bool transparency,
                                              bool raw, float const* noData);

} // extern "C"

#endif
