// The scale, vertical shear and rotation factories.
#include "Vell/Transforms.h"

#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/Orient.h"
#include "Vell/OrientedRotate.h"
#include "Vell/ReorientFilter.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/Rotate.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/YShearBuilders.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace Vell {
namespace {

// The image read from its file at a reduced size near `size`, upright; null when the file offers
// none.
RowProviderInterface* reducedRead(ImageRep const& body, Size const& size)
{
    // A changed image no longer matches its file, so the reduced read is given up and
    // newScaleFilter reads the image itself.
    if (body.isModified())
        return nullptr;
    FileReadDescriptor* file = body.fileReadDescriptor();
    if (file == nullptr)
        return nullptr;
    auto* descriptor = dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(file));
    if (descriptor == nullptr || !descriptor->isSupportedAccessMethod(FileReadDescriptor::kReadSubSampled))
        return nullptr;
    // A frame stored in another orientation is asked in its own terms and turned upright after.
    Orientation const orientation = descriptor->dataOrientation();
    // Values outside the eight orientations cannot be turned upright by ReorientFilter, so such a
    // frame counts as offering no reduced size.
    if (orientation < kRowsDownLeftToRight || orientation > kColumnsLeftBottomToTop)
        return nullptr;
    // The descriptor works in stored terms: for an upright 300 by 200 wanted from a frame stored
    // on its side, it is asked for 200 by 300.
    Size const wanted = exchangesWidthAndHeight(orientation) ? Size(size.height, size.width) : size;
    Size full;
    descriptor->getDataSize(full);
    Size first;
    Size second;
    if (!descriptor->getAvailableResolution(full, wanted, first, second))
        return nullptr;
    // Only widths are compared. With 100 wanted and 120 and 90 offered the distances are 20 and
    // 10, so the second is taken. The subtraction is done in long long so that it cannot overflow
    // int.
    Size const chosen =
        std::abs(static_cast<long long>(first.width) - wanted.width) <
                std::abs(static_cast<long long>(second.width) - wanted.width)
            ? first
            : second;
    std::unique_ptr<RowProviderInterface> rows(descriptor->read(full, Offset(0, 0), chosen));
    if (rows == nullptr || !rows->isValid())
        return nullptr;
    DataModel const* imageModel = body.dataModel();
    if (imageModel != nullptr && imageModel->dataModelType() == DataModelAttributes::kRgbGrayModel &&
        rows->dataModel() != nullptr && rows->dataModel()->dataModelType() == DataModelAttributes::kRgbGrayModel) {
        // The rows bring a gray model of their own, so the image's 256 alpha entries are copied
        // into it; without this the reduced read would show other transparency than a whole read.
        auto const* from = dynamic_cast<RgbGrayModel const*>(imageModel);
        auto const* to = dynamic_cast<RgbGrayModel const*>(rows->dataModel());
        if (from != nullptr && to != nullptr)
            for (int level = 0; level < 256; ++level)
                to->setAlpha(level, from->alpha(level));
    }
    if (!rows->isValid())
        return nullptr;
    if (orientation == kRowsDownLeftToRight)
        return rows.release();
    Size const read = rows->size();
    if (read.width < 1 || read.height < 1)
        return nullptr;
    // ReorientFilter takes the rows over and delivers them upright, so the caller can compare
    // their size with the wanted one directly.
    return new ReorientFilter(rows.release(), orientation);
}

} // namespace

// Tries the reduced read first, then the whole image, and scales only what differs from `size`: if
// 100 by 75 is wanted and the file yields 90 by 68, the second step starts from those few rows.
RowProviderInterface* newScaleFilter(Image const* image, Size const& size)
{
    ImageRep const* body = image != nullptr ? Internal::getRep(image) : nullptr;
    if (body == nullptr)
        return nullptr;
    RowProviderInterface* rows = reducedRead(*body, size);
    if (rows == nullptr)
        rows = body->read(body->size(), Offset(0, 0));
    if (rows == nullptr)
        return nullptr;
    if (rows->size() == size)
        return rows;
    // A null result leaves the rows unowned, so they are deleted here; otherwise the scale stage
    // owns them.
    RowProviderInterface* scaled = newScaleFilter(rows, size);
    if (scaled == nullptr)
        delete rows;
    return scaled;
}

RowProviderInterface* newYShearFilter(RowProviderInterface* input, double shear, ImagePixel fill,
                                      Shear::Quality quality, bool transparency, bool raw)
{
    if (input == nullptr || input->dataModel() == nullptr)
        return nullptr;
    if (raw && input->dataModel()->dataModelType() == DataModelAttributes::kPlainDataModel) {
        Image* image = nullptr;
        RowProviderInterface* rows = nullptr;
        try {
            // newYShear hands the image out through a reference, possibly before it throws or
            // returns null, so both of those paths delete it.
            rows = newYShear(input, shear, image, fill, quality, transparency, raw);
        } catch (...) {
            delete image;
            throw;
        }
        if (rows == nullptr) {
            delete image;
            return nullptr;
        }
        // The rows read from the image, so one provider holds both and keeps the image for as long
        // as they are in use.
        return new DeadmanImageRowProvider(image, rows);
    }
    return newPipelinedYShear(input, shear, fill, quality, transparency);
}

RowProviderInterface* newRotateFilter(RowProviderInterface* input, double angle, ImagePixel fill,
                                      Shear::Quality quality, bool transparency, bool raw)
{
    Orientation orientation = kRowsDownLeftToRight;
    double smallAngle = 0.0;
    // An angle of 1.7 lies nearest the quarter turn of about 1.571, which leaves a remainder of
    // about 0.13 in size for Rotate.
    OrientedRotate::getOrientationAndSmallAngle(angle, orientation, smallAngle);
    if (input == nullptr)
        return nullptr;
    if (!input->isValid())
        return input;
    // What Rotate would refuse is found before Orient takes the input.
    Size size = input->size();
    // Rotate will see the oriented rows, so the check must use their size: 300 by 200 after a
    // quarter turn is 200 by 300.
    if (exchangesWidthAndHeight(orientation))
        size = Size(size.height, size.width);
    char const* message = nullptr;
    if (!std::isfinite(angle) || Rotate::refusal(input->dataModel(), size, smallAngle, transparency, raw, message) != 0)
        return nullptr;
    RowProviderInterface* head = input;
    if (orientation != kRowsDownLeftToRight) {
        // From here Orient owns the input, so its failure is reported by returning the invalid
        // stage; null would tell the caller that the input is still theirs.
        head = new Orient(input, orientation);
        if (!head->isValid())
            return head;
    }
    // Rotate knows two qualities, so each shear quality other than the interpolated one becomes
    // rounded.
    Rotate::Quality const rotation = quality != Shear::kInterpolated ? Rotate::kRounded : Rotate::kInterpolated;
    return new Rotate(head, smallAngle, fill, rotation, transparency, raw);
}

} // namespace Vell
