// The closing stages of the image view pipelines.
#include "Vell/ImageViewStages.h"

#include "Vell/AlignToBox.h"
#include "Vell/DataModel.h"
#include "Vell/Orient.h"
#include "Vell/PlainModelTargets.h"
#include "Vell/ResampleFactory.h"
#include "Vell/RgbModel.h"
#include "Vell/RowProviderInterface.h"

#include <cstring>

namespace Vell {
namespace ViewStages {

void convertPlainModel(Head& head)
{
    PlainModelTargets const targets;
    // Without a target the rows keep their model; that is a normal result, not a failure.
    DataModel const* target = targets.targetFor(*head->dataModel(), PlainModelTargets::kBitonalGrayPaletteRgb);
    if (target == nullptr)
        return;
    RowProviderInterface* converted = PlainModelTargets::convert(head.get(), *target);
    if (converted == nullptr)
        return;
    // The converted rows read from the old ones and own them, so head must let go first; reset
    // alone would destroy the rows still in use.
    head.release();
    head.reset(converted);
}

bool resample(Head& head, Size const& target, Resample::FilterTypes filter, bool fast, bool transparency, bool raw,
              ImagePixel const* noData)
{
    // Rows that already have the target size need no filter, but unless raw data is wanted a plain
    // model is still converted.
    if (head->size() == target) {
        if (!raw)
            convertPlainModel(head);
        return true;
    }
    float value = 0.0f;
    // The first four bytes of the pixel are taken as a float, so a caller must pass a no-data
    // pixel that holds at least that much. memcpy avoids reading them through a pointer of the
    // wrong type.
    if (noData != nullptr)
        std::memcpy(&value, noData->data(), sizeof value);
    RowProviderInterface* resampled = nullptr;
    try {
        resampled = newResampleFilter(head.get(), target, filter, fast, transparency, raw,
                                      noData != nullptr ? &value : nullptr);
    } catch (...) {
        // The factory's stages released the rows with themselves.
        head.release();
        throw;
    }
    // Head still owns the unchanged rows here, and the rows pipeline relies on that to return its
    // input.
    if (resampled == nullptr)
        return false;
    head.release();
    head.reset(resampled);
    return true;
}

bool convertWideRgb(Head& head)
{
    DataModelAttributes::DataModelType const type = head->dataModel()->dataModelType();
    // The range test depends on the order of the enumerators: the wide RGB types must stay
    // together between these two.
    if (type < DataModelAttributes::kRgbModel5b || type > DataModelAttributes::kRgbModel32f)
        return true;
    RowProviderInterface* rgba = RgbModel::convertToRgba(head.get());
    // Getting the same rows back means that nothing was converted, which counts as a failure just
    // like null.
    if (rgba == nullptr || rgba == head.get())
        return false;
    head.release();
    head.reset(rgba);
    return true;
}

bool orientAndRotate(Head& head, Orientation orientation, double smallAngle, ImagePixel fill,
                     Rotate::Quality quality, bool transparency, bool raw, Offset& position)
{
    // Without a small angle only the orientation is applied, and `position` stays as it is.
    if (smallAngle == 0.0) {
        if (orientation != kRowsDownLeftToRight)
            stack(head, [orientation](RowProviderInterface* input) { return new Orient(input, orientation); });
        return true;
    }
    Size turned = head->size();
    // The refusal test needs the size Rotate will receive, but Orient is not stacked yet. Rows of
    // 300 by 200 under a quarter turn are tested as 200 by 300, and a refusal leaves head
    // unchanged.
    if (exchangesWidthAndHeight(orientation))
        turned = Size(turned.height, turned.width);
    char const* message = nullptr;
    if (Rotate::refusal(head->dataModel(), turned, smallAngle, transparency, raw, message) != 0)
        return false;
    // Orient goes below Rotate because the small angle is what remains after the orientation has
    // been applied.
    if (orientation != kRowsDownLeftToRight)
        stack(head, [orientation](RowProviderInterface* input) { return new Orient(input, orientation); });
    auto* rotate = new Rotate(head.release(), smallAngle, fill, quality, transparency, raw);
    head.reset(rotate);
    // Turning changes the picture's box, so the position is carried over into the turned picture
    // before it is used to place the output.
    rotate->transform(position);
    return true;
}

void placeInOutput(Head& head, Offset const& position, Size const& output, ImagePixel fill)
{
    // Rows that already match the output exactly get no further stage; otherwise AlignToBox cuts
    // them or fills around them.
    if (position == Offset(0, 0) && head->size() == output)
        return;
    stack(head, [&](RowProviderInterface* input) { return new AlignToBox(input, position, output, fill); });
}

} // namespace ViewStages
} // namespace Vell
