// Palette copies and colour distances that the quantizers, nearest-colour providers and palette
// filters share.
#include "VellFilters/PaletteSupport.h"

#include <algorithm>

namespace VellFilters {

// Clamps a caller's palette to 256 slots and finds nearest colours in it by linear scan. Both
// scans begin with the first candidate, replace it when a later one is strictly nearer, and stop
// at distance 0.
int usablePaletteCount(Vell::RgbColor const* colours, int count)
{
    if (colours == nullptr || count < 1)
        return 0;
    return std::min(count, kPaletteSlots);
}

void copyPalette(Vell::RgbColor* slots, Vell::RgbColor const* colours, int count)
{
    int const n = usablePaletteCount(colours, count);
    if (n > 0)
        std::copy(colours, colours + n, slots);
    // For a null array n is 0, so this blackens the whole palette.
    std::fill(slots + n, slots + kPaletteSlots, Vell::RgbColor(0, 0, 0, 255));
}

unsigned char nearestEntry(Vell::RgbColor const* palette, int count, Vell::RgbColor colour)
{
    if (count < 2)
        return 0;
    std::int32_t best = colourDistance(colour, palette[0]);
    int bestIndex = 0;
    for (int i = 1; i < count && best != 0; ++i) {
        std::int32_t const d = colourDistance(colour, palette[i]);
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    return static_cast<unsigned char>(bestIndex);
}

unsigned char closestOtherEntry(Vell::RgbColor const* palette, int count, unsigned char index)
{
    if (count < 2)
        return 0;
    // An entry may not be its own neighbour, so index 0 starts from entry 1 and the loop from 2.
    int bestIndex = index == 0 ? 1 : 0;
    // `index` is not checked against `count`; a larger one compares against whatever its slot
    // holds, black after copyPalette.
    std::int32_t best = colourDistance(palette[index], palette[bestIndex]);
    for (int i = bestIndex + 1; i < count && best != 0; ++i) {
        if (i == index)
            continue;
        std::int32_t const d = colourDistance(palette[index], palette[i]);
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    return static_cast<unsigned char>(bestIndex);
}

bool hasRgbRows(Vell::RowProviderInterface const& input)
{
    Vell::DataModel const* model = input.dataModel();
    return model != nullptr && model->bitsPerPixel() == Vell::DataModelAttributes::kBits32;
}

} // namespace VellFilters
