// The image view's pipeline over its own image: the visible region read at the cheapest
// resolution, resampled, turned and placed in the output.
#include "Vell/ImageView.h"

#include "Vell/ApplyAffine.h"
#include "Vell/BlankSource.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/Image.h"
#include "Vell/ImageContext.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImageRep.h"
#include "Vell/ImageViewGeometry.h"
#include "Vell/ImageViewStages.h"
#include "Vell/RgbColor.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderInterface.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace Vell {
namespace {

using DMA = DataModelAttributes;
using ViewStages::Head;

// The image's file when it reads windows at reduced sizes, stored upright; null otherwise.
FileReadDescriptorImp* subSamplingFile(ImageRep const& body)
{
    FileReadDescriptor* file = body.fileReadDescriptor();
    if (file == nullptr)
        return nullptr;
    auto* descriptor = dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(file));
    // subSampledRead passes the window in the image's own pixels straight to the file, which fits
    // only rows stored upright.
    if (descriptor == nullptr || !descriptor->isSupportedAccessMethod(FileReadDescriptor::kReadSubSampled) ||
        descriptor->dataOrientation() != kRowsDownLeftToRight)
        return nullptr;
    return descriptor;
}

// The window read from the file at the offered size whose width is nearer `target` (the second on
// ties), a gray image keeping its alpha table; null when the file offers none or the read is not
// valid.
RowProviderInterface* subSampledRead(ImageRep const& body, FileReadDescriptorImp& file, Size const& window,
                                     Offset const& at, Size const& target)
{
    Size first;
    Size second;
    if (!file.getAvailableResolution(window, target, first, second))
        return nullptr;
    // Only the widths are compared. For a target of 300, offers of 200 and 500 give the first,
    // while 200 and 400 tie and give the second.
    Size const chosen = std::llabs(static_cast<long long>(first.width) - target.width) <
                                std::llabs(static_cast<long long>(second.width) - target.width)
                            ? first
                            : second;
    // Head owns the rows from here, so a read that turns out invalid is disposed of on return.
    Head rows(file.read(window, at, chosen));
    if (rows == nullptr || !rows->isValid() || rows->dataModel() == nullptr)
        return nullptr;
    auto const* from = dynamic_cast<RgbGrayModel const*>(body.dataModel());
    auto const* to = dynamic_cast<RgbGrayModel const*>(rows->dataModel());
    // The cast alone would also accept a model derived from RgbGrayModel, so the reported types
    // are checked as well before all 256 alpha levels are copied.
    if (from != nullptr && to != nullptr && body.dataModel()->dataModelType() == DMA::kRgbGrayModel &&
        rows->dataModel()->dataModelType() == DMA::kRgbGrayModel)
        for (int level = 0; level < 256; ++level)
            to->setAlpha(static_cast<unsigned char>(level), from->alpha(static_cast<unsigned char>(level)));
    return rows.release();
}

// The output position kept for an elongated output: the candidate placement of the region's
// rounded start, or, close to the axes, the one of smaller magnitude (the new one on ties, and a
// new one under 2 pixels becomes 0).
int elongatedPosition(double corner, int regionStart, double k, int current, bool offAxis)
{
    // The region's start is rounded before it is subtracted, unlike in placement. With a corner of
    // 10.9, a start of 4 and a scale of 2.1, this gives floor(10.9 - 8) = 2 where placement gives
    // 3, and close to the axes the 2 is kept.
    double const start = std::floor(regionStart * k + 0.5);
    int const fresh = ViewGeometry::clampToInt(std::floor(corner - start));
    if (offAxis)
        return fresh;
    if (std::llabs(static_cast<long long>(fresh)) > std::llabs(static_cast<long long>(current)))
        return current;
    return std::llabs(static_cast<long long>(fresh)) < 2 ? 0 : fresh;
}

} // namespace

