// Look-up-table filter for 32-bit RGBA pixels: one byte table per channel.
#ifndef VELLFILTERS_LUT32_H
#define VELLFILTERS_LUT32_H

#include "VellFilters/TableFilter.h"

#include "Vell/ImagePixel.h"

#include <cstdint>

namespace VellFilters {

// Byte k of each pixel (red, green, blue, alpha) goes through table k. The first min(count, 256)
// entries of each table come from the caller, the others map a value to itself; the three-table
// form keeps alpha. Valid over RGB (model type 1) input only, and with every table given.
class LUT32 : public TableFilter {
public:
    LUT32(Vell::RowProviderInterface* input, unsigned char* red, unsigned char* green, unsigned char* blue,
          int count);
    LUT32(Vell::RowProviderInterface* input, unsigned char* red, unsigned char* green, unsigned char* blue,
          unsigned char* alpha, int count);
    ~LUT32() override;

    void convertColor(Vell::ImagePixel& pixel) const override;

protected:
    void mapRow(unsigned char* row, int width) const override;

private:
    void setUp(Vell::RowProviderInterface* input, unsigned char const* const* tables, int numTables, int count);

    std::uint8_t mTables[4][256];
};

} // namespace VellFilters

#endif
