// The image view's pipeline over the rows of its input picture: the visible part cut out,
// resampled, turned and placed in the output.
#include "Vell/ImageView.h"

#include "Vell/ApplyAffine.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImageViewGeometry.h"
#include "Vell/ImageViewStages.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/RowWindow.h"
#include "Vell/StringBuffer.h"

#include <memory>

namespace Vell {

using ViewStages::Head;

// Where null is returned, the input has not been taken over and still belongs to the caller. On
// success the returned rows own it, so the caller must not delete it as well.
RowProviderInterface* ImageView::getViewedImageDataImp(RowProviderInterface* input, ImagePixel const* noData,
                                                        Resample::FilterTypes filter, bool fast, RotationMethod method)
{
    if (input == nullptr || input->dataModel() == nullptr || mOutputSize.width < 1 || mOutputSize.height < 1 ||
        !ViewGeometry::isViewable(mOrigin, mXAxis, mYAxis))
        return nullptr;
    Size const pixels = input->size();
    if (pixels.width < 1 || pixels.height < 1)
        return nullptr;
    DataModel const& model = *input->dataModel();
    Size const& output = mOutputSize;

    // The picture goes into a temporary image, which the affine result does not need.
    auto affine = [&]() -> RowProviderInterface* {
        std::unique_ptr<Image> temporary(new Image(input, DataModel::kTileSizeRecommended));
        return applyAffine(temporary.get(), output, mOrigin, mXAxis, mYAxis, mReturnRawData);
    };
    // Raw plain data goes to the affine path at every bit depth when the x axis is not exactly on
    // an axis of the output.
    if (mReturnRawData && model.dataModelType() == DataModelAttributes::kPlainDataModel &&
        mXAxis.angle() != mXAxis.getOrthoVector().angle())
        return affine();
    if (output.width <= 2 || output.height <= 2 || ViewGeometry::isSheared(mXAxis, mYAxis))
        return affine();

    ViewGeometry::Frame frame;
    // The axes stand for mImageSize while the region is limited to the pixels the input really
    // has, so the two sizes are passed separately. No box of shown pixels is given and small
    // angles are not dropped.
    if (!ViewGeometry::frameOf(output, mOrigin, mXAxis, mYAxis, mImageSize, pixels, nullptr, false, frame))
        return nullptr;
    Size scaled;
    bool overflow = false;
    if (!ViewGeometry::scaledSize(frame, scaled, overflow))
        return nullptr;
    Offset position = ViewGeometry::placement(frame);
    // The size is capped before dwarfsOutput looks at it, and an overflow that the cap does not
    // cover ends the view while the input is still untouched.
    if (ViewGeometry::extremeMagnification(frame, output, mXAxis))
        ViewGeometry::capMagnification(frame, output, overflow, scaled, position);
    else if (overflow)
        return nullptr;
    if (ViewGeometry::dwarfsOutput(scaled, frame.smallAngle, output))
        return affine();

    // Only the visible part is resampled; the window leaves the input whole until it is read, so
    // a resampler that refuses it hands the input back untouched.
    BoundingBox const visible = ViewGeometry::pictureBox(frame.orientation, frame.region, pixels);
    Size const window(visible.maxX - visible.minX + 1, visible.maxY - visible.minY + 1);
    // The window is added only when part of the input is invisible. `cut` does not own it: head
    // does, and the pointer serves giveBack while head still holds the window.
    RowWindow* cut = window == pixels ? nullptr : new RowWindow(input, Offset(visible.minX, visible.minY), window);
    Head head(cut != nullptr ? static_cast<RowProviderInterface*>(cut) : input);
    // Head would destroy the input on return. With a window, the window lets go of the input and
    // is itself destroyed by head; without one, head lets go directly.
    auto giveBack = [&head, cut]() -> RowProviderInterface* {
        if (cut != nullptr)
            cut->release();
        else
            head.release();
        return nullptr;
    };

    // The rows are oriented only after resampling, so a quarter-turned view needs the sides
    // exchanged here.
    Size const target = exchangesWidthAndHeight(frame.orientation) ? Size(scaled.height, scaled.width) : scaled;
    // A false result leaves head as it was, which is what makes giving the input back possible.
    if (!ViewStages::resample(head, target, filter, fast, mTransparency, mReturnRawData, noData))
        return giveBack();

    Rotate::Quality const quality = method != kInterpolatedShears ? Rotate::kRounded : Rotate::kInterpolated;
    // From here on the input may already belong to a resampling stage, so giveBack no longer works
    // and a refusal is thrown instead. Head then destroys the stages on the way out.
    if (!ViewStages::orientAndRotate(head, frame.orientation, frame.smallAngle, mFillColor, quality, mTransparency,
                                     false, position))
        throw new ImageFilterException(AsciiStringBuffer("ImageView: no rotation stage reads the resampled rows"),
                                       ImageFilterException::kNoValidInputs);

    // The comparison uses the model of the rows as they are now, since resampling may have
    // converted them.
    if (mFillColorSet && head->dataModel()->pixelType() != mFillColor.pixelType())
        if (auto const* stage = dynamic_cast<ImageFilter const*>(head.get()))
            stage->convertColor(mFillColor);
    ViewStages::placeInOutput(head, position, output, mFillColor);
    return head.release();
}

} // namespace Vell
