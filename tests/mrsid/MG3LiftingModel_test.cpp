// The whole-image lifting models: rounding, one synthesis line and one level against oracles
// written straight from the lifting steps, exact round trips over many sizes and level counts,
// and the reduced-resolution low bands.

#include "MG3LiftingModel.h"
#include "SplitMix64.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace MG3LiftingModel_test {

using namespace MrSidTest;

namespace {

std::vector<std::int32_t> randomValues(std::size_t n, std::uint64_t seed, std::int32_t span)
{
    VellTest::SplitMix64 rng(seed);
    std::vector<std::int32_t> v(n);
    for (auto& x : v)
        x = std::int32_t(rng.next() % std::uint64_t(2 * span + 1)) - span;
    return v;
}

// Synthesis of one line from the two steps as stated: an explicitly extended copy, reflected
// about the first and last samples, and rounding by the FPU (ties to even).
std::vector<std::int32_t> oracleInverseLine(std::vector<std::int32_t> x)
{
    long const n = long(x.size());
    if (n < 2)
        return x;
    auto at = [&](long j) {
        while (j < 0 || j > n - 1)
            j = j < 0 ? -j : 2 * (n - 1) - j;
        return x[std::size_t(j)];
    };
    auto r = [](double v) { return std::int32_t(std::nearbyint(v)); };
    std::vector<std::int32_t> y = x;
    for (long i = 0; i < n; i += 2)
        y[std::size_t(i)] = x[std::size_t(i)] - r((at(i - 1) + at(i + 1)) / 4.0);
    x = y;
    for (long i = 1; i < n; i += 2)
        y[std::size_t(i)] = x[std::size_t(i)] + r((at(i - 1) + at(i + 1)) / 2.0);
    return y;
}

} // namespace

TEST(MG3LiftingModel, RoundingIsToNearestWithTiesToEven)
{
    // The worked ties, then a sweep and the extremes against the FPU's rounding.
    struct Case {
        std::int32_t in, quarter, half;
    };
    Case const cases[] = {{2, 0, 1}, {6, 2, 3}, {-2, 0, -1}, {-6, -2, -3}, {1, 0, 0},
                          {3, 1, 2}, {-3, -1, -2}, {10, 2, 5}, {14, 4, 7}, {-1, 0, 0}};
    for (Case const& c : cases) {
        EXPECT_EQ(liftRoundQuarter(c.in), c.quarter) << c.in;
        EXPECT_EQ(liftRoundHalf(c.in), c.half) << c.in;
    }
    std::vector<std::int32_t> sweep;
    for (std::int32_t c = -2000; c <= 2000; ++c)
        sweep.push_back(c);
    for (std::int32_t c : {INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, INT_MAX - 2, INT_MIN + 2})
        sweep.push_back(c);
    for (std::int32_t c : sweep) {
        ASSERT_EQ(liftRoundQuarter(c), std::int32_t(std::nearbyint(c / 4.0))) << c;
        ASSERT_EQ(liftRoundHalf(c), std::int32_t(std::nearbyint(c / 2.0))) << c;
    }
}

TEST(MG3LiftingModel, LineSynthesisMatchesTheStepsAndAnalysisUndoesIt)
{
    // Worked by hand: [s0 d0] and [s0 d0 s1], each reflected at both ends.
    std::vector<std::int32_t> two = {10, 3}, three = {10, 3, 20};
    inverseLiftLine(two.data(), two.size(), 1);
    inverseLiftLine(three.data(), three.size(), 1);
    EXPECT_EQ(two, (std::vector<std::int32_t>{8, 11}));
    EXPECT_EQ(three, (std::vector<std::int32_t>{8, 16, 18}));

    for (std::size_t n = 1; n <= 24; ++n)
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
            // Strided, so that the stride is honoured, with guards between samples.
            std::vector<std::int32_t> const coded = randomValues(n, seed * 100 + n, seed < 10 ? 9 : 40000);
            std::vector<std::int32_t> strided(3 * n, 77);
            for (std::size_t i = 0; i < n; ++i)
                strided[3 * i] = coded[i];
            inverseLiftLine(strided.data(), n, 3);
            std::vector<std::int32_t> const expect = oracleInverseLine(coded);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(strided[3 * i], expect[i]) << "n " << n << " seed " << seed << " at " << i;
                ASSERT_EQ(strided[3 * i + 1], 77);
            }
            forwardLiftLine(strided.data(), n, 3);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(strided[3 * i], coded[i]) << "n " << n << " seed " << seed << " at " << i;
        }
}

