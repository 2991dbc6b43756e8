// Conversion targets of plain colour models and the model tests of the transform factories.
#include "Vell/PlainModelTargets.h"

#include "Vell/ColorModelInterface.h"
#include "Vell/DataModel.h"

namespace Vell {

PlainModelTargets::PlainModelTargets() : mPalette(256) {}

// The answer points at a member of this object, so it must be used, for example in convert, before
// the object goes away.
DataModel const* PlainModelTargets::targetFor(DataModel const& model, Set set) const
{
    // Other model types get null even if they offer colour conversions; newResampleFilter then
    // picks its pass from the input model itself.
    if (model.dataModelType() != DataModelAttributes::kPlainDataModel)
        return nullptr;
    auto const* colour = dynamic_cast<ColorModelInterface const*>(&model);
    if (colour == nullptr)
        return nullptr;
    DataModel const* const all[] = {&mBitonal, &mGray, &mPalette, &mRgb};
    DataModel const* const grayRgb[] = {&mGray, &mRgb};
    // List order is preference: a model converting to both palette and RGB gets mPalette from the
    // full set, but mRgb with kGrayRgb.
    DataModel const* const* first = set == kGrayRgb ? grayRgb : all;
    int const count = set == kGrayRgb ? 2 : 4;
    for (int i = 0; i < count; ++i)
        if (colour->canConvertTo(dynamic_cast<ColorModelInterface const*>(first[i])))
            return first[i];
    return nullptr;
}

RowProviderInterface* PlainModelTargets::convert(RowProviderInterface* input, DataModel const& target)
{
    // input must not be null, while a null data model just fails the cast and gives null.
    auto const* colour = dynamic_cast<ColorModelInterface const*>(input->dataModel());
    auto const* wanted = dynamic_cast<ColorModelInterface const*>(&target);
    if (colour == nullptr || wanted == nullptr)
        return nullptr;
    return colour->getModelConversionTo(wanted, input);
}

bool hasSeeThroughLevel(DataModel const& model)
{
    auto const* gray = dynamic_cast<RgbGrayModel const*>(&model);
    if (gray == nullptr || model.dataModelType() != DataModelAttributes::kRgbGrayModel)
        return false;
    for (int level = 0; level < 256; ++level)
        if (gray->alpha(level) != 255)
            return true;
    return false;
}

bool hasClearLevel(DataModel const& model)
{
    // Stricter than hasSeeThroughLevel: a gray model whose lowest alpha is 128 passes that test
    // but not this one.
    auto const* gray = dynamic_cast<RgbGrayModel const*>(&model);
    if (gray == nullptr || model.dataModelType() != DataModelAttributes::kRgbGrayModel)
        return false;
    for (int level = 0; level < 256; ++level)
        if (gray->alpha(level) == 0)
            return true;
    return false;
}

bool connectsTo(DataModel const& model, DataModel const& wanted)
{
    // Equal models connect without any colour interface, so the casts below matter only for
    // differing ones.
    if (!(wanted != model))
        return true;
    auto const* from = dynamic_cast<ColorModelInterface const*>(&model);
    auto const* to = dynamic_cast<ColorModelInterface const*>(&wanted);
    // Either model may be the one that knows the conversion, so both are asked.
    return from != nullptr && to != nullptr && (from->canConvertTo(to) || to->canConvertFrom(from));
}

} // namespace Vell
