// Row filter applying a colour adjuster to RGB and gray rows, and to a palette's colours.
#ifndef VELLFILTERS_COLORADJUSTFILTER_H
#define VELLFILTERS_COLORADJUSTFILTER_H

#include "VellFilters/ColorAdjustInterface.h"

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>

namespace VellFilters {

// Works on its own copy of the adjuster. RGB (32-bit) and 8-bit gray rows are adjusted; a palette
// image keeps its index rows and gets an output palette of adjusted colours; rows of any other
// model pass unchanged.
class ColorAdjustFilter : public Vell::ImageFilter {
public:
    // Owns `input` (a null input leaves the filter invalid).
    ColorAdjustFilter(Vell::RowProviderInterface* input, ColorAdjustInterface const& adjuster);
    ~ColorAdjustFilter() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;

private:
    Vell::RowProviderInterface* mInput;
    std::int32_t mRowsRemaining;
    std::int32_t mInputType;
    Vell::Size mInputSize;
    ColorAdjustInterface* mAdjuster;
};

} // namespace VellFilters

#endif
