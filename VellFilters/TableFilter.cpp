// The shape the look-up-table filters share: one input, its samples replaced in place by table.
#include "VellFilters/TableFilter.h"

#include "VellFilters/FilterSupport.h"

#include <algorithm>

namespace VellFilters {

TableFilter::TableFilter() : mValid(false), mInput(nullptr), mWidth(0), mRowsRemaining(0) {}

TableFilter::~TableFilter() = default;

bool TableFilter::connectTableInput(Vell::RowProviderInterface* input, Vell::DataModel const* relabel,
                                    bool (*qualifies)(Vell::DataModel const& model))
{
    if (!connectInput(input))
        return false;
    Vell::DataModel const* model = input->dataModel();
    if (model == nullptr)
        return false;
    Vell::Size const size = input->size();
    if (relabel != nullptr)
        init(size, *relabel);
    else
        init(size);
    mInput = input;
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;
    if (relabel != nullptr && relabel->bitsPerPixel() != model->bitsPerPixel())
        return false;
    return qualifies(*model);
}

void TableFilter::getNextRow(Vell::DataBuffer& row)
{
    if (!mValid || mRowsRemaining <= 0)
        return;
    pullRowInto(*mInput, row, bytesPerRow());
    mapRow(row.dataPtr(), mWidth);
    --mRowsRemaining;
}

int TableFilter::rowsRemaining() { return mRowsRemaining; }

bool TableFilter::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

} // namespace VellFilters
