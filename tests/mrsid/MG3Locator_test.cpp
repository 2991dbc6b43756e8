// Projections between levels and the subband supports of a scene, the latter against a model
// that marks every coefficient whose synthesis function reaches a marked sample.

#include "SplitMix64.h"

#include "mrsid/MG3Projectors.h"
#include "mrsid/MG3SubblockLocator.h"
#include "mrsid/MG3SubblockRectLocator.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_planeDesc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace MG3Locator_test {

using namespace DororoDire;

namespace {

typedef LTIGeomRect<int, true> Rect;

TEST(MG3Projectors, Projections)
{
    struct Case {
        Rect in;
        int level;
        LT_STATUS status;
        Rect out;
    };
    Case const cases[] = {
        {{3, 3, 10, 10}, 1, 0, {1, 1, 4, 4}},
        {{3, 3, 10, 10}, 0, 0, {3, 3, 10, 10}},
        {{0, 0, 9, 4}, 2, 0, {0, 0, 2, 1}},
        {{1, 2, 3, 4}, -1, 0, {2, 4, 7, 9}},
        {{1, 2, 3, 4}, 40, 0, {0, 0, 0, 0}},
        {{0, 0, 1 << 29, 10}, -3, LT_STS_MG3_ProjectionOverflow, {}},
        {{1 << 29, 0, 1 << 29, 10}, -2, LT_STS_MG3_ProjectionOverflow, {}},
    };
    for (Case const& c : cases) {
        Rect out;
        EXPECT_EQ(MG3Projectors::projectRect(c.in, c.level, out), c.status) << c.in.x0 << " level " << c.level;
        if (c.status == LT_STS_Success) {
            EXPECT_EQ(out, c.out) << c.in.x0 << " level " << c.level;
        }
    }

    LTIGeomDim<int> dims;
    EXPECT_EQ(MG3Projectors::projectImageDims(LTIGeomDim<int>(101, 50), 2, dims), LT_STS_Success);
    EXPECT_EQ(dims, LTIGeomDim<int>(26, 13));
    EXPECT_EQ(MG3Projectors::projectImageDims(LTIGeomDim<int>(1 << 30, 5), -1, dims), LT_STS_MG3_ProjectionOverflow);

    EXPECT_TRUE(MG3Projectors::isValidSupport(100, 50, Rect(0, 0, 49, 24), 1));
    EXPECT_FALSE(MG3Projectors::isValidSupport(100, 50, Rect(0, 0, 50, 24), 1));
    EXPECT_FALSE(MG3Projectors::isValidSupport(100, 50, Rect(-1, 0, 4, 4), 0));
    EXPECT_FALSE(MG3Projectors::isValidSupport(1 << 30, 50, Rect(0, 0, 4, 4), -2));

    Rect r(-3, 4, -1, 9);
    MG3Projectors::clampToZero(r);
    EXPECT_EQ(r, Rect(0, 4, 0, 9));

    Rect clip(-5, 3, 200, 7);
    EXPECT_EQ(MG3Projectors::clipAtScale(100, 50, clip, 1), LT_STS_Success);
    EXPECT_EQ(clip, Rect(0, 3, 49, 7));
    Rect outside(60, 3, 70, 7);
    EXPECT_EQ(MG3Projectors::clipAtScale(100, 50, outside, 1), LT_STS_Success);
    EXPECT_EQ(outside, Rect());

    Rect out;
    EXPECT_EQ(MG3Projectors::projectVirtualSupportNew(Rect(2, 2, 9, 9), 1, Rect(0, 0, 9, 9), 0, out), LT_STS_Success);
    EXPECT_EQ(out, Rect(1, 1, 4, 4));
    EXPECT_EQ(MG3Projectors::projectVirtualSupportNew(Rect(2, 2, 10, 9), 1, Rect(0, 0, 9, 9), 0, out), 1u);

    // A support (8, 8, 23, 23) of a virtual image one level finer: at level 0 it is (4, 4, 11, 11).
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(4, 4, 11, 11), 0, 0, Rect(4, 4, 11, 11), 16, 16, false, out),
              LT_STS_Success);
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(2, 2, 13, 13), 0, 0, Rect(4, 4, 11, 11), 16, 16, false, out),
              LT_STS_MG3_InvalidRequest);
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(2, 2, 13, 13), 0, 0, Rect(4, 4, 11, 11), 16, 16, true, out),
              LT_STS_Success);
    EXPECT_EQ(out, Rect(4, 4, 11, 11));
    // With an offset of 1 the support is first taken to the finer grid (8, 8, 23, 23), limited
    // to the size given, and the rectangle is projected one level further.
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(8, 8, 23, 23), 0, 1, Rect(4, 4, 11, 11), 32, 32, false, out),
              LT_STS_Success);
    EXPECT_EQ(out, Rect(4, 4, 11, 11));
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(8, 8, 23, 23), 0, 1, Rect(4, 4, 11, 11), 16, 16, false, out),
              LT_STS_MG3_InvalidRequest);
}

