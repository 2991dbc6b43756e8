/*
 * Looks up a colour model's conversions by the other model's data type and puts the matching stage
 * behind a row provider; both has and stage rely on find.
 */
#include "Vell/ColorModelBase.h"

#include "Vell/ConversionFilter.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

namespace Vell {

ModelConversion const* ConversionList::find(ColorModelInterface const* other) const
{
    int const type = dataModelTypeOf(other);
    // The first match wins, so a later duplicate is never reached.
    for (std::size_t i = 0; i < mCount; ++i)
        if (mEntries[i].other == type)
            return &mEntries[i];
    return nullptr;
}

bool ConversionList::has(ColorModelInterface const* other) const { return find(other) != nullptr; }

RowProviderInterface* ConversionList::stage(ColorModelInterface const* other, RowProviderInterface* input) const
{
    ModelConversion const* entry = find(other);
    // An entry without a stage function still counts for has, but its input comes back unchanged.
    if (entry == nullptr || entry->stage == nullptr)
        return input;
    return entry->stage(input, entry->other);
}

DataModelAttributes::ChannelOrder checkedChannelOrder(DataModelAttributes::ChannelOrder order, char const* message)
{
    // Thrown as a pointer, so handlers must catch VELLException*.
    if (order != DataModelAttributes::kRedFirst && order != DataModelAttributes::kBlueFirst)
        throw new VELLException(AsciiStringBuffer(message));
    return order;
}

} // namespace Vell
