// The tone-curve adjusters' common face.
#include "VellFilters/ColorAdjustInterface.h"

namespace VellFilters {

ColorAdjustInterface::~ColorAdjustInterface() = default;

} // namespace VellFilters
