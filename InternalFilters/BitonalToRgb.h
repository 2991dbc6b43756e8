// Paints 1-bit rows in two colours as 32-bit RGBA rows.
#ifndef INTERNALFILTERS_BITONALTORGB_H
#define INTERNALFILTERS_BITONALTORGB_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

#include <cstdint>

namespace InternalFilters {

// Input of another model is first converted to 1 bit. When no such conversion exists the input
// is not connected (the caller keeps it) and the filter stays invalid and uninitialised.
class BitonalToRgb : public Vell::ImageFilter {
public:
    BitonalToRgb(Vell::RowProviderInterface* input, Vell::RgbColor zero, Vell::RgbColor one);
    ~BitonalToRgb() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;

private:
    Vell::DataBuffer mRow;
    std::int32_t mWidth;
    std::int32_t mRowsRemaining;
    Vell::RgbColor mZero;
    Vell::RgbColor mOne;
};

} // namespace InternalFilters

#endif
