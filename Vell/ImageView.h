// Where an image (or the rows of a picture) lands in an output raster, and the pipeline that
// renders it there.
#ifndef VELL_IMAGEVIEW_H
#define VELL_IMAGEVIEW_H

#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/Orientation.h"
#include "Vell/Resample.h"

#include <cstdint>

namespace Vell {

class Image;
class RowProviderInterface;

// A placement of an input picture of `input size` pixels in an output raster: the input's pixel
// corner (0, 0) lands on the origin, its whole top edge along the x axis and its whole left edge
// along the y axis, so that rotation, mirroring, scaling and translation are all in those three
// values. Output coordinates are pixels, x to the right and y down; angles are radians, turning as
// Vector2d::rotate does. The view also holds a region of interest (the image pixels it may show),
// a fill colour for output pixels no input covers, and two flags for the pipeline: transparency
// (alpha kept through the stages) and raw data (no colour-model conversions).
//
// A view is a plain value that does not own its image, which must outlive the view and every
// pipeline built from it. A placement with an origin or an axis that is not finite, or an axis of
// length 0, shows nothing: the queries answer false and the pipelines null.
class ImageView {
public:
    // The shears of the rotation stage: 0 interpolated, any other value rounded.
    enum RotationMethod : std::int32_t { kInterpolatedShears = 0, kRoundedShears = 1 };

    // The image unscaled at the output's top left, the whole image of interest, its clear colour
    // as the fill.
    ImageView(Image const& image, Size const& output);
    // A view of rows only (no image, an empty region of interest), for the pipeline over a
    // provider. The fill counts as not set.
    ImageView(Size const& imageSize, ImagePixel fill, Size const& output);
    ~ImageView();

    Size const& output() const { return mOutputSize; }
    Point2d origin() const { return mOrigin; }
    Vector2d xAxis() const { return mXAxis; }
    Vector2d yAxis() const { return mYAxis; }
    ImagePixel fillColor() const { return mFillColor; }
    bool transparency() const { return mTransparency; }
    bool returnRawData() const { return mReturnRawData; }
    // The x axis's direction, 0 to 2 pi.
    double rotation() const;

    // Both axes along the angle with their lengths kept; any shear or mirroring is dropped.
    void setRotation(double const& angle);
    // n quarter turns (n above 3 taken modulo 4) with the lengths kept; a negative n does nothing.
    void setRotation(int quarterTurns);
    void rotateBy(double const& angle);
    void rotateBy(int quarterTurns);
    // Also marks the fill as set, which lets the pipeline convert it for the image's model.
    void setFillColor(ImagePixel fill);
    void setTransparency(bool transparency);
    void setReturnRawData(bool raw);
    // The displayed width and height: each axis keeps its direction (an axis of length 1e-10 or
    // less is only multiplied).
    void setSize(double const& width, double const& height);
    void scaleBy(double const& factor);
    void moveTo(Point2d const& origin);
    void moveBy(double const& dx, double const& dy);
    void setByVectors(Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis);
    // Narrows the region of interest to its overlap with the given box; a box it does not overlap
    // leaves it as it is (so a view without an image never gets one).
    void setRegionOfInterest(Size const& size, Offset const& offset);

    // Input pixel positions to output positions: (u, v) goes to origin + u / w x axis + v / h y
    // axis, (w, h) the input size.
    Matrix2d getTransformation() const;
    Point2d transform(Point2d point) const;

    // The part of the image the output shows, in the image's pixels; for a turned view, the
    // extent of that part turned, clipped to the output. False (the arguments untouched) without
    // an image, for an output of 2 pixels or less across, and when nothing is visible.
    bool imageInView(Size& size, Offset& offset);
    // The rectangle of the image that the pipeline reads and the orientation in which it is
    // shown (the turn by a remaining small angle aside). False, the arguments untouched, as
    // imageInView, and for a scaled size of 0 or one beyond the int range at a magnification
    // that is not extreme.
    bool getInputandOrientation(Offset& offset, Size& size, Orientation& orientation) const;

    // The pipeline over the view's image: a new provider whose rows are the output raster, owned
    // by the caller, or null when nothing of the image is visible or no stage can render it. The
    // visible region alone is read, at a reduced resolution where the image's file offers one;
    // quarter turns and mirrors are done by reading, the rest of a turn by three shears; sheared
    // axes, outputs under 3 pixels across, raw 64-bit data off the axes and magnifications whose
    // resampled region would dwarf the output go to applyAffine.
    // `noData` reaches the resampler as a 32-bit float (plain float images only). The image must
    // outlive the pipeline. Exceptions of the image, its file and the stages pass through.
    RowProviderInterface* getViewedImageData(Resample::FilterTypes filter, bool fast, RotationMethod method);
    RowProviderInterface* getViewedImageData(ImagePixel noData, Resample::FilterTypes filter, bool fast,
                                             RotationMethod method);
    RowProviderInterface* getViewedImageDataImp(ImagePixel const* noData, Resample::FilterTypes filter, bool fast,
                                                RotationMethod method);

    // The pipeline over `input`, the rows of the view's input picture: the head of new stages
    // that owns `input`, `input` itself when nothing is to be done, or null with `input` still the
    // caller's (nothing visible, a zero or overflowing scaled size, a resampler that refuses the
    // rows). Only the visible part of the input is resampled. Sheared axes, outputs under 3 pixels
    // across, raw plain data off the axes and magnifications whose resampled part would dwarf the
    // output are rendered by applyAffine through a temporary image, which takes `input`. A rotation stage that
    // cannot turn the resampled rows throws ImageFilterException*, the chain and `input` released.
    RowProviderInterface* getViewedImageData(RowProviderInterface* input, Resample::FilterTypes filter, bool fast,
                                             RotationMethod method);
    RowProviderInterface* getViewedImageData(RowProviderInterface* input, ImagePixel noData,
                                             Resample::FilterTypes filter, bool fast, RotationMethod method);
    RowProviderInterface* getViewedImageDataImp(RowProviderInterface* input, ImagePixel const* noData,
                                                Resample::FilterTypes filter, bool fast, RotationMethod method);

private:
    BoundingBox mRegionOfInterest;
    Image const* mImage;
    ImagePixel mFillColor;
    Point2d mOrigin;
    Vector2d mXAxis;
    Vector2d mYAxis;
    Size mImageSize;
    Size mOutputSize;
    bool mFillColorSet;
    bool mTransparency;
    bool mReturnRawData;
};

} // namespace Vell

extern "C" {

// Pastes the provider bottom-up (its first row into the image's last row, counted up from `at`,
// (0, 0) when null) into an image over a caller's buffer. Always takes the provider. 0 when it
// pasted; -1, the provider deleted, for a null image, a body that is not valid or not over a
// caller's buffer, or a provider that is null or not valid.
int bufferedImageBottomUpPaste(Vell::Image* image, Vell::RowProviderInterface* provider, Vell::Offset const* at,
                               bool transparent);

} // extern "C"

#endif
