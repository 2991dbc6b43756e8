#include "Subsystems/PixelBlitter/PixelBlits.h"

#include <cstddef>
#include <cstring>

extern "C" void memoryCopy(void* destination, void const* source, int count)
{
    if (count <= 0)
        return;
    // Every processor path gives the same bytes. The C library's move copies short runs
    // inline and long ones with the widest stores the processor has, bypassing the cache
    // beyond its own size threshold, and it tolerates the overlap we allow.
    std::memmove(destination, source, static_cast<std::size_t>(count));
}