// One axis of the model: the samples of a level that a scene needs, then per level the high and
// low coefficients whose synthesis reaches them (high i: samples 2i - 1 .. 2i + 3; low i:
// 2i - 1 .. 2i + 1), the low ones becoming the next level's samples.
struct AxisModel {
    std::vector<bool> high;
    std::vector<bool> low;
};

AxisModel stepAxis(std::vector<bool> const& samples)
{
    int const n = static_cast<int>(samples.size());
    auto any = [&](int a, int b) {
        for (int s = std::max(a, 0); s <= std::min(b, n - 1); ++s)
            if (samples[static_cast<std::size_t>(s)])
                return true;
        return false;
    };
    AxisModel m;
    for (int i = 0; i < n / 2; ++i)
        m.high.push_back(any(2 * i - 1, 2 * i + 3));
    for (int i = 0; i < (n + 1) / 2; ++i)
        m.low.push_back(any(2 * i - 1, 2 * i + 1));
    return m;
}

Rect span(std::vector<bool> const& xs, std::vector<bool> const& ys)
{
    auto ends = [](std::vector<bool> const& v, int& a, int& b) {
        a = INT_MAX;
        b = -1;
        for (int i = 0; i < static_cast<int>(v.size()); ++i)
            if (v[static_cast<std::size_t>(i)]) {
                a = std::min(a, i);
                b = i;
            }
    };
    int x0, x1, y0, y1;
    ends(xs, x0, x1);
    ends(ys, y0, y1);
    if (x1 < 0 || y1 < 0)
        return Rect();
    return Rect(x0, y0, x1, y1);
}

std::vector<bool> interval(int n, int a, int b)
{
    std::vector<bool> v(static_cast<std::size_t>(n), false);
    for (int i = a; i <= b; ++i)
        v[static_cast<std::size_t>(i)] = true;
    return v;
}

