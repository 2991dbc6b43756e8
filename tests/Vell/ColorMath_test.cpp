/*
 * Verifies the colour arithmetic: RGB to gray, rounding of channel values to bytes, and
 * little-endian loads and stores. The gray checks rest on referenceTable(), which evaluates the
 * rule once for all 2^24 colours in extended precision; the scalar forms and the row loops are
 * then compared with it colour by colour. That reference is exact only with a 64-bit significand,
 * so one test asserts it, and another derives the integer constants from the double weights.
 */
#include "Vell/ColorKernels.h"
#include "Vell/ColorMath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

using namespace Vell;

namespace {

// The gray rule straight from its definition: S in extended precision from the double weights,
// S + 0.5 rounded to nearest, ties to even (the default rounding mode).
unsigned referenceGray(unsigned r, unsigned g, unsigned b)
{
    // Each weight is a multiple of 2^-56 and the sum stays below 256, so S and S + 0.5 fit 64
    // significant bits and are computed without rounding. Example: (200, 100, 50) gives 59.8 +
    // 58.7 + 5.7 = 124.2, plus 0.5 is 124.7, rounded to 125.
    long double const s = static_cast<long double>(0.299) * r + static_cast<long double>(0.587) * g +
                          static_cast<long double>(0.114) * b;
    return static_cast<unsigned>(std::nearbyint(s + 0.5L));
}

// referenceGray of every colour, indexed r << 16 | g << 8 | b; computed once.
std::vector<unsigned char> const& referenceTable()
{
    // Initialised on first use, so only tests that need the 16 MiB table pay for it.
    static std::vector<unsigned char> const table = [] {
        std::vector<unsigned char> t(1u << 24);
        for (unsigned c = 0; c < (1u << 24); ++c)
            t[c] = static_cast<unsigned char>(referenceGray(c >> 16, (c >> 8) & 255u, c & 255u));
        return t;
    }();
    return table;
}

TEST(GrayRule, ExtendedPrecisionHasA64BitSignificand)
{
    ASSERT_EQ(std::numeric_limits<long double>::digits, 64);
}

TEST(GrayRule, IntegerFormulaConstantsFollowFromTheDoubleWeights)
{
    // p's coefficients are 1000 w - numerator in units of 2^-56 (the weights are multiples of it).
    __int128 const unit = static_cast<__int128>(1) << 56;
    struct Weight {
        double w;
        int numerator;
        long long coefficient;
    };
    // The double nearest 0.299 is slightly low: 1000 times it misses 299 by 864 units of 2^-56,
    // hence -864. The double for 0.114 is slightly high, hence a positive value.
    Weight const weights[] = {{0.299, 299, -864}, {0.587, 587, -2432}, {0.114, 114, 296}};
    for (Weight const& w : weights) {
        long double const scaled = std::ldexp(static_cast<long double>(w.w), 56);
        ASSERT_EQ(scaled, std::floor(scaled)) << "weight not a multiple of 2^-56";
        // 1000 * units can pass 2^64, so the product needs 128 bits.
        __int128 const units = static_cast<__int128>(static_cast<long long>(scaled));
        EXPECT_EQ(static_cast<long long>(1000 * units - w.numerator * unit), w.coefficient) << w.w;
    }
}

TEST(GrayRule, FastAndExtendedFormsAgreeWithTheDefinitionForAllColours)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    long mismatches = 0;
    for (unsigned r = 0; r < 256; ++r) {
        for (unsigned g = 0; g < 256; ++g) {
            for (unsigned b = 0; b < 256; ++b) {
                unsigned const expected = referenceTable()[r << 16 | g << 8 | b];
                unsigned const fast = ColorMath::grayOf(r, g, b);
                unsigned const extended = ColorMath::grayOfExtended(r, g, b);
                if (fast != expected || extended != expected) {
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "(" << r << ", " << g << ", " << b << "): expected " << expected
                                      << ", fast " << fast << ", extended " << extended;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(GrayRule, NeutralColoursKeepTheirLevelAndPrimariesMatch)
{
    // The three doubles add up to 3 units of 2^-56 less than 1, so for v above 0, S + 0.5 lands
    // just below v + 0.5 and rounds down to v. An exact tie would go to the even neighbour and
    // turn 1 into 2.
    for (unsigned v = 0; v < 256; ++v) {
        EXPECT_EQ(ColorMath::grayOf(v, v, v), v);
        EXPECT_EQ(ColorMath::grayOfExtended(v, v, v), v);
    }
    struct Case {
        unsigned r, g, b, gray;
    };
    Case const cases[] = {{255, 0, 0, 77}, {0, 255, 0, 150}, {0, 0, 255, 30}, {1, 0, 0, 1}, {200, 100, 50, 125}};
    for (Case const& c : cases)
        EXPECT_EQ(ColorMath::grayOf(c.r, c.g, c.b), c.gray) << c.r << " " << c.g << " " << c.b;
}

TEST(GrayRule, SixteenBitLevels)
{
    EXPECT_EQ(ColorMath::grayOf16(65535, 65535, 65535), 65535);
    EXPECT_EQ(ColorMath::grayOf16(0, 0, 0), 0);
    EXPECT_EQ(ColorMath::grayOf16(65535, 0, 0), 19595); // 19594.965 + 0.5
    // 257 is 65535 / 255, so the walk visits 256 evenly spaced levels and ends exactly on 65535.
    for (unsigned v = 0; v < 65536; v += 257)
        EXPECT_EQ(ColorMath::grayOf16(v, v, v), v);
}

TEST(ColorRounding, SaturatedBytes)
{
    struct Case {
        double x;
        int byte;
    };
    // Halves go to the even neighbour, so 127.5 gives 128 but 126.5 gives 126. Values outside 0 to
    // 255 clamp and NaN gives 0; casting NaN or 1e30 straight to an integer is undefined in C++,
    // so these results need explicit handling.
    Case const cases[] = {{0.0, 0},     {127.5, 128},   {126.5, 126}, {254.5, 254}, {254.51, 255},
                          {255.0, 255}, {510.0, 255},   {-1.0, 0},    {-0.4, 0},    {1e30, 255},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {std::numeric_limits<double>::infinity(), 255},
                          {-std::numeric_limits<double>::infinity(), 0}};
    for (Case const& c : cases) {
        EXPECT_EQ(ColorMath::saturatedByte(c.x), c.byte) << c.x;
        EXPECT_EQ(ColorMath::saturatedByte(static_cast<long double>(c.x)), c.byte) << c.x;
    }
}

TEST(ColorRounding, TenBitChannelsToBytes)
{
    for (std::uint32_t c = 0; c < 1024; ++c) {
        // No tie can occur, since c * 85 / 341 has an odd denominator. 512 gives 127.62 and rounds
        // to 128, 511 gives 127.38 and rounds to 127.
        double const expected = std::nearbyint(c / 1023.0 * 255.0);
        EXPECT_EQ(ColorMath::tenBitToByte(c), expected) << c;
    }
    EXPECT_EQ(ColorMath::tenBitToByte(512), 128);
    EXPECT_EQ(ColorMath::tenBitToByte(511), 127);
    EXPECT_EQ(ColorMath::tenBitToByte(3), 1);
}

TEST(ColorRounding, LittleEndianSamples)
{
    unsigned char bytes[4];
    ColorMath::store32(bytes, 0x11223344u);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    EXPECT_EQ(ColorMath::load32(bytes), 0x11223344u);
    EXPECT_EQ(ColorMath::load16(bytes), 0x3344);
    ColorMath::storeFloat(bytes, 1.0f);
    EXPECT_EQ(ColorMath::load32(bytes), 0x3f800000u);
}

} // namespace

namespace {

// Every variant of the RGB-to-gray row loop gives the extended-precision result for every colour,
// in both channel orders.
TEST(GrayRule, EveryRowLoopVariantMatchesForAllColours)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    using Kernel = void (*)(unsigned char const*, unsigned char*, int, bool);
    std::vector<std::pair<char const*, Kernel>> variants = {{"portable", ColorKernels::rgbToGrayRowPortable},
                                                            {"dispatched", ColorKernels::rgbToGrayRow}};
    // The AVX2 loop may run only where the processor supports it; elsewhere the other two variants
    // are still checked.
    if (ColorKernels::avx2Available())
        variants.emplace_back("avx2", ColorKernels::rgbToGrayRowAvx2);
    auto const& reference = referenceTable();
    int const width = 65536; // one row per red level
    std::vector<unsigned char> in(static_cast<std::size_t>(width) * 4);
    std::vector<unsigned char> out(static_cast<std::size_t>(width));
    for (auto const& [name, kernel] : variants) {
        for (bool blueFirst : {false, true}) {
            long mismatches = 0;
            for (unsigned r = 0; r < 256; ++r) {
                for (int x = 0; x < width; ++x) {
                    unsigned char* p = in.data() + 4 * x;
                    p[blueFirst ? 2 : 0] = static_cast<unsigned char>(r);
                    // x carries green in its high byte and blue in its low byte, so one row holds
                    // every green and blue pair for a fixed red.
                    p[1] = static_cast<unsigned char>(x >> 8);
                    p[blueFirst ? 0 : 2] = static_cast<unsigned char>(x);
                    // The fourth byte varies along the row, so a loop that let it leak into the
                    // gray value would show mismatches.
                    p[3] = static_cast<unsigned char>(x * 7);
                }
                kernel(in.data(), out.data(), width, blueFirst);
                for (int x = 0; x < width; ++x) {
                    unsigned const g = static_cast<unsigned>(x >> 8);
                    unsigned const b = static_cast<unsigned>(x & 255);
                    if (out[static_cast<std::size_t>(x)] != reference[r << 16 | g << 8 | b] && ++mismatches <= 3)
                        ADD_FAILURE() << name << " (" << r << ", " << g << ", " << b << ")";
                }
            }
            EXPECT_EQ(mismatches, 0) << name << (blueFirst ? " blue first" : " red first");
        }
    }
}

} // namespace
