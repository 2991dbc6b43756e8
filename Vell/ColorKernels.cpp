/*
 * Turns rows of four-byte pixels into one gray byte each. A single loop template is built into
 * both a portable and, on x86, an AVX2 function, and rgbToGrayRow picks one by a processor check
 * whose answer is kept.
 */
#include "Vell/ColorKernels.h"

#include "Vell/ColorMath.h"

#include <cstdint>

namespace Vell {
namespace ColorKernels {

namespace {

// Whole pixels are loaded as words and split by shifts, which vectorises better than bytes
// gathered four apart.
template <bool BlueFirst>
__attribute__((always_inline)) inline void rgbToGray(unsigned char const* __restrict in, unsigned char* __restrict out,
                                                     int width)
{
    for (int x = 0; x < width; ++x) {
        std::uint32_t const w = ColorMath::load32(in + 4 * x);
        // load32 puts the first byte in memory lowest, and the fourth byte is ignored. Bytes 255,
        // 0, 0, 9 give 77 red first but 30 blue first.
        std::uint32_t const first = w & 255u;
        std::uint32_t const green = (w >> 8) & 255u;
        std::uint32_t const third = (w >> 16) & 255u;
        out[x] = BlueFirst ? ColorMath::grayOf(third, green, first) : ColorMath::grayOf(first, green, third);
    }
}

} // namespace

void rgbToGrayRowPortable(unsigned char const* in, unsigned char* out, int width, bool blueFirst)
{
    // The order is tested once per row, leaving no branch in the loop.
    if (blueFirst)
        rgbToGray<true>(in, out, width);
    else
        rgbToGray<false>(in, out, width);
}

#if defined(__x86_64__) || defined(__i386__)

// The loop must be inlined here to be compiled for AVX2.
__attribute__((target("avx2"))) void rgbToGrayRowAvx2(unsigned char const* in, unsigned char* out, int width,
                                                      bool blueFirst)
{
    if (blueFirst)
        rgbToGray<true>(in, out, width);
    else
        rgbToGray<false>(in, out, width);
}

bool avx2Available()
{
    static bool const available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

#else

// Keeps the entry point callable on other processors.
void rgbToGrayRowAvx2(unsigned char const* in, unsigned char* out, int width, bool blueFirst)
{
    rgbToGrayRowPortable(in, out, width, blueFirst);
}

bool avx2Available() { return false; }

#endif

void rgbToGrayRow(unsigned char const* in, unsigned char* out, int width, bool blueFirst)
{
    if (avx2Available())
        rgbToGrayRowAvx2(in, out, width, blueFirst);
    else
        rgbToGrayRowPortable(in, out, width, blueFirst);
}

} // namespace ColorKernels
} // namespace Vell
