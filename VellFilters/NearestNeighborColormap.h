// A nearest-colour provider that searches its palette on every question.
#ifndef VELLFILTERS_NEARESTNEIGHBORCOLORMAP_H
#define VELLFILTERS_NEARESTNEIGHBORCOLORMAP_H

#include "VellFilters/NearestColorProviderInterface.h"

#include "Vell/RgbColor.h"

#include <cstdint>

namespace VellFilters {

// Keeps a copy of at most 256 colours (none for a null array or a count below 1, and then every
// answer is 0). Equal distances go to the lowest index.
class NearestNeighborColormap : public NearestColorProviderInterface {
public:
    NearestNeighborColormap(Vell::RgbColor* colours, int count);
    ~NearestNeighborColormap() override;

    unsigned char nearestColor(Vell::RgbColor colour) const override;
    unsigned char indexClosestTo(unsigned char index) const override;

private:
    Vell::RgbColor mPalette[256];
    std::int32_t mNumColors;
};

} // namespace VellFilters

#endif
