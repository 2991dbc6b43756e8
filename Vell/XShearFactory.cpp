// Which horizontal shear reads which model, and the factory that builds it.
#include "Vell/XShearFactory.h"

#include "Vell/DataModel.h"
#include "Vell/DataXShear.h"
#include "Vell/ImageFilter.h"
#include "Vell/PlainModelTargets.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/XShear.h"

#include <climits>
#include <cmath>

namespace Vell {
namespace {

using DMA = DataModelAttributes;

// Which group of shear classes reads the rows. kNone doubles as the refusal, and the callers of
// choose test for it before they use anything else in a Choice.
enum class Family { kNone, kGray, kRgb, kData16u, kData16s, kData32u, kData32s, kData32f };

// What choose decided. A Choice owns neither model: its pointers lead to the input's own model or
// to one held by the PlainModelTargets given to choose, so both must outlive it. The pointers can
// be set even when the family is kNone.
struct Choice {
    Family family = Family::kNone;
    // The RGB classes' flag: gray levels that are not all opaque force it on.
    bool rgbTransparency = false;
    // The model the class is given (the conversion's, when there is one).
    DataModel const* model = nullptr;
    DataModel const* conversion = nullptr;
};

// Sorts by model type first and, for plain samples, by bit size and sample type. The flag is
// copied through for every model, though only the RGB classes are given it.
Family familyOf(DataModel const& model, bool transparency, bool& rgbTransparency)
{
    rgbTransparency = transparency;
    switch (model.dataModelType()) {
    case DMA::kPlainDataModel:
        switch (model.bitsPerPixel()) {
        case DMA::kBits1:
        case DMA::kBits8:
            return Family::kGray;
        case DMA::kBits16:
            // Only the unsigned type is tested, so any other 16-bit type takes the signed family.
            return model.dataType() == DMA::kDataTypeUnsigned ? Family::kData16u : Family::kData16s;
        case DMA::kBits32:
            if (model.dataType() == DMA::kDataTypeUnsigned)
                return Family::kData32u;
            // With unsigned and signed ruled out, whatever remains at 32 bits is read as float.
            return model.dataType() == DMA::kDataTypeSigned ? Family::kData32s : Family::kData32f;
        default:
            return Family::kNone;
        }
    case DMA::kBitonalModel:
        return Family::kGray;
    case DMA::kRgbGrayModel:
        // The gray shears take no transparency flag, so levels with alpha must go to the RGB
        // classes to keep it; without the request even such a model is read as gray.
        if (transparency && hasSeeThroughLevel(model))
            return Family::kRgb;
        return Family::kGray;
    case DMA::kRgbModel:
    case DMA::kRgbPaletteModel:
        return Family::kRgb;
    default:
        return Family::kNone;
    }
}

// The class newXShearFilter builds, or kNone; `targets` holds the conversion's model.
Choice choose(DataModel const* rows, Size const& in, double const& shear, bool transparency, bool raw,
              PlainModelTargets const& targets)
{
    Choice choice;
    // The null test has to precede the dereference below. Each early return hands back the default
    // family, kNone.
    if (rows == nullptr || !std::isfinite(shear) || in.width < 1 || in.height < 1)
        return choice;
    DataModel const& model = *rows;
    choice.conversion = raw ? nullptr : targets.targetFor(model, PlainModelTargets::kBitonalGrayPaletteRgb);
    choice.model = choice.conversion != nullptr ? choice.conversion : &model;
    // The family comes from the model after conversion, because that is what the shear will be
    // connected to.
    Family const family = familyOf(*choice.model, transparency, choice.rgbTransparency);

    int pixelBits = 0;
    switch (family) {
    case Family::kNone:
        return choice;
    case Family::kGray:
        // The family only names a candidate; a model that does not connect to the gray model is
        // refused here, before anything is built.
        if (!connectsTo(*choice.model, RgbGrayModel()))
            return choice;
        pixelBits = 8;
        break;
    case Family::kRgb:
        if (!connectsTo(*choice.model, RgbModel(32)))
            return choice;
        pixelBits = 32;
        break;
    case Family::kData16u:
    case Family::kData16s:
        pixelBits = 16;
        break;
    default:
        pixelBits = 32;
        break;
    }
    // The shear's own limit on its output row, checked before anything is built.
    long long const term = shear < 0.0 ? 1 - static_cast<long long>(in.height) : in.height - 1LL;
    long long const width = in.width + static_cast<long long>(shearShift(shear * static_cast<double>(term)));
    // The width is bounded first, so its product with the pixel bits fits in 64 bits. Bits round
    // up to whole bytes: 10 pixels of 32 bits give (320 + 7) / 8 = 40.
    if (width > INT_MAX || (width * pixelBits + 7) / 8 > INT_MAX - 8)
        return choice;
    // Set last, so that a failed check above leaves kNone.
    choice.family = family;
    return choice;
}

// Serves the sample families, whose paired classes share one argument list without a transparency
// flag.
template <class Interpolated, class Rounded>
RowProviderInterface* dataShear(RowProviderInterface* input, double const& shear, ImagePixel fill, bool rounded)
{
    if (rounded)
        return new Rounded(input, shear, fill);
    return new Interpolated(input, shear, fill);
}

} // namespace

bool xShearAccepts(DataModel const* model, Size const& size, double const& shear, bool transparency, bool raw)
{
    PlainModelTargets const targets;
    // The same choose decides for newXShearFilter, so the answer and the factory apply the same
    // tests to model, size and factor.
    return choose(model, size, shear, transparency, raw, targets).family != Family::kNone;
}

bool xShearAccepts(RowProviderInterface const* input, double const& shear, bool transparency, bool raw)
{
    return input != nullptr && xShearAccepts(input->dataModel(), input->size(), shear, transparency, raw);
}

} // namespace Vell