TEST(MG3SubblockLocator, SceneSupportsMatchTheModelForRandomScenes)
{
    VellTest::SplitMix64 rng(41);
    for (int trial = 0; trial < 300; ++trial) {
        int const levels = 1 + static_cast<int>(rng.next() % 5);
        int const width = (1 << levels) + static_cast<int>(rng.next() % 150);
        int const height = (1 << levels) + static_cast<int>(rng.next() % 150);
        int const first = static_cast<int>(rng.next() % static_cast<std::uint64_t>(levels));
        int const last = first + 1 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(levels - first));
        int w = width;
        int h = height;
        for (int i = 0; i < first; ++i) {
            w = (w + 1) >> 1;
            h = (h + 1) >> 1;
        }
        int const sx0 = static_cast<int>(rng.next() % static_cast<std::uint64_t>(w));
        int const sx1 = sx0 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(w - sx0));
        int const sy0 = static_cast<int>(rng.next() % static_cast<std::uint64_t>(h));
        int const sy1 = sy0 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(h - sy0));
        Rect const scene(sx0, sy0, sx1, sy1);

        std::vector<Rect> supports(static_cast<std::size_t>(4 * levels + 1));
        MG3SubblockLocator::sceneSupports(levels, width, height, scene, first, last, supports.data());

        std::vector<bool> xs = interval(width, 0, width - 1);
        std::vector<bool> ys = interval(height, 0, height - 1);
        for (int step = 0; step < levels; ++step) {
            if (step == first) {
                xs = interval(static_cast<int>(xs.size()), sx0, sx1);
                ys = interval(static_cast<int>(ys.size()), sy0, sy1);
            } else if (step == last) {
                xs.assign(xs.size(), true);
                ys.assign(ys.size(), true);
            }
            AxisModel const mx = stepAxis(xs);
            AxisModel const my = stepAxis(ys);
            int const k = levels - 1 - step;
            std::size_t const u = static_cast<std::size_t>(4 * k);
            EXPECT_EQ(supports[u + 4], span(mx.high, my.high)) << "trial " << trial << " HH " << k;
            EXPECT_EQ(supports[u + 3], span(mx.low, my.high)) << "trial " << trial << " LH " << k;
            EXPECT_EQ(supports[u + 2], span(mx.high, my.low)) << "trial " << trial << " HL " << k;
            // The LL added in at the first level is read where the scene is.
            if (step + 1 == first) {
                EXPECT_EQ(supports[u + 1], span(interval(static_cast<int>(mx.low.size()), sx0, sx1),
                                                interval(static_cast<int>(my.low.size()), sy0, sy1)))
                    << "trial " << trial << " LL " << k;
            } else {
                EXPECT_EQ(supports[u + 1], span(mx.low, my.low)) << "trial " << trial << " LL " << k;
            }
            xs = mx.low;
            ys = my.low;
        }
        if (last < levels) {
            xs.assign(xs.size(), true);
            ys.assign(ys.size(), true);
        }
        EXPECT_EQ(supports[0], span(xs, ys)) << "trial " << trial;

        // Squares of the subblock grid against the model's coefficients of one subband.
        int const size = 1 << (1 + rng.next() % 4);
        Rect const& s = supports[1 + rng.next() % (4 * static_cast<std::uint64_t>(levels))];
        for (int row = 0; row * size <= s.y1 + size; ++row)
            for (int column = 0; column * size <= s.x1 + size; ++column) {
                int hits = 0;
                for (int y = row * size; y < (row + 1) * size; ++y)
                    for (int x = column * size; x < (column + 1) * size; ++x)
                        hits += x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1 ? 1 : 0;
                bool partially = false;
                bool const supported = MG3SubblockLocator::squareSupports(s, size, row, column, partially);
                EXPECT_EQ(supported, hits > 0);
                EXPECT_EQ(partially, hits > 0 && hits < size * size);
            }
    }
}


MG3ImageInfo imageInfo(unsigned int width, unsigned int height, unsigned char levels, unsigned short subblockSize)
{
    return MG3ImageInfo(1, width, height, levels, 2, 16, subblockSize, static_cast<MG3DataType>(5), 0, 255,
                        static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
                        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                        MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE,
                        MG3_PLANESET_STYLE_INTERLEAVED);
}

// Per subband of a scene at level `first` decoded down to `last`: the coefficients (per axis)
// whose synthesis reaches it, by the reach model; levels finer than `first` and from `last` on
// take the whole level.
struct ReachModel {
    std::vector<std::vector<bool>> xs;
    std::vector<std::vector<bool>> ys;

