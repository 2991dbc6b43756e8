#ifndef VELL_RESAMPLE_H
#define VELL_RESAMPLE_H

// The kernel choices of filtered resampling, shared by every caller that asks for a new size.

#include <cstdint>

namespace Vell {

class Resample {
public:
    // 0 scales to the nearest neighbour instead of filtering.
    enum FilterTypes : std::int32_t {
        kNearestNeighbour = 0,
        kTriangle = 1,
        kCubic = 2,
        kBell = 3,
        kBSpline = 4,
        kLanczos3 = 5,
        kMitchell = 6
    };
};

} // namespace Vell

#endif
