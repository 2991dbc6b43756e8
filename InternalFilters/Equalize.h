// Histogram equalisation: gray levels or colour channels through the cumulative distribution.
#ifndef INTERNALFILTERS_EQUALIZE_H
#define INTERNALFILTERS_EQUALIZE_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

#include <cstdint>

namespace InternalFilters {

// Value i maps to rint(255 * (h[0] + ... + h[i]) / (h[0] + ... + h[n - 1])) for a histogram h of
// n entries; only the first 256 entries are read, and values from n on take the entry of n - 1.
// An empty or all-zero histogram maps everything to 0.
class Equalize : public Vell::ImageFilter {
public:
    // Which colour channels of RGB rows are remapped; gray rows always are.
    enum Channel : std::int32_t {
        kRed = 0,
        kGreen = 1,
        kBlue = 2,
        kAll = 3
    };

    // Takes 8-bit gray or RGB input; any other input, or a missing histogram, is not taken (it
    // stays the caller's) and the filter stays invalid.
    Equalize(Vell::RowProviderInterface* input, Equalize::Channel channel, int count, unsigned int* histogram);
    ~Equalize() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;

    // The first numColours colours in place by the channel rule; alpha kept.
    static void equalizePalette(Equalize::Channel channel, int count, unsigned int* histogram, int numColours,
                                Vell::RgbColor* colours);

private:
    std::uint8_t mTable[256];
    Channel mChannel;
    std::int32_t mWidth;
    std::int32_t mRowsRemaining;
    std::int32_t mInputType;
};

} // namespace InternalFilters

#endif
