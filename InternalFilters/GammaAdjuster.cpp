// Gamma: levels stretched to 0..1 and raised to 1 / gamma.
#include "InternalFilters/GammaAdjuster.h"

#include "VellFilters/FilterSupport.h"

#include <cmath>

namespace InternalFilters {

// Keeps a 256-entry gamma table in step with its settings by rebuilding it whenever gamma is set.
GammaAdjuster::GammaAdjuster() : mGamma(1.0), mPower(1.0) { setupTable(); }

GammaAdjuster::~GammaAdjuster() = default;

void GammaAdjuster::setGamma(double const& gamma)
{
    mGamma = gamma;
    mPower = 1.0 / gamma;
    setupTable();
}

double GammaAdjuster::gamma() const { return mGamma; }

void GammaAdjuster::setupTable()
{
    double const low = mLow;
    double const span = static_cast<double>(mHigh) - low;
    for (int i = 0; i < 256; ++i) {
        // Equal levels would divide by zero, so the curve becomes a step: with both at 100, entry
        // 99 is 0 and entry 100 is 255.
        if (span == 0.0) {
            mTable[i] = i < mLow ? 0 : 255;
            continue;
        }
        double t = (i - low) / span;
        if (t < 0.0)
            t = 0.0;
        if (t > 255.0)
            t = 255.0;
        // With levels 0 and 255 and gamma 2, entry 64 is 255 * sqrt(0.251) + 0.5 = 128.25, stored
        // as 128.
        mTable[i] = VellFilters::saturatedRint(255.0 * std::pow(t, mPower) + 0.5);
    }
}

bool GammaAdjuster::hasAdjustment() const { return levelsAdjusted() || mGamma != 1.0; }

VellFilters::ColorAdjustInterface* GammaAdjuster::clone() const { return new GammaAdjuster(*this); }

} // namespace InternalFilters
