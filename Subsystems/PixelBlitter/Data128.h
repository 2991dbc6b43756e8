/*
 * Defines a 128-bit pixel as a plain value with equality, so it can be compared like the integer
 * pixels.
 */
#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_DATA128_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_DATA128_H

#include <cstdint>

namespace Vell {

// One 128-bit pixel: four 32-bit words in memory order.
struct _VELL_DATA128 {
    std::uint32_t words[4];
};

inline bool operator==(_VELL_DATA128 const& a, _VELL_DATA128 const& b)
{
    return a.words[0] == b.words[0] && a.words[1] == b.words[1] && a.words[2] == b.words[2] && a.words[3] == b.words[3];
}

inline bool operator!=(_VELL_DATA128 const& a, _VELL_DATA128 const& b) { return !(a == b); }

// Padding would make array steps differ from the pixel size, so it stops the build.
static_assert(sizeof(_VELL_DATA128) == 16, "a 128-bit pixel is 16 bytes");

} // namespace Vell

#endif
