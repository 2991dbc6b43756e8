// The three ways to build a vertical shear: streaming over a window of rows, through a temporary
// tiled image inside a filter, or through an image handed to the caller.
#ifndef VELL_YSHEARBUILDERS_H
#define VELL_YSHEARBUILDERS_H

#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/Shear.h"
#include "Vell/ShearInterface.h"

namespace Vell {

class DataBuffer;
class DataModel;
class Image;
class TiledImage;

// Rows a vertical shear by `shear` of a `width`-column input gains when it moves whole pixels:
// floor(|shear| (width - 1) + 0.5); -1 when that leaves the int range or is not a number.
int tiledYShearGrowth(int width, double const& shear);

// Whether newPipelinedYShear builds a stage for `input` with these arguments; nothing is taken.
bool pipelinedYShearAccepts(RowProviderInterface const* input, double const& shear, bool transparency);

// A new streaming vertical shear of `input`, owning it: gray shears for bitonal, gray and plain
// 1- and 8-bit rows, RGB shears for RGB and palette rows and for gray levels that are not all
// opaque when `transparency` is set. A plain model with colour conversions is first converted to
// bitonal, gray, palette or RGB, the first it can. With shear s, column x moves up by about s x
// rows in row order (the opposite sense of TiledYShear), and the output has
// ceil(|s| (width - 1)) more rows than the input.
//
// Null, nothing built and the input still the caller's, for a null input or one without pixels,
// a factor that is not finite, an output or window beyond the int range, and models these shears
// do not read (plain data of other sizes, 5-, 10-, 16-bit and float RGB and gray). Exceptions of
// the shear's constructor (a fill the shear cannot take) pass through.
RowProviderInterface* newPipelinedYShear(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                         Shear::Quality quality, bool transparency);

// A vertical shear done in the constructor: the input is pasted into the bottom of a temporary
// tiled image, read back a quarter turn rotated, sheared horizontally by -shear with whole-pixel
// shifts, written back rotated the other way, and then served row by row in the input's model.
// Output pixel (x, y) is input pixel (x, y - (W' - h) + d_x), d_x being the horizontal shear's
// shift of its row x, W' = h + tiledYShearGrowth(w, shear). Every model the horizontal shear
// factory reads works, raw data included; the fill is taken in the input's terms.
//
// Refused, with ImageFilterException* and the input still the caller's: a null input or a model
// no horizontal shear reads (type kNoValidInputs); a factor that is not finite, an input without
// pixels, an output beyond the int range or a fill the image cannot be cleared to (type
// kInvalidInput). Past these checks the input is taken: errors of the temporary image pass
// through and release it.
class TiledYShear : public ImageFilter, public ShearInterface {
public:
    TiledYShear(RowProviderInterface* input, double const& shear, ImagePixel fill, bool transparency, bool raw);
    ~TiledYShear() override;

    // Past the last row the buffer is left untouched.
    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() override;
    // Reads and drops `count` rows (without composing them); a negative count throws type
    // kInvalidInput.
    void skipRows(int count) override;

private:
    double mNegatedShear;
    int mRowsRemaining;
    Size mOutputSize;
    Size mInputSize;
    RowProviderInterface* mImageRows;
};

// The vertical shear of TiledYShear through an image the caller receives in `image` (set before
// anything else can fail) and must delete after the returned provider, which reads it; `input` is
// consumed. Unless `raw`, a plain model with colour conversions is first brought to gray or RGB.
// Gray images use 128-pixel tiles, RGB ones 64-pixel tiles. The quality reaches the horizontal
// shear.
//
// Null, `image` null and the input still the caller's, for what TiledYShear refuses. Errors of
// the image pass through once the input is taken; `image` then holds what was built.
RowProviderInterface* newYShear(RowProviderInterface* input, double const& shear, Image*& image, ImagePixel fill,
                                Shear::Quality quality, bool transparency, bool raw);
// The same with interpolation and colour conversions.
RowProviderInterface* newYShear(RowProviderInterface* input, double const& shear, Image*& image, ImagePixel fill,
                                bool transparency);

} // namespace Vell

#endif
