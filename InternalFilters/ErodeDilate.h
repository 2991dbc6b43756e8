// Chains of erosions and dilations: repeated erosion or dilation, opening and closing.
#ifndef INTERNALFILTERS_ERODEDILATE_H
#define INTERNALFILTERS_ERODEDILATE_H

#include "Vell/RowProviderInterface.h"

#include <cstdint>

namespace InternalFilters {

class ErodeDilate {
public:
    enum Filter : std::int32_t {
        kErode = 0,
        kDilate = 1,
        // Erosions, then as many dilations.
        kOpen = 2,
        // Dilations, then as many erosions.
        kClose = 3
    };

    // The last filter of a chain of `count` steps with the same mask, each owning the one before
    // and the first owning the input. A count of 0 or less, or another filter kind, gives the
    // input itself; a null input, or one that cannot be read as bitonal rows, gives null and the
    // input stays the caller's. More steps than the image has pixels change nothing further and
    // are not built.
    static Vell::RowProviderInterface* newFilter(Vell::RowProviderInterface* input, ErodeDilate::Filter filter,
                                                 unsigned char mask, int count);
};

} // namespace InternalFilters

#endif