TEST(MG3LiftingModel, OneLevelPlacesBandsAndLiftsColumnsThenRows)
{
    // The 5 x 3 layout of the geometry's example, then odd and even sizes against the oracle.
    std::vector<Band> sizes = emptySubbands(5, 3, 1);
    unsigned const expectSizes[5][2] = {{3, 2}, {3, 2}, {2, 2}, {3, 1}, {2, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sizes[std::size_t(i)].width, expectSizes[i][0]) << i;
        EXPECT_EQ(sizes[std::size_t(i)].height, expectSizes[i][1]) << i;
    }

    for (unsigned w : {1u, 2u, 5u, 8u})
        for (unsigned h : {1u, 2u, 3u, 6u, 7u}) {
            std::vector<Band> bands = emptySubbands(w, h, 1);
            std::uint64_t seed = w * 31 + h;
            for (Band& b : bands)
                b.values = randomValues(b.values.size(), ++seed, 500);
            // Interleave: even rows from the low input and HL, odd rows from LH and HH.
            Band grid(w, h);
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    int const u = (y & 1) ? ((x & 1) ? 4 : 3) : ((x & 1) ? 2 : 0);
                    std::int32_t v = bands[std::size_t(u)].at(x / 2, y / 2);
                    if (u == 0)
                        v += bands[1].at(x / 2, y / 2);
                    grid.at(x, y) = v;
                }
            for (unsigned x = 0; x < w; ++x) {
                std::vector<std::int32_t> col(h);
                for (unsigned y = 0; y < h; ++y)
                    col[y] = grid.at(x, y);
                col = oracleInverseLine(col);
                for (unsigned y = 0; y < h; ++y)
                    grid.at(x, y) = col[y];
            }
            for (unsigned y = 0; y < h; ++y) {
                std::vector<std::int32_t> row(grid.values.begin() + std::ptrdiff_t(y * w),
                                              grid.values.begin() + std::ptrdiff_t((y + 1) * w));
                row = oracleInverseLine(row);
                std::copy(row.begin(), row.end(), grid.values.begin() + std::ptrdiff_t(y * w));
            }
            EXPECT_EQ(inverseTransform(bands, w, h, 1, 1), grid) << w << " x " << h;
        }
}

