// MG2 dequantisation: reconstruction values, the dither table and its wrap-around, and encoding
// as the inverse of decoding.
#include "MG2TestSupport.h"

#include "mrsid/mg2_quantizer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace MG2Quantizer_test {

using namespace DororoDire;
using MG2Test::Rect;

// Fixes the undithered values: 0 stays 0, and another index moves away from zero by 0.06 of a bin,
// so with bins of 2 the index 1 gives 2 x 1.06 = 2.12 and -46 gives -92.12.
TEST(MG2Quantizer, ReconstructionValues)
{
    Rect const rect(0, 0, 5, 0);
    MG2ScalarQuantizer const q(rect, nullptr);
    std::vector<int> indices = {0, 1, -1, 46, -46, 45};
    std::vector<float> out(6);
    q.decode(out.data(), indices.data(), 2.0f);
    std::vector<float> const expected = {0.0f, 2.12f, -2.12f, 92.12f, -92.12f, 90.12f};
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    // Indices at the ends of the int range take the formula.
    std::vector<int> extremes = {INT_MAX, INT_MIN};
    std::vector<float> far(2);
    MG2ScalarQuantizer const two(Rect(0, 0, 1, 0), nullptr);
    two.decode(far.data(), extremes.data(), 2.0f);
    EXPECT_FLOAT_EQ(far[0], 2.0f * static_cast<float>(INT_MAX));
    EXPECT_FLOAT_EQ(far[1], 2.0f * static_cast<float>(INT_MIN));
    // The table's range and the formula outside it meet without a step.
    EXPECT_FLOAT_EQ(MG2ScalarQuantizer::reconstruct(46, 2.0f) - MG2ScalarQuantizer::reconstruct(45, 2.0f), 2.0f);

    // In place, as the extraction calls it, and from 16-bit indices, alike.
    std::vector<int> inPlace = indices;
    // An int and a float have the same size here, so each result replaces the index it came from.
    q.decode(reinterpret_cast<float*>(inPlace.data()), inPlace.data(), 2.0f);
    std::vector<short> shorts = {0, 1, -1, 46, -46, 45};
    std::vector<float> fromShorts(6);
    q.decode(fromShorts.data(), shorts.data(), 2.0f);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float v;
        // Copies the bytes out, since the vector's elements are ints that now hold float patterns.
        std::memcpy(&v, &inPlace[i], sizeof v);
        EXPECT_EQ(v, out[i]);
        EXPECT_EQ(fromShorts[i], out[i]);
    }
    // Six floats need the room of twelve shorts. The indices fill the first half, so writing the
    // first float covers indices 0 and 1, and a decode running forward would destroy indices
    // before reading them.
    std::vector<short> shortsInPlace(12);
    std::memcpy(shortsInPlace.data(), shorts.data(), 12);
    q.decode(reinterpret_cast<float*>(shortsInPlace.data()), shortsInPlace.data(), 2.0f);
    EXPECT_EQ(std::memcmp(shortsInPlace.data(), out.data(), 24), 0);
}

// The dither is scaled by the bin width, so with a width of 0 both the index 7 and the pattern
// must vanish. The output starts at 1 to show that it is written.
TEST(MG2Quantizer, ZeroBinWidthGivesZerosEvenDithered)
{
    Rect const rect(3, 4, 10, 6);
    unsigned char const offsets[2] = {5, 9};
    MG2ScalarQuantizer const q(rect, offsets);
    std::vector<int> indices(24, 7);
    std::vector<float> out(24, 1.0f);
    q.decode(out.data(), indices.data(), 0.0f);
    EXPECT_EQ(out, std::vector<float>(24, 0.0f));
}

