// Row filter applying a colour adjuster to RGB and gray rows, and to a palette's colours.
#include "VellFilters/ColorAdjustFilter.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"
#include "Vell/RgbColor.h"
#include "Vell/RgbPaletteModel.h"

#include <memory>
#include <vector>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

// Recolours an image while its rows are pulled. The constructor records the input's row kind, size
// and row count and hands an output model to init; getNextRow then pulls one row at a time into
// the caller's buffer and adjusts it there according to that row kind. mInput is set only after
// the input has connected and shown a model, so a null mInput makes getNextRow do nothing.
ColorAdjustFilter::ColorAdjustFilter(Vell::RowProviderInterface* input, ColorAdjustInterface const& adjuster)
    : mInput(nullptr), mRowsRemaining(0), mInputType(-1), mInputSize(0, 0), mAdjuster(adjuster.clone())
{
    if (!connectInput(input))
        return;
    Vell::DataModel const* model = input->dataModel();
    if (model == nullptr)
        return;
    mInput = input;
    mInputType = rowKind(*model);
    mInputSize = input->size();
    mRowsRemaining = mInputSize.height;

    std::unique_ptr<Vell::DataModel> output(model->clone());
    // Only the clone is edited, and before init, which must be handed the finished colours.
    if (auto* palette = dynamic_cast<Vell::RgbPaletteModel*>(output.get())) {
        int const count = palette->numEntries();
        std::vector<Vell::RgbColor> colours(static_cast<std::size_t>(count));
        palette->getEntries(0, count, colours.data());
        mAdjuster->adjustColors(count, colours.data());
        palette->setEntries(0, count, colours.data());
    }
    init(mInputSize, *output);
}

ColorAdjustFilter::~ColorAdjustFilter() { delete mAdjuster; }

void ColorAdjustFilter::getNextRow(Vell::DataBuffer& row)
{
    if (mInput == nullptr || mRowsRemaining <= 0)
        return;
    pullRowInto(*mInput, row, bytesPerRow());
    int const width = mInputSize.width;
    // The row is reinterpreted as an array of RgbColor, so that type must stay four bytes in the
    // row's sample order.
    if (mInputType == DMA::kRgbModel)
        mAdjuster->adjustColors(width, reinterpret_cast<Vell::RgbColor*>(row.dataPtr()));
    else if (mInputType == DMA::kRgbGrayModel)
        mAdjuster->adjustColors(width, row.dataPtr());
    --mRowsRemaining;
}

int ColorAdjustFilter::rowsRemaining() { return mRowsRemaining; }

void ColorAdjustFilter::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    // adjustColor writes to a separate pixel, so the result is built here and copied back
    // afterwards.
    Vell::ImagePixel adjusted(pixel.pixelType());
    mAdjuster->adjustColor(pixel, adjusted);
    pixel = adjusted;
}

} // namespace VellFilters
