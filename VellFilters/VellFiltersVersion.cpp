// The version of the VellFilters filter library.
#include "VellFilters/VellFiltersVersion.h"

#include <cstdlib>

namespace VellFilters {

namespace {

// Kept as text, like the other version records of the library.
char const kMajor[] = "2";
char const kMinor[] = "0";

} // namespace

int VellFiltersVersion::majorVersion() const { return std::atoi(kMajor); }

int VellFiltersVersion::minorVersion() const { return std::atoi(kMinor); }

} // namespace VellFilters
