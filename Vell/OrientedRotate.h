// Rotation by a large angle as one of the eight orientations followed by a small three-shear
// rotation, and the model conversion that prepares rows for both.
#ifndef VELL_ORIENTEDROTATE_H
#define VELL_ORIENTEDROTATE_H

#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/Orientation.h"
#include "Vell/Rotate.h"

namespace Vell {

class DataBuffer;
class RgbGrayModel;
class RgbModel;
class TiledImage;

// Orients its input through a temporary tiled image (the whole input is read and released in
// the constructor), then rotates that image by the small angle with Rotate. The input is first
// brought to a model both steps read (ConvertModel).
//
// Refused, with ImageFilterException* and the input still the caller's: a null input or a model
// no horizontal shear reads once converted (type kNoValidInputs); an angle that is not finite, an
// orientation outside 0 to 7, an input without pixels or an output beyond the int range (type
// kInvalidInput). Later exceptions release the input.
class OrientedRotate : public ImageFilter {
public:
    OrientedRotate(RowProviderInterface* input, Orientation orientation, double const& smallAngle, ImagePixel fill,
                   Rotate::Quality quality, bool transparency, bool raw);
    ~OrientedRotate() override;

    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() override;
    // Through the Rotate stage when it is the source; otherwise the pixel stays as it is.
    void convertColor(ImagePixel& pixel) const override;

    // A point or pixel of the oriented image to the output (the orientation itself is not
    // applied); unchanged when the source is not a Rotate.
    void transform(Point2d& point) const;
    void transform(Offset& offset) const;

    // Splits a placement given by where the image's x and y axes point into one of the eight
    // orientations and the signed angle, at most pi / 4, by which the orientation's x axis turns
    // onto `xAxis`.
    static void getOrientationAndSmallAngle(Vector2d const& xAxis, Vector2d const& yAxis, Orientation& orientation,
                                            double& smallAngle);
    // The same for a rotation by `angle` radians of the axes (1, 0) and (0, 1).
    static void getOrientationAndSmallAngle(double const& angle, Orientation& orientation, double& smallAngle);

private:
    double mSmallAngle;
    int mRowsLeft;
    RowProviderInterface* mSource;
    TiledImage* mImage;
    ImagePixel mFill;
};

// Brings rows to a model the orientation and shear steps read: bitonal to 8-bit gray, gray to
// 8-bit gray (to RGBA when `transparency` is set and a level is fully transparent), palette and
// RGB to 32-bit RGBA; other models pass unchanged. A model that cannot be converted throws
// ImageFilterException* "No valid inputs" (type kNoValidInputs) and leaves the input with the
// caller.
class ConvertModel : public ImageFilter {
public:
    ConvertModel(RowProviderInterface* input, bool transparency);
    ~ConvertModel() override;

    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() override;

    // The model ConvertModel delivers rows of `model` in: `model` itself when it passes
    // unchanged, else `gray` or `rgba`.
    static DataModel const& convertedModel(DataModel const& model, bool transparency, RgbGrayModel const& gray,
                                           RgbModel const& rgba);

private:
    RowProviderInterface* mInput;
};

} // namespace Vell

#endif
