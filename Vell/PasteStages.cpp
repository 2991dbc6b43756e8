// Conversion, cut and key stages in front of a provider that an image body writes.

#include "Vell/PasteStages.h"

#include "Vell/BoundingBox.h"
#include "Vell/ColorModelInterface.h"
#include "Vell/DataModel.h"
#include "Vell/ImageExceptions.h"
#include "Vell/InputClipFilter.h"
#include "Vell/KeyColorMapper.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace Vell {

namespace {

[[noreturn]] void refuseModels(char const* message)
{
    throw new ImageException(AsciiStringBuffer(message), ImageException::kModelMismatch);
}

// How an orientation lays provider pixels along a row (the pixel axis) and provider rows one
// after another (the row axis) over the image.
struct Placement {
    bool transposed;     // provider rows become image columns
    bool pixelsReversed; // pixel i lands at the far end of the pixel axis
    bool rowsReversed;   // row k lands at the far end of the row axis
};

Placement placementOf(Orientation orientation)
{
    switch (orientation) {
    case kRowsDownLeftToRight: return {false, false, false};
    case kRowsDownRightToLeft: return {false, true, false};
    case kRowsUpLeftToRight: return {false, false, true};
    case kRowsUpRightToLeft: return {false, true, true};
    case kColumnsRightTopToBottom: return {true, false, false};
    case kColumnsLeftTopToBottom: return {true, false, true};
    case kColumnsRightBottomToTop: return {true, true, false};
    case kColumnsLeftBottomToTop: return {true, true, true};
    }
    return {false, false, false};
}

// A start along an axis of `extent` pixels, as seen from the far end for a reversed axis; the
// same turns such a start back.
std::int64_t alongAxis(bool reversed, std::int64_t extent, std::int64_t start, std::int64_t length)
{
    return reversed ? extent - start - length : start;
}

std::int32_t clampToIntPaste(std::int64_t value)
{
    return static_cast<std::int32_t>(std::max<std::int64_t>(INT_MIN, std::min<std::int64_t>(INT_MAX, value)));
}

} // namespace

void convertRows(HeldRows& rows, DataModel const& model, char const* message)
{
    DataModel const* source = rows->dataModel();
    if (source == nullptr)
        refuseModels(message);
    if (!(*source != model))
        return;
    auto const* sourceColors = dynamic_cast<ColorModelInterface const*>(source);
    auto const* targetColors = dynamic_cast<ColorModelInterface const*>(&model);
    if (sourceColors == nullptr || targetColors == nullptr)
        refuseModels(message);
    bool const fromSource = sourceColors->canConvertTo(targetColors);
    if (!fromSource && !targetColors->canConvertFrom(sourceColors))
        refuseModels(message);
    RowProviderInterface* input = rows.get();
    RowProviderInterface* stage = nullptr;
    try {
        stage = fromSource ? sourceColors->getModelConversionTo(targetColors, input)
                           : targetColors->getModelConversionFrom(sourceColors, input);
    } catch (...) {
        // A stage that fails to build has released its input.
        rows.release();
        throw;
    }
    // No stage could be made: the input was not taken over.
    if (stage == nullptr)
        refuseModels(message);
    if (stage != input) {
        rows.release();
        rows.reset(stage);
    }
}

bool clipRows(HeldRows& rows, Size const& image, Offset& at, Orientation orientation)
{
    Size const provided = rows->size();
    if (provided.width <= 0 || provided.height <= 0 || image.width <= 0 || image.height <= 0) {
        rows.reset();
        return false;
    }
    Placement const p = placementOf(orientation);
    // The image and the provider as the provider sees them: its pixels along x, its rows along y.
    std::int64_t const extentX = p.transposed ? image.height : image.width;
    std::int64_t const extentY = p.transposed ? image.width : image.height;
    std::int64_t const atX = p.transposed ? at.y : at.x;
    std::int64_t const atY = p.transposed ? at.x : at.y;
    std::int64_t const x0 = alongAxis(p.pixelsReversed, extentX, atX, provided.width);
    std::int64_t const y0 = alongAxis(p.rowsReversed, extentY, atY, provided.height);
    std::int64_t const x1 = x0 + provided.width - 1;
    std::int64_t const y1 = y0 + provided.height - 1;
    if (x0 >= 0 && y0 >= 0 && x1 < extentX && y1 < extentY)
        return true;
    if (x1 < 0 || y1 < 0 || x0 >= extentX || y0 >= extentY) {
        rows.reset();
        return false;
    }

    BoundingBox const bounds(0, 0, static_cast<std::int32_t>(extentX - 1), static_cast<std::int32_t>(extentY - 1));
    // The parts beyond the int range lie beyond the image and are cut anyway.
    BoundingBox box(clampToIntPaste(x0), clampToIntPaste(y0), clampToIntPaste(x1), clampToIntPaste(y1));
    RowProviderInterface* input = rows.release();
    rows.reset(new InputClipFilter(bounds, input, box));
    if (!rows->isValid()) {
        rows.reset();
        return false;
    }
    std::int64_t const keptWidth = static_cast<std::int64_t>(box.maxX) - box.minX + 1;
    std::int64_t const keptHeight = static_cast<std::int64_t>(box.maxY) - box.minY + 1;
    auto const newX = static_cast<int>(alongAxis(p.pixelsReversed, extentX, box.minX, keptWidth));
    auto const newY = static_cast<int>(alongAxis(p.rowsReversed, extentY, box.minY, keptHeight));
    at = p.transposed ? Offset(newY, newX) : Offset(newX, newY);
    return true;
}

bool keyRows(HeldRows& rows, ImagePixel& key)
{
    DataModel const* model = rows->dataModel();
    if (model == nullptr)
        return false;
    switch (model->dataModelType()) {
    case DataModelAttributes::kRgbModel:
        if (model->bitsUsedPerPixel() != 32)
            return false;
        key = ImagePixel(DataModelAttributes::kPixelRgba);
        return true;
    case DataModelAttributes::kBitonalModel:
        key = ImagePixel(model->pixelType());
        return true;
    default:
        break;
    }
    if (!KeyColorMapper::hasAlpha(model))
        return false;
    RowProviderInterface* input = rows.release();
    auto* mapper = new KeyColorMapper(input);
    rows.reset(mapper);
    key = mapper->getKeyColor();
    return true;
}

} // namespace Vell
