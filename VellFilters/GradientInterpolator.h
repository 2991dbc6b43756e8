// The hook through which every position a gradient looks up passes, band by band.
#ifndef VELLFILTERS_GRADIENTINTERPOLATOR_H
#define VELLFILTERS_GRADIENTINTERPOLATOR_H

#include <cstdint>

namespace VellFilters {

class GradientInterpolator {
public:
    enum EColorBand : std::int32_t {
        kGray = 0, // colour byte 0
        kRed = 1,  // colour byte 0
        kGreen = 2,
        kBlue = 3,
        kHue = 4,
        kSaturation = 5,
        kValue = 6
    };

    GradientInterpolator() = default;
    virtual ~GradientInterpolator();

    // The position to look the band up at; this one returns it unchanged.
    virtual double interpolate(EColorBand band, double const& position);
};

} // namespace VellFilters

#endif
