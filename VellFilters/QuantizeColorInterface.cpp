// What a colour quantizer offers the palette filters: the palette index of any colour.
#include "VellFilters/QuantizeColorInterface.h"

namespace VellFilters {

QuantizeColorInterface::~QuantizeColorInterface() = default;

} // namespace VellFilters