// Pins the first entries of three rows exactly, then checks the whole table for range, six-decimal
// values and a mean near zero.
TEST(MG2Quantizer, DitherTable)
{
    float const known[3][8] = {
        {-0.164586f, 0.124951f, -0.201814f, 0.185233f, 0.038652f, 0.1429f, 0.096097f, -0.065617f},
        {0.178876f, 0.144467f, 0.039238f, -0.200255f, 0.164084f, 0.123598f, 0.204186f, 0.006071f},
        {0.035851f, 0.037129f, -0.017784f, -0.189573f, -0.131908f, 0.249304f, 0.02861f, 0.18189f},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(dither_table[r][c], known[r][c]);
    double sum = 0;
    for (auto const& row : dither_table)
        for (float v : row) {
            ASSERT_GE(v, -0.25f);
            ASSERT_LT(v, 0.25f);
            double const millionths = static_cast<double>(v) * 1e6;
            // A float near 0.25 is off by up to about 0.0075 millionths from its decimal value,
            // which the tolerance just allows.
            ASSERT_NEAR(millionths, std::round(millionths), 1e-2) << v;
            sum += v;
        }
    EXPECT_NEAR(sum / (128 * 128), 0.0, 0.005);
}

// The first offset shifts columns and the second rows, each taken modulo 128 by itself. In the
// last case 555 gives row 43 and 455 gives column 71.
TEST(MG2Quantizer, DitherWrapsRowsAndColumnsApart)
{
    // Column 127 with column offset 1 takes column 0 of the table; row 126 with row offset 3
    // takes row 1.
    struct {
        Rect rect;
        unsigned char offsets[2];
        int firstRow;
        int firstColumn;
    } const cases[] = {
        {Rect(127, 0, 129, 1), {1, 0}, 0, 0},
        {Rect(0, 126, 2, 127), {0, 3}, 1, 0},
        {Rect(200, 300, 203, 301), {255, 255}, (255 + 300) % 128, (255 + 200) % 128},
    };
    for (auto const& c : cases) {
        MG2ScalarQuantizer const q(c.rect, c.offsets);
        int const width = c.rect.x1 - c.rect.x0 + 1;
        // Starting from 1 shows that the pattern is added to the values and does not replace them.
        std::vector<float> values(static_cast<std::size_t>(width * 2), 1.0f);
        q.dither(values.data(), 2.0f);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_FLOAT_EQ(values[static_cast<std::size_t>(y * width + x)],
                                1.0f + 2.0f * dither_table[(c.firstRow + y) % 128][(c.firstColumn + x) % 128]);
    }
}

// Encoding rounds to the nearest bin with halves going away from zero: with bins of 2, 2.99 gives
// 1 and 3.0 gives 2. Values strictly between -1 and 1 become 0.
TEST(MG2Quantizer, EncodeInvertsDecode)
{
    float const b = 2.0f;
    Rect const one(0, 0, 0, 0);
    MG2ScalarQuantizer const plain(one, nullptr);
    struct {
        float v;
        short index;
    } const cases[] = {{1.0f, 1}, {-1.0f, -1}, {0.99f, 0}, {-0.99f, 0}, {0.0f, 0}, {2.99f, 1}, {3.0f, 2}, {-3.0f, -2}};
    for (auto const& c : cases) {
        float v = c.v;
        // A start value that no case expects, so an encode that writes nothing is caught.
        short index = 99;
        plain.encode(&index, &v, b);
        EXPECT_EQ(index, c.index) << c.v;
    }

    // Dithered values come back within half a bin plus the dead zone's pull, with the pattern
    // added by encode and taken away by decode.
    Rect const rect(120, 60, 139, 69);
    unsigned char const offsets[2] = {17, 99};
    MG2ScalarQuantizer const q(rect, offsets);
    VellTest::SplitMix64 rng(9);
    std::vector<float> values(200);
    // Gives steps of 0.01 from -100 to 100; the fixed seed repeats the same values on each run.
    for (float& v : values)
        v = static_cast<float>(static_cast<double>(rng.next() % 20001) / 100.0 - 100.0);
    // encode is handed the writable buffer, so the later comparison uses a copy taken beforehand.
    std::vector<float> const original = values;
    std::vector<short> indices(200);
    q.encode(indices.data(), values.data(), b);
    std::vector<float> back(200);
    q.decode(back.data(), indices.data(), b);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_LE(std::fabs(back[i] - original[i]), 0.5f * b + 0.44f * b + 1e-4f) << i;
    // Without the dither on the way back the pattern stays in.
    std::vector<float> undithered(200);
    // The same rectangle without offsets, so the two decodes differ by the pattern alone.
    MG2ScalarQuantizer const plainRect(rect, nullptr);
    plainRect.decode(undithered.data(), indices.data(), b);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Turns the flat index into image coordinates for a rectangle 20 samples wide starting at
        // (120, 60); the pattern depends on these and not on the place in the buffer.
        int const x = 120 + static_cast<int>(i % 20);
        int const y = 60 + static_cast<int>(i / 20);
        EXPECT_NEAR(undithered[i] - back[i], b * dither_table[(99 + y) % 128][(17 + x) % 128], 1e-4) << i;
    }
}

} // namespace MG2Quantizer_test
