// The hook through which every position a gradient looks up passes, band by band.
#include "VellFilters/GradientInterpolator.h"

namespace VellFilters {

GradientInterpolator::~GradientInterpolator() = default;

double GradientInterpolator::interpolate(EColorBand, double const& position) { return position; }

} // namespace VellFilters