// Cases the staged pipeline does not handle go to applyAffine first; the rest passes through
// frame, size and position, then reading, resampling, turning and placing. The caller owns the
// returned rows, and null means that nothing is visible or a stage could not be built.
RowProviderInterface* ImageView::getViewedImageDataImp(ImagePixel const* noData, Resample::FilterTypes filter,
                                                        bool fast, RotationMethod method)
{
    ImageRep* body = mImage != nullptr ? Internal::getRep(mImage) : nullptr;
    if (body == nullptr || !body->isValid() || body->dataModel() == nullptr || mOutputSize.width < 1 ||
        mOutputSize.height < 1 || !ViewGeometry::isViewable(mOrigin, mXAxis, mYAxis))
        return nullptr;
    DataModel const& model = *body->dataModel();
    Size const imageSize = body->size();
    Size const& output = mOutputSize;

    ImagePixel fill = mFillColor;
    // The rows of a palette image hold indices, so an RGBA fill is replaced by the index of the
    // nearest palette colour. Only the local copy used for the rotation changes here, not
    // mFillColor.
    if (mFillColorSet && model.dataModelType() == DMA::kRgbPaletteModel && fill.pixelType() == DMA::kPixelRgba) {
        if (auto const* palette = dynamic_cast<RgbPaletteModel const*>(&model)) {
            unsigned char const* c = fill.data();
            ImagePixel index(DMA::kPixelPaletteIndex);
            index.data()[0] = static_cast<unsigned char>(palette->nearestColorIndex(RgbColor(c[0], c[1], c[2], c[3])));
            fill = index;
        }
    }
    auto affine = [this] { return applyAffine(mImage, mOutputSize, mOrigin, mXAxis, mYAxis, mReturnRawData); };
    if (mReturnRawData && model.dataModelType() == DMA::kPlainDataModel && model.bitsPerPixel() == DMA::kBits64 &&
        mXAxis.angle() != mXAxis.getOrthoVector().angle())
        return affine();
    FileReadDescriptorImp* file = subSamplingFile(*body);
    // The factor is a 64-bit constant so that the product cannot overflow. An output of 1300 by
    // 100 is elongated, one of 1200 by 100 is not.
    bool const elongated = output.width > 12LL * output.height || output.height > 12LL * output.width;
    double const deviation = mXAxis.angleTo(mXAxis.getOrthoVector());
    if (output.width < 3 || output.height < 3 || (file != nullptr && elongated && deviation > 0.008))
        return affine();
    // This must come before frameOf, which takes only the orientation, the small angle and the
    // lengths from the axes and would lose a shear.
    if (ViewGeometry::isSheared(mXAxis, mYAxis))
        return affine();

    ViewGeometry::Frame frame;
    // The image is its own picture, so its size is given twice; the region of interest limits
    // which of its pixels may appear.
    if (!ViewGeometry::frameOf(output, mOrigin, mXAxis, mYAxis, imageSize, imageSize, &mRegionOfInterest, elongated,
                               frame))
        return nullptr;
    Size scaled;
    bool overflow = false;
    if (!ViewGeometry::scaledSize(frame, scaled, overflow))
        return nullptr;
    Offset position = ViewGeometry::placement(frame);
    if (elongated) {
        bool const offAxis = deviation > 0.01;
        position = Offset(elongatedPosition(frame.corner.x, frame.region.minX, frame.kx, position.x, offAxis),
                          elongatedPosition(frame.corner.y, frame.region.minY, frame.ky, position.y, offAxis));
    }
    // The cap comes first because it can bring an overflowed size back into range; any other
    // overflow ends the view. dwarfsOutput then judges the size that would really be made.
    if (ViewGeometry::extremeMagnification(frame, output, mXAxis))
        ViewGeometry::capMagnification(frame, output, overflow, scaled, position);
    else if (overflow)
        return nullptr;
    if (ViewGeometry::dwarfsOutput(scaled, frame.smallAngle, output))
        return affine();

    // The reads below work in the image's own pixels, so the region leaves the frame here.
    BoundingBox const region = ViewGeometry::pictureBox(frame.orientation, frame.region, imageSize);
    Size const window(region.maxX - region.minX + 1, region.maxY - region.minY + 1);
    Offset const at(region.minX, region.minY);

    // A region of a few pixels under the whole output shows as its first pixel.
    if (window.width < 3 && window.height < 3 && frame.covered) {
        // With no pixel of the output outside the region, one colour fills it all, and reading,
        // resampling and turning are skipped.
        std::unique_ptr<ImageContext> context(
            Internal::makeContext(body->createContext(ImageContext::kReadOnly, imageSize, Offset(0, 0), 1)));
        ImagePixel const pixel = context->getPixel(at.x, at.y);
        context.reset();
        Head blank(new BlankSource(output, pixel, model));
        if (!mReturnRawData)
            ViewStages::convertPlainModel(blank);
        return blank.release();
    }

    // `pending` is the orientation the rows still lack. Whatever read is used has to leave it
    // correct, since the target size and orientAndRotate depend on it.
    Orientation pending = frame.orientation;
    bool const transposed = exchangesWidthAndHeight(pending);
    Head head;
    // A modified image no longer matches its file, so the reduced read is used only while it is
    // unmodified. That read is not oriented, so a transposed view asks for its size with the sides
    // exchanged.
    if (file != nullptr && !body->isModified())
        head.reset(subSampledRead(*body, *file, window, at, transposed ? Size(scaled.height, scaled.width) : scaled));
    if (head == nullptr) {
        // When the view shrinks the window to less than half its pixels, turning is left until
        // after resampling, where fewer pixels remain. A window of 1000 by 800 for a scaled size
        // of 200 by 250 is 800000 against 100000, so it is read unturned.
        if (transposed && static_cast<long long>(window.width) * window.height >
                              2LL * static_cast<long long>(scaled.width) * scaled.height) {
            head.reset(body->read(window, at));
        } else {
            head.reset(body->read(window, at, pending));
            // These rows arrive already oriented, and leaving `pending` as it was would turn them
            // twice.
            pending = kRowsDownLeftToRight;
        }
    }
    if (head == nullptr || head->dataModel() == nullptr || !ViewStages::convertWideRgb(head))
        return nullptr;

    // Rows that still wait for a quarter turn are resampled to the exchanged size, so that they
    // have the scaled size once turned.
    Size const target = exchangesWidthAndHeight(pending) ? Size(scaled.height, scaled.width) : scaled;
    if (!ViewStages::resample(head, target, filter, fast, mTransparency, mReturnRawData, noData))
        return nullptr;

    Rotate::Quality const quality = method != kInterpolatedShears ? Rotate::kRounded : Rotate::kInterpolated;
    // `position` is changed by a rotation, so placeInOutput must come after this call.
    if (!ViewStages::orientAndRotate(head, pending, frame.smallAngle, fill, quality, mTransparency, mReturnRawData,
                                     position))
        return nullptr;

    // placeInOutput fills the margins with mFillColor, not with the local `fill`, so the
    // conversion through the last stage has to come before it.
    if (mFillColorSet && mFillColor.pixelType() != model.pixelType())
        if (auto const* stage = dynamic_cast<ImageFilter const*>(head.get()))
            stage->convertColor(mFillColor);
    ViewStages::placeInOutput(head, position, output, mFillColor);
    return head.release();
}

} // namespace Vell
