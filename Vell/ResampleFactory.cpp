// The resampling factory: which stages bring rows to a new size, and in which order.
#include "Vell/ResampleFactory.h"

#include "Vell/DataModel.h"
#include "Vell/PlainModelTargets.h"
#include "Vell/ResampleRules.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/Scale.h"
#include "Vell/StringBuffer.h"
#include "Vell/XResamplers.h"
#include "Vell/YResamplers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace Vell {
namespace {

using DMA = DataModelAttributes;

// The resampler family that reads a model's rows.
enum class Passes { kNone, kBitonal, kGray, kGrayAsRgb, kRgb, kData16, kFloat32 };

// The plain gray resamplers read bytes only: plain 1-bit data has no resampler.
Passes passesFor(DataModel const& model, bool transparency)
{
    switch (model.dataModelType()) {
    case DMA::kBitonalModel:
        return Passes::kBitonal;
    case DMA::kRgbGrayModel:
        return transparency && hasSeeThroughLevel(model) ? Passes::kGrayAsRgb : Passes::kGray;
    case DMA::kRgbModel:
    case DMA::kRgbPaletteModel:
        return Passes::kRgb;
    case DMA::kPlainDataModel:
        if (model.bitsPerPixel() == DMA::kBits8)
            return Passes::kGray;
        if (model.bitsPerPixel() == DMA::kBits16 && model.dataType() == DMA::kDataTypeUnsigned)
            return Passes::kData16;
        if (model.bitsPerPixel() == DMA::kBits32 && model.dataType() == DMA::kDataTypeFloat)
            return Passes::kFloat32;
        return Passes::kNone;
    default:
        return Passes::kNone;
    }
}

// Whether rows `width` pixels wide, of the model's pixels or of the 32-bit pixels a pass may
// deliver, have a byte count in the int range.
bool rowFits(int width, DataModel const& model)
{
    long long const bits = std::max(DataModel::bitsPerPixel(model.bitsPerPixel()), 32);
    return static_cast<long long>(width) * bits / 8 + 8 <= INT_MAX;
}

RowProviderInterface* xPass(Passes passes, RowProviderInterface* head, int width, Resample::FilterTypes type,
                            bool transparency, float const* noData)
{
    switch (passes) {
    case Passes::kBitonal:
        return new BitonalXResampler(head, width, type);
    case Passes::kGrayAsRgb:
        return new RgbXResampler(head, width, type, false);
    case Passes::kRgb:
        return new RgbXResampler(head, width, type, transparency);
    case Passes::kData16:
        return new Data16XResampler(head, width, type);
    case Passes::kFloat32:
        return new Float32XResampler(head, width, type, noData);
    case Passes::kGray:
    case Passes::kNone:
        break;
    }
    return new GrayXResampler(head, width, type);
}

// The bitonal X pass delivers gray levels, so bitonal rows have the gray vertical pass.
RowProviderInterface* yPass(Passes passes, RowProviderInterface* head, int height, Resample::FilterTypes type,
                            bool transparency, float const* noData)
{
    switch (passes) {
    case Passes::kGrayAsRgb:
        return new RgbYResampler(head, height, type, false);
    case Passes::kRgb:
        return new RgbYResampler(head, height, type, transparency);
    case Passes::kData16:
        return new Data16YResampler(head, height, type);
    case Passes::kFloat32:
        return new Float32YResampler(head, height, type, noData);
    case Passes::kBitonal:
    case Passes::kGray:
    case Passes::kNone:
        break;
    }
    return new GrayYResampler(head, height, type);
}

// One axis of the fast path: the pre-scaled length and the length the filter delivers.
void fastAxis(double ratio, int requested, int& pre, int& target)
{
    if (ratio > 0.3 && ratio < 3.0) {
        pre = requested;
    } else if (ratio < 0.1) {
        pre /= ratio < 0.025 ? 4 : 2;
    } else if (ratio > 15.0) {
        target /= 2;
    }
    pre = std::max(pre, 1);
}

} // namespace
} // namespace Vell

