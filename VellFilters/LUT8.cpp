// Look-up-table filter for 8-bit samples: gray levels, palette indices or plain bytes.
#include "VellFilters/LUT8.h"

#include "VellFilters/FilterSupport.h"

#include <algorithm>
#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

bool eightBit(Vell::DataModel const& model) { return model.bitsPerPixel() == DMA::kBits8; }

} // namespace

LUT8::LUT8(Vell::RowProviderInterface* input, unsigned char* table, int count) { setUp(input, nullptr, table, count); }

LUT8::LUT8(Vell::RowProviderInterface* input, Vell::DataModel const& model, unsigned char* table, int count)
{
    setUp(input, &model, table, count);
}

LUT8::~LUT8() = default;

void LUT8::setUp(Vell::RowProviderInterface* input, Vell::DataModel const* model, unsigned char const* table, int count)
{
    // Filled before the input is tested: convertColor uses the table whether or not the filter is
    // valid, and entries past count must map to themselves.
    std::memcpy(mTable, identityTable(), sizeof mTable);
    mValid = connectTableInput(input, model, eightBit) && (table != nullptr || count <= 0);
    // The clamp keeps both ends in bounds: with a count of 300 only 256 bytes are copied, with a
    // negative one none.
    if (mValid)
        std::copy(table, table + std::clamp(count, 0, 256), mTable);
}

void LUT8::mapRow(unsigned char* row, int width) const { mapSamples(row, width, mTable); }

void LUT8::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    DMA::PixelType const type = pixel.pixelType();
    // These three types carry their value in the first byte, which is all the table can map. Other
    // pixel types get only the base class conversion.
    if (type == DMA::kPixel8 || type == DMA::kPixelGray || type == DMA::kPixelPaletteIndex)
        pixel.data()[0] = mTable[pixel.data()[0]];
}

} // namespace VellFilters
