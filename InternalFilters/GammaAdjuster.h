// Gamma: levels stretched to 0..1 and raised to 1 / gamma.
#ifndef INTERNALFILTERS_GAMMAADJUSTER_H
#define INTERNALFILTERS_GAMMAADJUSTER_H

#include "InternalFilters/TonalAdjustInterface.h"

namespace InternalFilters {

// Entry i = rint(255 t^(1/gamma) + 0.5), t = (i - low) / (high - low) held at 0 below low;
// saturated to 0..255. Levels below low give 0, levels at or above high 255.
class GammaAdjuster : public TonalTableAdjuster {
public:
    GammaAdjuster();
    ~GammaAdjuster() override;

    bool hasAdjustment() const override;
    VellFilters::ColorAdjustInterface* clone() const override;
    void setupTable() override;

    void setGamma(double const& gamma);
    double gamma() const;

private:
    double mGamma;
    double mPower;
};

} // namespace InternalFilters

#endif
