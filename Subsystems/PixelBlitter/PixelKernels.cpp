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

void pixelCopy16(unsigned char* destination, unsigned char const* source, int count)
{
    moveRun<2>(destination, 1, source, 1, count, CopyPixel<std::uint16_t>());
}

void pixelDraw16(unsigned char* destination, unsigned short value, int count)
{
    fillRun(destination, static_cast<std::uint16_t>(value), count);
}

void pixelCopy64(unsigned char* destination, unsigned char const* source, int count)
{
    moveRun<8>(destination, 1, source, 1, count, CopyPixel<std::uint64_t>());
}

void pixelDraw64(unsigned char* destination, unsigned long long value, int count)
{
    fillRun(destination, static_cast<std::uint64_t>(value), count);
}

void pixelCopy128(unsigned char* destination, unsigned char const* source, int count)
{
    moveRun<16>(destination, 1, source, 1, count, CopyPixel<Vell::_VELL_DATA128>());
}

void pixelDraw128(unsigned char* destination, Vell::_VELL_DATA128 value, int count)
{
    fillRun(destination, value, count);
}

} // extern "C"
