// A nearest-colour provider that searches its palette on every question.
#include "VellFilters/NearestNeighborColormap.h"

#include "VellFilters/PaletteSupport.h"

namespace VellFilters {

// Answers nearest-colour questions by a linear scan of its own 256-slot palette: the constructor
// clamps the count and copies the colours, and both queries pass that pair to the shared scans
// without changing any state.
NearestNeighborColormap::NearestNeighborColormap(Vell::RgbColor* colours, int count)
    : mNumColors(usablePaletteCount(colours, count))
{
    copyPalette(mPalette, colours, count);
}

NearestNeighborColormap::~NearestNeighborColormap() = default;

unsigned char NearestNeighborColormap::nearestColor(Vell::RgbColor colour) const
{
    return nearestEntry(mPalette, mNumColors, colour);
}

unsigned char NearestNeighborColormap::indexClosestTo(unsigned char index) const
{
    return closestOtherEntry(mPalette, mNumColors, index);
}

} // namespace VellFilters