extern "C" Vell::RowProviderInterface* newResampleFilter(Vell::RowProviderInterface* input, Vell::Size const& size,
                                                         Vell::Resample::FilterTypes type, bool fast,
                                                         bool transparency, bool raw, float const* noData)
{
    using namespace Vell;
    if (input == nullptr || input->dataModel() == nullptr)
        return nullptr;
    DataModel const& inputModel = *input->dataModel();
    if (noData != nullptr &&
        (inputModel.dataModelType() != DMA::kPlainDataModel || inputModel.dataType() != DMA::kDataTypeFloat ||
         inputModel.bitsPerPixel() != DMA::kBits32))
        return nullptr;
    if (size.width < 1 || size.height < 1 || type < Resample::kNearestNeighbour || type > Resample::kMitchell)
        return nullptr;
    Size const in = input->size();
    bool const widthChanged = size.width != in.width;
    bool const heightChanged = size.height != in.height;
    if (!widthChanged && !heightChanged)
        return input;
    // Every side changes to at least 1, so no side of the input may be empty from here on.
    if (in.width < 1 || in.height < 1 || !rowFits(size.width, inputModel))
        return nullptr;
    if (type == Resample::kNearestNeighbour)
        return newScaleFilter(input, size);

    if (fast) {
        double const dx = std::fabs(static_cast<double>(size.width) - in.width) / in.width;
        double const dy = std::fabs(static_cast<double>(size.height) - in.height) / in.height;
        if (dx < 0.1 && dy < 0.1)
            return newScaleFilter(input, size);
    }
    long long const shortWidth = 3LL * ResampleFilter::minimumInputWidth(in.width, size.width, type);
    long long const shortHeight = 3LL * ResampleFilter::minimumInputWidth(in.height, size.height, type);
    bool const shortInput = fast && (shortWidth > in.width || shortHeight > in.height);
    if (shortInput && (size.width < 100 || size.height < 100))
        return newScaleFilter(input, size);

    // Whether a resampler reads the rows is known before any stage is built.
    PlainModelTargets const targets;
    DataModel const* conversion = raw ? nullptr : targets.targetFor(inputModel, PlainModelTargets::kBitonalGrayPaletteRgb);
    Passes const passes = passesFor(conversion != nullptr ? *conversion : inputModel, transparency);
    if (passes == Passes::kNone)
        return nullptr;

    RowProviderInterface* head = input;
    // The checks above leave a built stage nothing to refuse but a lack of memory. Once a stage
    // holds the input, such a failure releases the chain and throws, so that a null result
    // always leaves the input with the caller.
    auto abandon = [&head, input]() -> RowProviderInterface* {
        if (head == input)
            return nullptr;
        delete head;
        throw new ImageFilterException(AsciiStringBuffer("newResampleFilter: a stage could not be built"),
                                       ImageFilterException::kInvalidInput);
    };
    if (shortInput) {
        // The height is at most 21 rows or the input's, so it fits.
        double const width = std::nearbyint(static_cast<double>(size.width) / size.height * shortHeight);
        int const w = width >= static_cast<double>(INT_MAX) ? INT_MAX : std::max(1, static_cast<int>(width));
        RowProviderInterface* pre = newScaleFilter(head, Size(w, static_cast<int>(shortHeight)));
        if (pre == nullptr)
            return abandon();
        head = pre;
    }

    Size const now = head->size();
    Size preSize = now;
    Size targetSize = size;
    if (fast) {
        fastAxis(static_cast<double>(size.width) / now.width, size.width, preSize.width, targetSize.width);
        fastAxis(static_cast<double>(size.height) / now.height, size.height, preSize.height, targetSize.height);
    }

    if (conversion != nullptr) {
        RowProviderInterface* converted = PlainModelTargets::convert(head, *conversion);
        if (converted == nullptr)
            return abandon();
        head = converted;
    }

    if (preSize != head->size()) {
        RowProviderInterface* pre = newScaleFilter(head, preSize);
        if (pre == nullptr)
            return abandon();
        head = pre;
        if (preSize == size)
            return head;
    }

    float const noDataValue = noData != nullptr ? *noData : 0.0f;
    float const* const floatNoData = &noDataValue;
    bool const yFirst = passes != Passes::kBitonal && heightChanged && targetSize.width > head->size().width;
    if (yFirst)
        head = yPass(passes, head, targetSize.height, type, transparency, floatNoData);
    if (widthChanged)
        head = xPass(passes, head, targetSize.width, type, transparency, floatNoData);
    if (heightChanged && !yFirst)
        head = yPass(passes, head, targetSize.height, type, transparency, floatNoData);

    if (targetSize != size) {
        RowProviderInterface* enlarged = newScaleFilter(head, size);
        if (enlarged == nullptr)
            return abandon();
        head = enlarged;
    }
    return head;
}