    ReachModel(int levels, int width, int height, Rect const& scene, int first, int last)
        : xs(static_cast<std::size_t>(4 * levels + 1)), ys(static_cast<std::size_t>(4 * levels + 1))
    {
        std::vector<bool> sx = interval(width, 0, width - 1);
        std::vector<bool> sy = interval(height, 0, height - 1);
        for (int step = 0; step < levels; ++step) {
            if (step == first) {
                sx = interval(static_cast<int>(sx.size()), scene.x0, scene.x1);
                sy = interval(static_cast<int>(sy.size()), scene.y0, scene.y1);
            }
            if (step >= last) {
                sx.assign(sx.size(), true);
                sy.assign(sy.size(), true);
            }
            AxisModel const mx = stepAxis(sx);
            AxisModel const my = stepAxis(sy);
            std::size_t const u = static_cast<std::size_t>(4 * (levels - 1 - step));
            xs[u + 1] = mx.low, ys[u + 1] = my.low;
            // The LL added in at the first level is read where the scene is.
            if (step + 1 == first) {
                xs[u + 1] = interval(static_cast<int>(mx.low.size()), scene.x0, scene.x1);
                ys[u + 1] = interval(static_cast<int>(my.low.size()), scene.y0, scene.y1);
            }
            xs[u + 2] = mx.high, ys[u + 2] = my.low;
            xs[u + 3] = mx.low, ys[u + 3] = my.high;
            xs[u + 4] = mx.high, ys[u + 4] = my.high;
            sx = mx.low;
            sy = my.low;
        }
        if (first >= levels) {
            sx = interval(static_cast<int>(sx.size()), scene.x0, scene.x1);
            sy = interval(static_cast<int>(sy.size()), scene.y0, scene.y1);
        } else if (last < levels) {
            sx.assign(sx.size(), true);
            sy.assign(sy.size(), true);
        }
        xs[0] = sx;
        ys[0] = sy;
    }

    bool marked(std::size_t u, long long x, long long y) const
    {
        return x < static_cast<long long>(xs[u].size()) && y < static_cast<long long>(ys[u].size()) &&
               xs[u][static_cast<std::size_t>(x)] && ys[u][static_cast<std::size_t>(y)];
    }
};

// Random scenes and level ranges of random images: the locator's answer for every subblock of
// every subband against the reach model, with the subbands the levels use.
TEST(MG3SubblockRectLocator, SetSceneAgreesWithTheReachModel)
{
    VellTest::SplitMix64 rng(2024);
    for (int trial = 0; trial < 150; ++trial) {
        int const levels = 1 + static_cast<int>(rng.next() % 4);
        unsigned int const width = (4u << levels) + static_cast<unsigned int>(rng.next() % 120);
        unsigned int const height = (4u << levels) + static_cast<unsigned int>(rng.next() % 120);
        unsigned short const size = static_cast<unsigned short>(4 << (rng.next() % 4));
        MG3ImageInfo const info = imageInfo(width, height, static_cast<unsigned char>(levels), size);
        ASSERT_EQ(LT_STS_Success, info.checkGeometry());
        int const first = static_cast<int>(rng.next() % static_cast<std::uint64_t>(levels + 1));
        int const last = first + static_cast<int>(rng.next() % static_cast<std::uint64_t>(levels - first + 1));
        int const w = ((static_cast<int>(width) - 1) >> first) + 1;
        int const h = ((static_cast<int>(height) - 1) >> first) + 1;
        int const x0 = static_cast<int>(rng.next() % static_cast<std::uint64_t>(w));
        int const y0 = static_cast<int>(rng.next() % static_cast<std::uint64_t>(h));
        Rect const scene(x0, y0, x0 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(w - x0)),
                         y0 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(h - y0)));
        MG3SubblockRectLocator loc(info);
        ASSERT_EQ(LT_STS_Success, loc.setScene(scene, first, last));
        ReachModel const model(levels, static_cast<int>(width), static_cast<int>(height), scene, first, last);
        for (unsigned int u = 0; u < info.getNumSubbands(); ++u) {
            unsigned char const sb = static_cast<unsigned char>(u);
            bool const used = MG3SubblockLocator::isSubbandUsedToDecode(static_cast<int>(u), levels, first, last);
            for (unsigned int i = 0; i < info.getNumSubblocks(sb); ++i) {
                unsigned short row = 0;
                unsigned short column = 0;
                info.getSubblockRowCol(sb, i, row, column);
                int hits = 0;
                for (long long y = static_cast<long long>(row) * size; y < (row + 1LL) * size; ++y)
                    for (long long x = static_cast<long long>(column) * size; x < (column + 1LL) * size; ++x)
                        hits += model.marked(u, x, y) ? 1 : 0;
                bool const supported = used && hits > 0;
                MG3PlaneDesc const desc(sb, i, 0, 0);
                ASSERT_EQ(supported, loc.subblockSupportsScene(desc))
                    << "trial " << trial << " subband " << u << " subblock " << i;
                ASSERT_EQ(supported && hits < size * size, loc.subblockPartiallySupportsScene(desc))
                    << "trial " << trial << " subband " << u << " subblock " << i;
            }
        }
        EXPECT_FALSE(loc.subblockSupportsScene(MG3PlaneDesc(static_cast<unsigned char>(info.getNumSubbands()), 0, 0, 0)));
    }
}

