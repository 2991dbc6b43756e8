// The version of the InternalFilters filter library.
#ifndef INTERNALFILTERS_INTERNALFILTERSVERSION_H
#define INTERNALFILTERS_INTERNALFILTERSVERSION_H

namespace InternalFilters {

class InternalFiltersVersion {
public:
    int majorVersion() const;
    int minorVersion() const;
};

} // namespace InternalFilters

#endif
