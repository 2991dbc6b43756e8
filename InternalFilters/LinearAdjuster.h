// A piecewise-linear tone curve through up to 32 caller points.
#ifndef INTERNALFILTERS_LINEARADJUSTER_H
#define INTERNALFILTERS_LINEARADJUSTER_H

#include "InternalFilters/TonalAdjustInterface.h"

#include "Vell/Geometry.h"

#include <cstdint>

namespace InternalFilters {

// Points (input level, output level) in ascending x between the levels. Before the first point
// the curve runs from it with slope 0.5, between points it interpolates, after the last point it
// holds that point's output up to high - 1. Levels below low give 0, at or above high 255;
// results are saturated to 0..255. With no point in use the table is the identity.
class LinearAdjuster : public TonalTableAdjuster {
public:
    static constexpr int kMaxPoints = 32;

    LinearAdjuster();
    ~LinearAdjuster() override;

    bool hasAdjustment() const override;
    VellFilters::ColorAdjustInterface* clone() const override;
    void setupTable() override;

    // Uses min(n, 32) points, copied into the first slots; n <= 0 or no points leave none in use.
    void setPoints(int n, Vell::Point2d const* points);

private:
    Vell::Point2d mPoints[kMaxPoints];
    std::int32_t mCount;
};

} // namespace InternalFilters

#endif
