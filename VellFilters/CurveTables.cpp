// An adjuster's curve as per-channel byte tables.
#include "VellFilters/CurveTables.h"

#include "VellFilters/FilterSupport.h"

namespace VellFilters {

namespace {

// Applies up to four borrowed byte tables to colours, gray levels or single pixels. A null table
// means no change: the array methods return early when no table they use is set, and orIdentity
// fills in for a missing one where a lookup is still made. The tables are not copied, so they must
// outlive the CurveTables that point to them.
std::uint8_t const* orIdentity(std::uint8_t const* table) { return table != nullptr ? table : identityTable(); }

} // namespace

CurveTables CurveTables::forChannel(int channel, std::uint8_t const* table)
{
    bool const all = channel == 3;
    return CurveTables{all || channel == 0 ? table : nullptr, all || channel == 1 ? table : nullptr,
                       all || channel == 2 ? table : nullptr, table};
}

void CurveTables::applyToColours(int count, Vell::RgbColor* colours) const
{
    if (count <= 0 || colours == nullptr || (red == nullptr && green == nullptr && blue == nullptr))
        return;
    mapColours(reinterpret_cast<unsigned char*>(colours), count, orIdentity(red), orIdentity(green), orIdentity(blue));
}

void CurveTables::applyToLevels(int count, unsigned char* levels) const
{
    if (count <= 0 || levels == nullptr || gray == nullptr)
        return;
    mapSamples(levels, count, gray);
}

void CurveTables::applyToPixel(Vell::ImagePixel& pixel, bool otherTypesAsColour) const
{
    unsigned char* value = pixel.data();
    Vell::DataModelAttributes::PixelType const type = pixel.pixelType();
    // Gray is tested first, so otherTypesAsColour never sends a gray pixel through the colour
    // tables. Byte 3 is left alone in both branches.
    if (type == Vell::DataModelAttributes::kPixelGray) {
        value[0] = orIdentity(gray)[value[0]];
    } else if (type == Vell::DataModelAttributes::kPixelRgba || otherTypesAsColour) {
        value[0] = orIdentity(red)[value[0]];
        value[1] = orIdentity(green)[value[1]];
        value[2] = orIdentity(blue)[value[2]];
    }
}

} // namespace VellFilters
