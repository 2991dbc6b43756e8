// The version of the VellFilters filter library.
#ifndef VELLFILTERS_VELLFILTERSVERSION_H
#define VELLFILTERS_VELLFILTERSVERSION_H

namespace VellFilters {

class VellFiltersVersion {
public:
    int majorVersion() const;
    int minorVersion() const;
};

} // namespace VellFilters

#endif