extern "C" Vell::RowProviderInterface* newXShearFilter(Vell::RowProviderInterface* input, double const& shear,
                                                       Vell::ImagePixel fill, Vell::Shear::Quality quality,
                                                       bool transparency, bool raw)
{
    using namespace Vell;
    // Must outlive the choice: choice.conversion may point to a model held here, and convert still
    // needs it further down.
    PlainModelTargets const targets;
    if (input == nullptr)
        return nullptr;
    Choice const choice = choose(input->dataModel(), input->size(), shear, transparency, raw, targets);
    if (choice.family == Family::kNone)
        return nullptr;
    // Done before a conversion stage goes on top, while the fill is still in the input's terms. An
    // input that is not an ImageFilter leaves the fill as given.
    if (auto const* filter = dynamic_cast<ImageFilter const*>(input))
        filter->convertColor(fill);

    RowProviderInterface* head = input;
    if (choice.conversion != nullptr) {
        head = PlainModelTargets::convert(input, *choice.conversion);
        if (head == nullptr)
            return nullptr;
    }
    bool const rounded = quality != Shear::kInterpolated;
    try {
        switch (choice.family) {
        case Family::kGray:
            // Plain rows carry their level in the value bytes: the same bytes read as gray.
            if (choice.model->dataModelType() == DataModelAttributes::kPlainDataModel)
                fill.setPixelType(DataModelAttributes::kPixelGray);
            if (rounded)
                return new GrayXShearRounded(head, shear, fill);
            return new GrayXShearInterpolated(head, shear, fill);
        case Family::kRgb:
            if (rounded)
                return new RgbXShearRounded(head, shear, fill, choice.rgbTransparency);
            return new RgbXShearInterpolated(head, shear, fill, choice.rgbTransparency);
        case Family::kData16u:
            return dataShear<Data16uXShearInterpolated, Data16uXShearRounded>(head, shear, fill, rounded);
        case Family::kData16s:
            return dataShear<Data16sXShearInterpolated, Data16sXShearRounded>(head, shear, fill, rounded);
        case Family::kData32u:
            return dataShear<Data32uXShearInterpolated, Data32uXShearRounded>(head, shear, fill, rounded);
        case Family::kData32s:
            return dataShear<Data32sXShearInterpolated, Data32sXShearRounded>(head, shear, fill, rounded);
        // Only kData32f is left here, since kNone has already returned.
        default:
            return dataShear<Data32fXShearInterpolated, Data32fXShearRounded>(head, shear, fill, rounded);
        }
    } catch (ImageFilterException* e) {
        // A shear that could not connect its input left it to us; our conversion holds the caller's.
        if (head != input && e->getExceptionType() == ImageFilterException::kNoValidInputs)
            delete head;
        // The bare throw passes on the same exception pointer.
        throw;
    }
}
