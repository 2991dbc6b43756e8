// Look-up-table filter for 32-bit RGBA pixels: one byte table per channel.
#include "VellFilters/LUT32.h"

#include "VellFilters/FilterSupport.h"

#include <algorithm>
#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

bool rgb(Vell::DataModel const& model) { return rowKind(model) == DMA::kRgbModel; }

} // namespace

LUT32::LUT32(Vell::RowProviderInterface* input, unsigned char* red, unsigned char* green, unsigned char* blue,
             int count)
{
    // The position in this array is the byte position in a pixel, so the order must stay red,
    // green, blue.
    unsigned char const* tables[] = {red, green, blue};
    setUp(input, tables, 3, count);
}

LUT32::LUT32(Vell::RowProviderInterface* input, unsigned char* red, unsigned char* green, unsigned char* blue,
             unsigned char* alpha, int count)
{
    unsigned char const* tables[] = {red, green, blue, alpha};
    setUp(input, tables, 4, count);
}

LUT32::~LUT32() = default;

void LUT32::setUp(Vell::RowProviderInterface* input, unsigned char const* const* tables, int numTables, int count)
{
    // Identity goes in before any test, so even a refused filter has defined tables, which
    // convertColor reads without asking mValid. It also serves as the alpha table when only three
    // are passed.
    for (auto& table : mTables)
        std::memcpy(table, identityTable(), sizeof table);
    mValid = connectTableInput(input, nullptr, rgb);
    // With a positive count, one null table refuses the whole filter, so no channel is left half
    // set up.
    for (int k = 0; k < numTables; ++k)
        mValid = mValid && (tables[k] != nullptr || count <= 0);
    if (!mValid)
        return;
    // A count of 16 replaces entries 0 to 15 and leaves 16 to 255 as identity; 300 is cut to 256.
    int const given = std::clamp(count, 0, 256);
    for (int k = 0; k < numTables; ++k)
        std::copy(tables[k], tables[k] + given, mTables[k]);
}

void LUT32::mapRow(unsigned char* row, int width) const
{
    mapPixels(row, width, mTables[0], mTables[1], mTables[2], mTables[3]);
}

void LUT32::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    // Treats the pixel as a row of width 1, so it gets the same mapping as mapRow gives.
    if (pixel.pixelType() == DMA::kPixelRgba)
        mapPixels(pixel.data(), 1, mTables[0], mTables[1], mTables[2], mTables[3]);
}

} // namespace VellFilters