TEST(MG3SubblockRectLocator, SetSceneRefusesWhatLiesOutside)
{
    MG3ImageInfo const info = imageInfo(100, 60, 3, 16);
    MG3SubblockRectLocator loc(info);
    struct Case {
        Rect rect;
        int first, last;
        LT_STATUS status;
    } const cases[] = {
        {{0, 0, 99, 59}, 0, 3, 0},      {{0, 0, 49, 29}, 1, 3, 0},
        {{0, 0, 12, 7}, 3, 3, 0},       {{-1, 0, 10, 10}, 0, 3, 2009}, // starts before column 0
        {{0, 0, 100, 59}, 0, 3, 2009},  {{0, 0, 50, 29}, 1, 3, 2009},  // past the support
        {{0, 0, 5, 5}, 4, 4, 2009},     {{0, 0, 5, 5}, 0, 4, 2009},    // past the levels
        {{0, 0, 5, 5}, -1, 3, 2009},    {{0, 0, 5, 5}, 2, 1, 2009},    // negative or reversed
        {{5, 5, 4, 9}, 0, 3, 2009},                                    // empty
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.status, loc.setScene(c.rect, c.first, c.last))
            << c.rect.x0 << ", " << c.rect.y0 << ", " << c.rect.x1 << ", " << c.rect.y1 << " levels " << c.first
            << ".." << c.last;
}

// relevance1: nothing outside, everything inside, and in between the share of the synthesis
// energy, which at the interior of the axis follows from the hat and wavelet shapes.
TEST(MG3SubblockLocator, RelevanceIsTheShareOfSynthesisEnergy)
{
    EXPECT_EQ(0.0, MG3SubblockLocator::relevance1(1, false, 100, 60, 80, 10, 12));
    EXPECT_EQ(1.0, MG3SubblockLocator::relevance1(1, false, 100, 0, 99, 10, 12));
    // The low-pass hat of coefficient 10 at level 1 covers samples 19, 20, 21 with 1/2, 1, 1/2:
    // the scene 20..40 holds 1 + 1/4 of 1/4 + 1 + 1/4.
    EXPECT_NEAR(1.25 / 1.5, MG3SubblockLocator::relevance1(1, false, 100, 20, 40, 10, 10), 1e-12);
    // The high-pass function of coefficient 10 (sample 21) is -1/8, -1/4, 3/4, -1/4, -1/8 on
    // samples 19..23; the scene 21..40 holds 9/16 + 1/16 + 1/64 of 2/64 + 2/16 + 9/16.
    EXPECT_NEAR((36.0 + 4.0 + 1.0) / (2.0 + 8.0 + 36.0), MG3SubblockLocator::relevance1(1, true, 100, 21, 40, 10, 10),
                1e-12);
    // Two levels: the level-2 hat spans 7 samples around 4c; half the symmetric function.
    double const half = MG3SubblockLocator::relevance1(2, false, 100, 0, 40, 10, 10);
    double const other = MG3SubblockLocator::relevance1(2, false, 100, 41, 99, 10, 10);
    EXPECT_NEAR(1.0, half + other, 1e-12);
    EXPECT_GT(half, 0.5);
}

