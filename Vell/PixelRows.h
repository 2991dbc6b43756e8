#ifndef VELL_PIXELROWS_H
#define VELL_PIXELROWS_H

#include "Vell/ColorMath.h"

#include <cstdint>
#include <cstring>

// Row loops over 1-bit data shared by the conversion filters: pixel x of a row is bit
// 7 - (x mod 8) of byte x / 8.
namespace Vell {
namespace PixelRows {

inline unsigned bitAt(unsigned char const* bits, int x) { return (bits[x >> 3] >> (7 - (x & 7))) & 1u; }

// Widens `width` bits into pixels of N bytes: a clear bit gives `black`, a set bit `white`
// (both already in their little-endian byte form). A byte of all-equal bits fills its eight
// pixels with one entry.
template <int N>
void expandBits(unsigned char const* bits, int width, unsigned char* out, unsigned char const* black,
                unsigned char const* white)
{
    unsigned char const* const entry[2] = {black, white};
    int const wholeBytes = width > 0 ? width >> 3 : 0;
    for (int j = 0; j < wholeBytes; ++j) {
        unsigned const byte = bits[j];
        unsigned char* const o = out + static_cast<std::size_t>(j) * 8 * N;
        if (byte == 0x00 || byte == 0xff) {
            unsigned char const* const e = entry[byte & 1];
            for (int k = 0; k < 8; ++k)
                std::memcpy(o + k * N, e, N);
        } else {
            for (int k = 0; k < 8; ++k)
                std::memcpy(o + k * N, entry[(byte >> (7 - k)) & 1], N);
        }
    }
    for (int x = wholeBytes * 8; x < width; ++x)
        std::memcpy(out + static_cast<std::size_t>(x) * N, entry[bitAt(bits, x)], N);
}

// Packs a gray row into bits: a level above 127 gives 1. Groups of eight pixels fill a byte from
// its most significant bit down; a last partial group fills one more byte, its unused low bits 0.
inline void packGrayToBits(unsigned char const* gray, int width, unsigned char* out)
{
    int const wholeBytes = width > 0 ? width >> 3 : 0;
    for (int j = 0; j < wholeBytes; ++j) {
        unsigned char const* const g = gray + j * 8;
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k)
            byte |= static_cast<unsigned>(g[k] > 127) << (7 - k);
        out[j] = static_cast<unsigned char>(byte);
    }
    int const rest = width > 0 ? width & 7 : 0;
    if (rest != 0) {
        unsigned char const* const g = gray + wholeBytes * 8;
        unsigned byte = 0;
        for (int k = 0; k < rest; ++k)
            byte |= static_cast<unsigned>(g[k] > 127) << (7 - k);
        out[wholeBytes] = static_cast<unsigned char>(byte);
    }
}

// Whether the 256 entries of a gray table (level v as v | v << 8 | v << 16 | alpha << 24) share one alpha.
inline bool hasUniformAlpha(std::uint32_t const* table)
{
    for (int v = 1; v < 256; ++v) {
        if ((table[v] ^ table[0]) >> 24 != 0)
            return false;
    }
    return true;
}

// Gray levels to RGBA words through such a table. With one alpha for every level the word is
// computed instead of looked up, which vectorises.
inline void grayToRgba(unsigned char const* __restrict in, unsigned char* __restrict out, int width,
                       std::uint32_t const* table, bool uniformAlpha)
{
    if (uniformAlpha) {
        std::uint32_t const alpha = table[0] & 0xff000000u;
        for (int x = 0; x < width; ++x)
            ColorMath::store32(out + 4 * x, in[x] * 0x010101u | alpha);
        return;
    }
    for (int x = 0; x < width; ++x)
        ColorMath::store32(out + 4 * x, table[in[x]]);
}

} // namespace PixelRows
} // namespace Vell

#endif
