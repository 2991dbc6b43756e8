// The version of the InternalFilters filter library.
#include "InternalFilters/InternalFiltersVersion.h"

#include <cstdlib>

namespace InternalFilters {

namespace {

// Kept as text, like the other version records of the library.
char const kMajor[] = "1";
char const kMinor[] = "0";

} // namespace

int InternalFiltersVersion::majorVersion() const { return std::atoi(kMajor); }

int InternalFiltersVersion::minorVersion() const { return std::atoi(kMinor); }

} // namespace InternalFilters
