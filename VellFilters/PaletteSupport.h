// Palette copies and colour distances that the quantizers, nearest-colour providers and palette
// filters share.
#ifndef VELLFILTERS_PALETTESUPPORT_H
#define VELLFILTERS_PALETTESUPPORT_H

#include "VellFilters/FilterSupport.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RgbColor.h"
#include "Vell/RowProviderInterface.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace VellFilters {

// Room of every palette: indices are bytes.
constexpr int kPaletteSlots = 256;

// The number of colours a caller's count and array give: 0 for a null array or a count below 1,
// at most 256.
int usablePaletteCount(Vell::RgbColor const* colours, int count);

// Copies the first `count` colours (a usable count) into the 256 slots of `slots`; the slots after
// them become opaque black, so that an index past the count still reads a defined colour.
void copyPalette(Vell::RgbColor* slots, Vell::RgbColor const* colours, int count);

// The 15-bit cell of a colour: red's top five bits in bits 10-14, green's in 5-9, blue's in 0-4.
inline int colourCell(unsigned red, unsigned green, unsigned blue)
{
    return static_cast<int>((red >> 3) << 10 | (green >> 3) << 5 | blue >> 3);
}
inline int colourCell(Vell::RgbColor const& colour) { return colourCell(colour.red(), colour.green(), colour.blue()); }

// The sum of the squared differences of red, green and blue; alpha plays no part.
inline std::int32_t colourDistance(Vell::RgbColor const& a, Vell::RgbColor const& b)
{
    std::int32_t const dr = static_cast<std::int32_t>(a.red()) - b.red();
    std::int32_t const dg = static_cast<std::int32_t>(a.green()) - b.green();
    std::int32_t const db = static_cast<std::int32_t>(a.blue()) - b.blue();
    return dr * dr + dg * dg + db * db;
}

// The first of the `count` entries nearest to `colour` (an exact match ends the search); 0 when
// there are fewer than two entries.
unsigned char nearestEntry(Vell::RgbColor const* palette, int count, Vell::RgbColor colour);

// The entry nearest to entry `index` among the other entries of the first `count`, the lowest on
// equal distances; 0 when there are fewer than two entries. `palette` has 256 slots.
unsigned char closestOtherEntry(Vell::RgbColor const* palette, int count, unsigned char index);

// Whether `input` delivers rows of 32-bit pixels, the only rows a quantizer reads.
bool hasRgbRows(Vell::RowProviderInterface const& input);

// Takes `input` over: pulls its size().height rows and calls visit(row, width) for each when its
// pixels are 32 bits and its rows not empty, and then (or at once, for other pixels, or when a
// pull throws) deletes it.
template <class Visit>
void consumeRgbRows(Vell::RowProviderInterface* input, Visit&& visit)
{
    std::unique_ptr<Vell::RowProviderInterface> owned(input);
    if (!owned || !hasRgbRows(*owned))
        return;
    Vell::Size const size = owned->size();
    int const width = std::max(size.width, 0);
    if (width == 0)
        return;
    Vell::DataBuffer row(inputRowBytes(*owned));
    for (int y = 0; y < size.height; ++y) {
        owned->getNextRow(row);
        visit(static_cast<unsigned char const*>(row.dataPtr()), width);
    }
}

} // namespace VellFilters

#endif
