// The negative of an image: RGB channels, every bit of other rows, or the palette's colours.
#ifndef INTERNALFILTERS_INVERT_H
#define INTERNALFILTERS_INVERT_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>

namespace InternalFilters {

// RGB rows get red, green and blue complemented with alpha kept; a palette image keeps its index
// rows under a palette of complemented colours; rows of any other model have every bit
// complemented, the row's padding included.
class Invert : public Vell::ImageFilter {
public:
    explicit Invert(Vell::RowProviderInterface* input);
    ~Invert() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;

    // Bitonal and gray pixels get byte 0 complemented, RGB pixels their colour; others unchanged.
    static void invertColor(Vell::ImagePixel& pixel);

private:
    enum Mode : std::int32_t {
        kAllBits = 0,
        kRgb = 1,
        kPalette = 2
    };

    std::int32_t mWidth;
    std::int32_t mRowsRemaining;
    std::int32_t mWordsPerRow;
    Mode mMode;
};

} // namespace InternalFilters

#endif
