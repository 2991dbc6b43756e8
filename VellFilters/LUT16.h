// Look-up-table filter for 16-bit samples.
#ifndef VELLFILTERS_LUT16_H
#define VELLFILTERS_LUT16_H

#include "VellFilters/TableFilter.h"

#include "Vell/ImagePixel.h"

#include <cstdint>
#include <memory>

namespace VellFilters {

// Each 16-bit sample v becomes table[v] for v below count and stays v from count on. Valid over
// 16-bit input only; a model given to the constructor relabels the output rows and must keep 16
// bits a pixel.
class LUT16 : public TableFilter {
public:
    LUT16(Vell::RowProviderInterface* input, unsigned short* table, int count);
    LUT16(Vell::RowProviderInterface* input, Vell::DataModel const& model, unsigned short* table, int count);
    ~LUT16() override;

    void convertColor(Vell::ImagePixel& pixel) const override;

protected:
    void mapRow(unsigned char* row, int width) const override;

private:
    void setUp(Vell::RowProviderInterface* input, Vell::DataModel const* model, unsigned short const* table,
               int count);

    // Every 16-bit value has an entry, so a row needs no range test.
    std::unique_ptr<std::uint16_t[]> mTable;
};

} // namespace VellFilters

#endif
