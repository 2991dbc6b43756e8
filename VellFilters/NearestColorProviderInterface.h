// What a nearest-colour provider offers the dithering filter: the palette entry nearest to a
// colour, and the entry nearest to another entry.
#ifndef VELLFILTERS_NEARESTCOLORPROVIDERINTERFACE_H
#define VELLFILTERS_NEARESTCOLORPROVIDERINTERFACE_H

#include "Vell/RgbColor.h"

namespace VellFilters {

// Distances are sums of squared differences of red, green and blue; alpha plays no part.
class NearestColorProviderInterface {
public:
    virtual ~NearestColorProviderInterface();
    virtual unsigned char nearestColor(Vell::RgbColor colour) const = 0;
    // The entry nearest to entry `index` among all the others, the lowest on equal distances;
    // 0 for a palette of fewer than two entries.
    virtual unsigned char indexClosestTo(unsigned char index) const = 0;

protected:
    NearestColorProviderInterface() = default;
    NearestColorProviderInterface(NearestColorProviderInterface const&) = default;
    NearestColorProviderInterface& operator=(NearestColorProviderInterface const&) = default;
};

} // namespace VellFilters

#endif
