// Rotation of rows by any angle through three shears: horizontal, vertical, horizontal.
#ifndef VELL_ROTATE_H
#define VELL_ROTATE_H

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>
#include <memory>

namespace Vell {

class DataModel;
class PixelCopier;

// Rotates by `angle` radians: (x, y) goes to (x cos - y sin, x sin + y cos), x along the rows and
// y down them, shifted so the box of the rotated pixel centres starts at 0. The shears are a
// horizontal one by -tan(angle / 2), a vertical one by sin(angle) and the first again; quality 0
// blends fractional shifts, any other value moves whole pixels, so the output then holds only
// input values and the fill. Only a window of rows is held, unless that window of the first
// shear's rows would pass 78,643,200 bytes or `raw` is set (or the rows are plain data, which
// the streaming vertical shear does not read): the vertical shear then goes through a temporary
// tiled image, and past the byte limit the output is not cropped to the box. `transparency` lets
// RGB rows keep alpha; `raw` keeps plain data models unconverted.
//
// Refused, with ImageFilterException* and the input still the caller's: a null input or a model
// no horizontal shear reads (type kNoValidInputs); an angle that is not finite, an input without
// pixels, an output beyond the int range, or sheared rasters of more than 64 (width + height)^2
// and 2^26 pixels, as angles near a half turn give (type kInvalidInput). Once the first shear
// holds the input, exceptions release it with the chain.
class Rotate : public ImageFilter {
public:
    enum Quality : std::int32_t { kInterpolated = 0, kRounded = 1 };
    // How transform(Point2d&, CornerType) makes intermediate points whole.
    enum CornerType : std::int32_t { kRoundHalfEven = 0, kRoundHalfUp = 1 };

    Rotate(RowProviderInterface* input, double const& angle, ImagePixel fill, Quality quality, bool transparency,
           bool raw);
    ~Rotate() override;

    // Past the last row the buffer is left untouched; a buffer shorter than a row throws type
    // kInvalidInput.
    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() override;

    // An input point to the output, unrounded.
    void transform(Point2d& point) const;
    // An input pixel to the output pixel, rounded half to even at the end.
    void transform(Offset& offset) const;
    // The same maps with the point made whole after each (type 0 rounds half to even, any other
    // type takes floor(v + 0.5) within the int range).
    void transform(Point2d& point, CornerType type) const;

    // 0 when the constructor takes rows of `model` and `size` for these arguments, else the
    // ImageFilterException type it refuses them with; `message` gets its text.
    static int refusal(DataModel const* model, Size const& size, double const& angle, bool transparency, bool raw,
                       char const*& message);

private:
    void paintFill(unsigned char* data, int first, int count);

    double mAngle;
    int mRowsLeft;
    Size mOutputSize;
    Size mInputSize;
    RowProviderInterface* mSource;
    DataBuffer mRow;
    Offset mLower;
    Offset mUpper;
    int mBytesPerPixel;
    Size mFirstShearSize;
    Size mVerticalShearSize;
    double mHorizontalFactor;
    double mVerticalFactor;
    int mLeftByteOffset;
    int mRowBytes;
    // Output rows above the source's first row (none unless the box starts above it).
    int mTopFillRows;
    ImagePixel mFill;
    std::unique_ptr<PixelCopier> mFiller;
};

} // namespace Vell

#endif
