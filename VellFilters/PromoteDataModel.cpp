// Lifts rows into a richer colour model through the colour models' own conversions.
#include "VellFilters/PromoteDataModel.h"

#include "VellFilters/FilterSupport.h"

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

bool promotes(DMA::DataModelType source, DMA::DataModelType target)
{
    switch (source) {
    case DMA::kBitonalModel:
        return target == DMA::kRgbModel || target == DMA::kRgbPaletteModel || target == DMA::kRgbGrayModel;
    case DMA::kRgbGrayModel:
        return target == DMA::kRgbModel || target == DMA::kRgbPaletteModel;
    case DMA::kRgbPaletteModel:
        return target == DMA::kRgbModel;
    default:
        return false;
    }
}

} // namespace

PromoteDataModel::PromoteDataModel(Vell::RowProviderInterface* input, Vell::DataModel const* target)
    : mInput(nullptr), mValid(false)
{
    if (input == nullptr || input->dataModel() == nullptr)
        return;
    Vell::Size const size = input->size();
    if (target != nullptr && promotes(input->dataModel()->dataModelType(), target->dataModelType()))
        mValid = connectInput(input, *target);
    if (!mValid) {
        connectInput(input);
        mValid = target != nullptr && *input->dataModel() == *target;
    }
    mInput = input;
    if (target != nullptr)
        init(size, *target);
}

PromoteDataModel::~PromoteDataModel() = default;

void PromoteDataModel::getNextRow(Vell::DataBuffer& row)
{
    if (mValid)
        pullRowInto(*mInput, row, bytesPerRow());
}

int PromoteDataModel::rowsRemaining() { return mInput != nullptr ? mInput->rowsRemaining() : 0; }

bool PromoteDataModel::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

} // namespace VellFilters
