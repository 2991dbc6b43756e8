#ifndef VELL_COLORKERNELS_H
#define VELL_COLORKERNELS_H

// Row loops of the colour conversions that have processor-specific variants. Every variant gives
// the same bytes; the plain entry points choose one for the processor at first use.
namespace Vell {
namespace ColorKernels {

// 8-bit RGBA pixels (red first, or blue first) to gray levels by the gray rule.
void rgbToGrayRow(unsigned char const* in, unsigned char* out, int width, bool blueFirst);

// The variants themselves, for tests. The AVX2 one may be called only when avx2Available().
void rgbToGrayRowPortable(unsigned char const* in, unsigned char* out, int width, bool blueFirst);
void rgbToGrayRowAvx2(unsigned char const* in, unsigned char* out, int width, bool blueFirst);
bool avx2Available();

} // namespace ColorKernels
} // namespace Vell

#endif
