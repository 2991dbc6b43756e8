#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_PIXELBLITS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_PIXELBLITS_H

#include "Subsystems/PixelBlitter/Data128.h"

// The library's block copy and the free kernels of every pixel width. Counts are in pixels;
// a count of 0 or less does nothing. Copy kernels must not be given overlapping ranges unless
// the destination lies below the source. The 1-bit pair starts at the most significant bit of
// its first byte.

extern "C" {

// Copies count bytes forward.
void memoryCopy(void* destination, void const* source, int count);

void pixelCopy1(unsigned char* destination, unsigned char const* source, int count);
// Any non-zero value draws 1 bits.
void pixelDraw1(unsigned char* destination, unsigned char value, int count);
void pixelCopy8(unsigned char* destination, unsigned char const* source, int count);
void pixelDraw8(unsigned char* destination, unsigned char value, int count);
void pixelCopy16(unsigned char* destination, unsigned char const* source, int count);
void pixelDraw16(unsigned char* destination, unsigned short value, int count);
void pixelCopy32(unsigned char* destination, unsigned char const* source, int count);
void pixelDraw32(unsigned char* destination, unsigned int value, int count);
void pixelCopy64(unsigned char* destination, unsigned char const* source, int count);
void pixelDraw64(unsigned char* destination, unsigned long long value, int count);
void pixelCopy128(unsigned char* destination, unsigned char const* source, int count);
void pixelDraw128(unsigned char* destination, Vell::_VELL_DATA128 value, int count);

} // extern "C"

#endif
