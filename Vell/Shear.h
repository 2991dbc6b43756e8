// The quality choice of every shear-based transform.
#ifndef VELL_SHEAR_H
#define VELL_SHEAR_H

#include <cstdint>

namespace Vell {

class Shear {
public:
    // 0 blends fractional shifts; any other value moves whole pixels.
    enum Quality : std::int32_t { kInterpolated = 0, kRounded = 1 };
};

} // namespace Vell

#endif
