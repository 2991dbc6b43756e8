#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

// The free copy and fill kernels of the byte-addressed widths. A copy is one block move (the
// C library picks the widest stores the processor has); a fill is a plain loop of whole-pixel
// stores that the compiler turns into vector stores.

using PixelBlit::CopyPixel;
using PixelBlit::fillRun;
using PixelBlit::moveRun;

extern "C" {

void pixelCopy8(unsigned char* destination, unsigned char const* source, int count)
{
    moveRun<1>(destination, 1, source, 1, count, CopyPixel<std::uint8_t>());
}

void pixelDraw8(unsigned char* destination, unsigned char value, int count) { fillRun(destination, value, count); }

void pixelCopy32(unsigned char* destination, unsigned char const* source, int count)
{
    moveRun<4>(destination, 1, source, 1, count, CopyPixel<std::uint32_t>());
}

void pixelDraw32(unsigned char* destination, unsigned int value, int count)
{
    fillRun(destination, static_cast<std::uint32_t>(value), count);
}

} // extern "C"
