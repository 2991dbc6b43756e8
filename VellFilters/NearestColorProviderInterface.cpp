// What a nearest-colour provider offers the dithering filter: the palette entry nearest to a
// colour, and the entry nearest to another entry.
#include "VellFilters/NearestColorProviderInterface.h"

namespace VellFilters {

NearestColorProviderInterface::~NearestColorProviderInterface() = default;

} // namespace VellFilters
