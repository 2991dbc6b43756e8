// Look-up-table filter for 8-bit samples: gray levels, palette indices or plain bytes.
#ifndef VELLFILTERS_LUT8_H
#define VELLFILTERS_LUT8_H

#include "VellFilters/TableFilter.h"

#include "Vell/ImagePixel.h"

#include <cstdint>

namespace VellFilters {

// Each byte b of a row becomes table[b]. The first min(count, 256) entries come from the caller;
// the others map a value to itself. Valid over 8-bit input only (a null table with a positive
// count is refused too). The form with a model relabels the output rows (8-bit data read as gray
// or as palette indices); a model of another pixel size makes the filter invalid.
class LUT8 : public TableFilter {
public:
    LUT8(Vell::RowProviderInterface* input, unsigned char* table, int count);
    LUT8(Vell::RowProviderInterface* input, Vell::DataModel const& model, unsigned char* table, int count);
    ~LUT8() override;

    void convertColor(Vell::ImagePixel& pixel) const override;

protected:
    void mapRow(unsigned char* row, int width) const override;

private:
    void setUp(Vell::RowProviderInterface* input, Vell::DataModel const* model, unsigned char const* table, int count);

    std::uint8_t mTable[256];
};

} // namespace VellFilters

#endif
