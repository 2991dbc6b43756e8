// Projections between levels and the subband supports of a scene, the latter against a model
// that marks every coefficient whose synthesis function reaches a marked sample.

#include "SplitMix64.h"

#include "mrsid/MG3Projectors.h"
#include "mrsid/MG3SubblockLocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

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
            EXPECT_EQ(supports[u + 1], span(mx.low, my.low)) << "trial " << trial << " LL " << k;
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
}

} // namespace