TEST(MG3LiftingModel, SmoothImagesLeaveHighBandsEmpty)
{
    // A constant keeps its value in every low band; a ramp predicts exactly away from the
    // right and bottom edges, where the reflection breaks the line.
    unsigned const w = 19, h = 12, levels = 3;
    std::vector<std::int32_t> flat(w * h, -1234);
    std::vector<Band> bands = forwardTransform(flat.data(), w, h, levels);
    for (std::size_t i = 0; i < bands.size(); ++i)
        for (std::int32_t v : bands[i].values)
            ASSERT_EQ(v, i == 0 ? -1234 : 0) << "subband " << i;

    std::vector<std::int32_t> ramp(w * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            ramp[y * w + x] = std::int32_t(7 * x + 3 * y);
    bands = forwardTransform(ramp.data(), w, h, 1);
    for (unsigned u = 2; u <= 4; ++u)
        for (unsigned y = 0; y + 1 < bands[u].height; ++y)
            for (unsigned x = 0; x + 1 < bands[u].width; ++x)
                ASSERT_EQ(bands[u].at(x, y), 0) << "subband " << u << " at " << x << "," << y;
}

TEST(MG3LiftingModel, RoundTripsOverSizesAndLevels)
{
    // Every size from 1 x 1 to 17 x 17 at 0 to 8 levels, some larger ones, with and without
    // a share of each low band moved into its level's LL subband.
    struct Size {
        unsigned w, h;
    };
    std::vector<Size> sizes;
    for (unsigned w = 1; w <= 17; ++w)
        for (unsigned h = 1; h <= 17; ++h)
            sizes.push_back({w, h});
    for (Size s : {Size{67, 130}, Size{257, 3}, Size{64, 64}, Size{33, 200}})
        sizes.push_back(s);
    std::uint64_t seed = 0;
    for (Size s : sizes)
        for (unsigned levels = 0; levels <= 8; ++levels) {
            std::vector<std::int32_t> const image = randomValues(std::size_t(s.w) * s.h, ++seed, 4096);
            LowBandSplit split;
            if (seed % 2) {
                split.share = 0.5;
                split.seed = seed;
            }
            std::vector<Band> const bands = forwardTransform(image.data(), s.w, s.h, levels, split);
            ASSERT_EQ(bands.size(), 4 * levels + 1);
            Band const back = inverseTransform(bands, s.w, s.h, levels, levels);
            ASSERT_EQ(back.values, image) << s.w << " x " << s.h << " at " << levels << " levels";
        }
}

TEST(MG3LiftingModel, FullRangeValuesWrapAndStillRoundTrip)
{
    // Hostile coefficients: sums wrap in 32 bits on both sides, as the decoder's do.
    VellTest::SplitMix64 rng(32);
    for (unsigned w : {1u, 2u, 7u, 16u})
        for (unsigned h : {3u, 8u, 13u})
            for (unsigned levels : {1u, 3u}) {
                std::vector<std::int32_t> image(std::size_t(w) * h);
                for (auto& v : image)
                    v = rng.next() % 4 == 0 ? (rng.next() % 2 ? INT32_MAX : INT32_MIN)
                                            : std::int32_t(std::uint32_t(rng.next()));
                std::vector<Band> const bands = forwardTransform(image.data(), w, h, levels, {0.5, w * 100 + h});
                ASSERT_EQ(inverseTransform(bands, w, h, levels, levels).values, image) << w << " x " << h;
            }
}

TEST(MG3LiftingModel, SynthesisStopsAtEveryLevelsLowBand)
{
    // Synthesising p of L levels yields the complete low band of level p: the one that an
    // (L - p)-level decomposition of the image ends in, whose own subbands are the L-level
    // decomposition's finest ones.
    struct Case {
        unsigned w, h, levels;
        double share;
    };
    Case const cases[] = {{45, 38, 5, 0.0}, {45, 38, 5, 0.7}, {16, 16, 4, 1.0}, {9, 130, 8, 0.3}};
    for (Case const& c : cases) {
        std::vector<std::int32_t> const image = randomValues(std::size_t(c.w) * c.h, c.w + c.h, 30000);
        LowBandSplit const split{c.share, 99};
        std::vector<Band> const full = forwardTransform(image.data(), c.w, c.h, c.levels, split);
        bool moved = false;
        for (unsigned k = 0; k < c.levels; ++k)
            for (std::int32_t v : full[4 * k + 1].values)
                moved = moved || v != 0;
        EXPECT_EQ(moved, c.share > 0) << "LL subbands";
        for (unsigned p = 0; p < c.levels; ++p) {
            std::vector<Band> const part = forwardTransform(image.data(), c.w, c.h, c.levels - p, split);
            for (std::size_t i = 1; i < part.size(); ++i)
                ASSERT_EQ(part[i], full[i + 4 * p]) << "subband " << i << " at " << p;
            Band low = part[0];
            if (part.size() > 1)
                for (std::size_t i = 0; i < low.values.size(); ++i)
                    low.values[i] += part[1].values[i];
            EXPECT_EQ(inverseTransform(full, c.w, c.h, c.levels, p), low)
                << c.w << " x " << c.h << " level " << p;
        }
    }
}

TEST(MG3LiftingModel, MismatchedSubbandsAreRefused)
{
    std::vector<std::int32_t> const image(30, 5);
    std::vector<Band> bands = forwardTransform(image.data(), 6, 5, 2);
    EXPECT_THROW(inverseTransform(bands, 6, 5, 2, 3), std::invalid_argument);
    EXPECT_THROW(inverseTransform(bands, 5, 5, 2, 2), std::invalid_argument);
    bands[3].values.pop_back();
    EXPECT_THROW(inverseTransform(bands, 6, 5, 2, 2), std::invalid_argument);
    bands.pop_back();
    EXPECT_THROW(inverseTransform(bands, 6, 5, 2, 2), std::invalid_argument);
    EXPECT_THROW(forwardTransform(image.data(), 0, 5, 1), std::invalid_argument);
}

} // namespace MG3LiftingModel_test