TEST(MG3SubblockLocator, LevelsAndUse)
{
    struct Case {
        int u;
        int levels;
        int level;
        bool xHigh;
        bool yHigh;
    };
    Case const cases[] = {
        {0, 3, 3, false, false}, {1, 3, 3, false, false}, {2, 3, 3, true, false},
        {3, 3, 3, false, true},  {4, 3, 3, true, true},   {12, 3, 1, true, true},
    };
    for (Case const& c : cases) {
        bool x = false;
        bool y = false;
        EXPECT_EQ(MG3SubblockLocator::subbandLevel(c.u, c.levels, x, y), c.level) << c.u;
        EXPECT_EQ(x, c.xHigh) << c.u;
        EXPECT_EQ(y, c.yHigh) << c.u;
    }
    // Three levels, decoding level 1 (one halving) down to the coarsest: the finest level's
    // detail subbands are not needed, everything coarser is.
    for (int u = 10; u <= 12; ++u)
        EXPECT_FALSE(MG3SubblockLocator::isSubbandUsedToDecode(u, 3, 1, 3)) << u;
    for (int u : {0, 1, 2, 5, 6})
        EXPECT_TRUE(MG3SubblockLocator::isSubbandUsedToDecode(u, 3, 1, 3)) << u;
    // Stopping before the coarsest level leaves the coarser subbands out.
    EXPECT_FALSE(MG3SubblockLocator::isSubbandUsedToDecode(2, 3, 0, 2));
    EXPECT_TRUE(MG3SubblockLocator::isSubbandUsedToDecode(10, 3, 0, 2));
    // A level's LL is added in at the next coarser level, the finest level's too: decoding level
    // 1 of three reads subband 9, and the coarsest level of one reads subband 1.
    EXPECT_TRUE(MG3SubblockLocator::isSubbandUsedToDecode(9, 3, 1, 3));
    EXPECT_FALSE(MG3SubblockLocator::isSubbandUsedToDecode(9, 3, 2, 3));
    EXPECT_TRUE(MG3SubblockLocator::isSubbandUsedToDecode(1, 1, 1, 1));
    EXPECT_TRUE(MG3SubblockLocator::isSubbandUsedToDecode(0, 1, 1, 1));
}

// A scene at level 1 of three: the finest level's LL is read where the scene lies, its detail
// subbands not at all.
TEST(MG3SubblockRectLocator, TheLLAddedInAtTheFirstLevelReachesTheScene)
{
    MG3ImageInfo const info = imageInfo(128, 128, 3, 16);
    MG3SubblockRectLocator loc(info);
    ASSERT_EQ(LT_STS_Success, loc.setScene(Rect(0, 0, 15, 15), 1, 3));
    // Subband 9 is 64 x 64, four subblocks a side.
    EXPECT_TRUE(loc.subblockSupportsScene(MG3PlaneDesc(9, 0, 0, 0)));
    EXPECT_FALSE(loc.subblockPartiallySupportsScene(MG3PlaneDesc(9, 0, 0, 0)));
    for (unsigned b = 1; b < 16; ++b)
        EXPECT_FALSE(loc.subblockSupportsScene(MG3PlaneDesc(9, b, 0, 0))) << b;
    for (unsigned char u = 10; u <= 12; ++u)
        EXPECT_FALSE(loc.subblockSupportsScene(MG3PlaneDesc(u, 0, 0, 0))) << int(u);
    EXPECT_TRUE(loc.subblockSupportsScene(MG3PlaneDesc(8, 0, 0, 0)));
}

} // namespace

} // namespace MG3Locator_test
