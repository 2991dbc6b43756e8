#ifndef VELL_COLORMATH_H
#define VELL_COLORMATH_H

#include <Imath/half.h>

#include <cstdint>
#include <cstring>

// The per-pixel formulas of the colour conversions. The row loops and the single-pixel
// conversions of every filter call these same functions, so a pixel converts alike on either path.
namespace Vell {
namespace ColorMath {

// The gray weights: the binary64 values nearest 0.299, 0.587 and 0.114. They add up to just
// below 1, so a neutral colour keeps its level and white stays white.
constexpr double kRedWeight = 0.299;
constexpr double kGreenWeight = 0.587;
constexpr double kBlueWeight = 0.114;

// Little-endian samples, whatever the host's byte order. On a little-endian host they are
// plain moves, which the row loops vectorise; elsewhere the bytes are composed one by one.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline std::uint16_t load16(unsigned char const* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store16(unsigned char* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline std::uint32_t load32(unsigned char const* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }
#else
inline std::uint16_t load16(unsigned char const* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void store16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline std::uint32_t load32(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void store32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
#endif
inline float loadFloat(unsigned char const* p)
{
    std::uint32_t const bits = load32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline void storeFloat(unsigned char* p, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    store32(p, bits);
}

// Round to nearest, ties to even, of 0 <= x < 2^63 in extended precision: adding 2^63 leaves
// no fraction bits in the 64-bit significand.
inline long double roundEven(long double x)
{
    long double const shift = 9223372036854775808.0L;
    return (x + shift) - shift;
}

// Round to nearest, ties to even, of 0 <= x < 2^51 in double precision.
inline double roundEven(double x)
{
    double const shift = 6755399441055744.0; // 1.5 * 2^52
    return (x + shift) - shift;
}

// A float sample scaled to a byte: saturated to 0..255, NaN gives 0, then rounded to even.
inline std::uint8_t saturatedByte(double x)
{
    x = x > 0.0 ? x : 0.0;
    x = x < 255.0 ? x : 255.0;
    return static_cast<std::uint8_t>(roundEven(x));
}
inline std::uint8_t saturatedByte(long double x)
{
    x = x > 0.0L ? x : 0.0L;
    x = x < 255.0L ? x : 255.0L;
    return static_cast<std::uint8_t>(roundEven(x));
}

// The gray rule for 8-bit channels as defined: S = 0.299 r + 0.587 g + 0.114 b in extended
// precision (64-bit significand) from the double weights, then S + 0.5 rounded to nearest, ties
// to even. With 8-bit channels every product and partial sum is exact in that precision (the
// weights are multiples of 2^-56 and S < 256), so the order of the terms does not matter.
inline std::uint8_t grayOfExtended(unsigned r, unsigned g, unsigned b)
{
    long double const s = ((static_cast<long double>(kRedWeight) * r + 0.5L) +
                           static_cast<long double>(kGreenWeight) * g) +
                          static_cast<long double>(kBlueWeight) * b;
    return static_cast<std::uint8_t>(roundEven(s));
}

// The same rule in arithmetic that is exact in single precision, for row loops that vectorise.
// With the double weights, S = d / 1000 + p / (1000 * 2^56) exactly, where d = 299 r + 587 g +
// 114 b and p = -864 r - 2432 g + 296 b (1000 times each weight, less its decimal numerator, in
// units of 2^-56); both are integers below 2^24, so single precision holds them and their
// products exactly. |p| / (1000 * 2^56) is below 1e-14: when d is not a multiple of 1000, S lies
// strictly between q = d / 1000 and q + 1 and S + 0.5 rounds to q + 1; when it is, S is q plus a
// tiny offset of the sign of p: above q gives q + 1, below gives q, exactly q is a tie, to even.
// q is the truncation of d * 0.001 + 0.0005, whose rounding error (below 4e-5) cannot carry it
// across an integer. Channels are 0 to 255. Equal to grayOfExtended for every colour (the tests
// check all 2^24).
inline std::uint8_t grayOf(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    float const fr = static_cast<float>(static_cast<std::int32_t>(r));
    float const fg = static_cast<float>(static_cast<std::int32_t>(g));
    float const fb = static_cast<float>(static_cast<std::int32_t>(b));
    float const d = (299.0f * fr + 587.0f * fg) + 114.0f * fb;
    std::int32_t const q = static_cast<std::int32_t>(d * 0.001f + 0.0005f);
    float const p = (-864.0f * fr - 2432.0f * fg) + 296.0f * fb;
    std::int32_t const inexact = d != static_cast<float>(q * 1000);
    std::int32_t const up = inexact | static_cast<std::int32_t>(p > 0.0f) | (static_cast<std::int32_t>(p == 0.0f) & q);
    return static_cast<std::uint8_t>(q + up);
}

// The gray rule for 16-bit channels: S + 0.5 rounded, S formed in extended precision.
inline std::uint16_t grayOf16(unsigned r, unsigned g, unsigned b)
{
    long double const s = (static_cast<long double>(kRedWeight) * r + static_cast<long double>(kGreenWeight) * g) +
                          static_cast<long double>(kBlueWeight) * b;
    long double const level = roundEven(s + 0.5L);
    return static_cast<std::uint16_t>(level < 65535.0L ? level : 65535.0L);
}

// Half floats through Imath: float to half rounds to nearest even; half to float is exact.
inline std::uint16_t halfBits(float f) { return imath_float_to_half(f); }
inline float halfToFloat(std::uint16_t bits) { return imath_half_to_float(bits); }

// Every half pattern scaled to a byte: saturatedByte(F(h) * 255). Built once, shared.
std::uint8_t const* halfToByteTable();

// A byte sample as the single-precision value nearest c / 255.
inline float unitFloat(unsigned c) { return static_cast<float>(c) / 255.0f; }

// A 10-bit channel brought to 8 bits: the nearest integer to c * 255 / 1023 (never a tie).
inline std::uint8_t tenBitToByte(std::uint32_t c) { return static_cast<std::uint8_t>((c * 510u + 1023u) / 2046u); }

} // namespace ColorMath
} // namespace Vell

#endif
