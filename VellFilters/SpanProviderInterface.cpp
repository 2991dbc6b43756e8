// A clip shape delivered row by row as horizontal runs of pixels.
#include "VellFilters/SpanProviderInterface.h"

namespace VellFilters {

SpanProviderInterface::~SpanProviderInterface() = default;

} // namespace VellFilters
