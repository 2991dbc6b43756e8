// Samples of scene buffer planes and outside memory read and written in native byte order at any
// alignment: the element moves of the scene buffer's copy and merge loops.
#ifndef DORORODIRE_LTI_SCENEBUFFERSAMPLES_H
#define DORORODIRE_LTI_SCENEBUFFERSAMPLES_H

#include <cstring>

namespace DororoDire {
namespace SceneBufferSamples {

// Caller planes and blocks need not be aligned to their sample width; a fixed-size memcpy
// compiles to one move.
template <typename T>
inline T load(unsigned char const* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(unsigned char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace SceneBufferSamples
} // namespace DororoDire

#endif
