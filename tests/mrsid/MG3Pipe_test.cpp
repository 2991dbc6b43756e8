// The MG3 lifting pipe against a whole-image model of the inverse transform, over regions, levels
// and sizes, with hand-worked ties, wrapping sums and the pipe's failures.

#include "MG3LiftingModel.h"

#include "mrsid/MG3Pipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace DororoDire;
using MrSidTest::ModelLineSource;
using MrSidTest::Plane2;
using MrSidTest::Subbands;
using Rect = LTIGeomRect<int, true>;

namespace {

Pipe* makePipe(Subbands const& s, int bands, Rect const& region)
{
    if (s.levels == 0)
        return Pipe::create(s.height, s.width, static_cast<signed char>(s.offset), static_cast<unsigned short>(bands),
                            region);
    return Pipe::create(static_cast<unsigned char>(s.levels), s.height, s.width, static_cast<unsigned short>(bands),
                        region, static_cast<signed char>(s.offset));
}

// Decodes `region` through the pipe in fills of 1 to 3 rows and compares every band with the model.
void expectRegion(std::vector<Subbands> const& perBand, Rect const& region, VellTest::SplitMix64& rng,
                  std::vector<Plane2> const& whole)
{
    int const bands = static_cast<int>(perBand.size());
    std::vector<Subbands const*> ptrs;
    for (auto const& s : perBand)
        ptrs.push_back(&s);
    ModelLineSource source(ptrs);
    std::unique_ptr<Pipe> pipe(makePipe(perBand[0], bands, region));
    ASSERT_TRUE(pipe);
    int const w = region.x1 - region.x0 + 1;
    int const h = region.y1 - region.y0 + 1;
    int const stride = w + 3;
    std::vector<std::vector<int>> out(bands, std::vector<int>(static_cast<std::size_t>(stride) * h, 0x7777));
    int y = 0;
    while (y < h) {
        int const n = std::min(h - y, 1 + static_cast<int>(rng.next() % 3));
        std::vector<int*> rows;
        for (auto& o : out)
            rows.push_back(o.data() + static_cast<std::size_t>(y) * stride);
        ASSERT_EQ(0u, pipe->fillPipe(n, rows.data(), stride, source));
        y += n;
    }
    for (int b = 0; b < bands; ++b)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                ASSERT_EQ(whole[b].at(region.x0 + c, region.y0 + r), out[b][static_cast<std::size_t>(r) * stride + c])
                    << "band " << b << " at (" << region.x0 + c << ", " << region.y0 + r << ") of " << perBand[0].width
                    << " x " << perBand[0].height << ", " << perBand[0].levels << " levels, offset "
                    << perBand[0].offset << ", region (" << region.x0 << ", " << region.y0 << ", " << region.x1
                    << ", " << region.y1 << ")";
    // The region's last row at every level bounds the rows read: nothing below is touched.
    for (auto const& [subband, row] : source.maxRow) {
        int const level = subband == 0 ? 0 : (subband - 1) / 4;
        int const shift = subband > 4 * perBand[0].levels ? 0 : perBand[0].levels - level;
        EXPECT_LE(row, (region.y1 >> shift) + 2) << "subband " << subband;
    }
}

Rect randomRegion(VellTest::SplitMix64& rng, int width, int height)
{
    int const x0 = static_cast<int>(rng.next() % width);
    int const y0 = static_cast<int>(rng.next() % height);
    int const x1 = x0 + static_cast<int>(rng.next() % (width - x0));
    int const y1 = y0 + static_cast<int>(rng.next() % (height - y0));
    return Rect(x0, y0, x1, y1);
}

} // namespace

// Every region kind (whole, corners, single rows and columns on odd and even positions, random)
// at every level count and offset over odd and even sizes from 3 up, one and three bands.
TEST(MG3Pipe, RegionsEqualTheWholeImageModel)
{
    VellTest::SplitMix64 rng(0x5eed);
    int const sizes[] = {3, 4, 5, 6, 7, 8, 9, 10, 13, 16, 17, 22, 33};
    for (int levels = 0; levels <= 4; ++levels)
        for (int offset = 0; offset <= 2; ++offset)
            for (int wi = 0; wi < 13; ++wi)
                for (int hi = 0; hi < 13; hi += 1 + (wi + levels) % 3) {
                    int const width = sizes[wi];
                    int const height = sizes[hi];
                    int const bands = (wi + hi) % 4 == 0 ? 3 : 1;
                    std::vector<Subbands> perBand;
                    std::vector<Plane2> whole;
                    for (int b = 0; b < bands; ++b) {
                        perBand.emplace_back(levels, offset, width, height);
                        perBand.back().randomize(rng, 1 + static_cast<int>(rng.next() % 40));
                        whole.push_back(perBand.back().synthesize());
                    }
                    std::vector<Rect> regions = {
                        Rect(0, 0, width - 1, height - 1), Rect(width - 1, height - 1, width - 1, height - 1),
                        Rect(1, 1, 1, height - 1),         Rect(0, 2, width - 1, 2),
                        Rect(1, height - 2, width - 2, height - 1)};
                    for (int i = 0; i < 4; ++i)
                        regions.push_back(randomRegion(rng, width, height));
                    for (Rect const& r : regions) {
                        expectRegion(perBand, r, rng, whole);
                        if (HasFatalFailure())
                            return;
                    }
                }
}

// Coefficients spread over the whole int32 range: every sum wraps and the pipe still equals the
// model that wraps the same way.
TEST(MG3Pipe, SumsWrapInThirtyTwoBits)
{
    VellTest::SplitMix64 rng(77);
    for (int levels = 1; levels <= 3; ++levels) {
        std::vector<Subbands> perBand(1, Subbands(levels, 1, 19, 14));
        for (auto& b : perBand[0].bands)
            for (auto& x : b.v)
                x = static_cast<int>(static_cast<std::uint32_t>(rng.next()));
        std::vector<Plane2> whole{perBand[0].synthesize()};
        expectRegion(perBand, Rect(0, 0, 18, 13), rng, whole);
        expectRegion(perBand, Rect(3, 5, 11, 12), rng, whole);
    }
}

// Hand-worked rounding ties on a 3 x 3 image of one level: R4(2) = 0, R4(6) = 2, R4(-2) = 0,
// R4(-6) = -2, R2(1) = 0, R2(3) = 2, R2(-3) = -2, along rows and along columns.
TEST(MG3Pipe, RoundingTiesGoToEven)
{
    struct Case {
        int s0, d0, s1;
        int expect[3];
    } const cases[] = {
        {5, 1, 5, {5, 6, 5}},     // R4(2) = 0
        {0, 3, 1, {-2, 1, -1}},   // R4(6) = 2, R2(-3) = -2
        {0, -1, 1, {0, -1, 1}},   // R4(-2) = 0, R2(1) = 0
        {0, -3, 1, {2, -1, 3}},   // R4(-6) = -2, R2(5) = 2
        {1, 1, 2, {1, 3, 2}},     // R2(3) = 2
    };
    for (Case const& c : cases)
        for (bool alongColumns : {false, true}) {
            Subbands s(1, 0, 3, 3);
            // The low band carries (s0, s1) and one high-pass value sits between them; the other
            // axis is flat.
            for (int i = 0; i < 2; ++i) {
                if (alongColumns) {
                    s.bands[1].at(i, 0) = c.s0;
                    s.bands[1].at(i, 1) = c.s1;
                    s.bands[3].at(i, 0) = c.d0;
                } else {
                    s.bands[1].at(0, i) = c.s0;
                    s.bands[1].at(1, i) = c.s1;
                    s.bands[2].at(0, i) = c.d0;
                }
            }
            ModelLineSource source({&s});
            std::unique_ptr<Pipe> pipe(Pipe::create(1, 3, 3, 1, Rect(0, 0, 2, 2), 0));
            ASSERT_TRUE(pipe);
            int out[9];
            int* rows[1] = {out};
            ASSERT_EQ(0u, pipe->fillPipe(2, rows, 3, source));
            rows[0] = out + 6;
            ASSERT_EQ(0u, pipe->fillPipe(1, rows, 3, source));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(c.expect[alongColumns ? y : x], out[y * 3 + x])
                        << "case (" << c.s0 << ", " << c.d0 << ", " << c.s1 << ") "
                        << (alongColumns ? "columns" : "rows") << " at " << x << ", " << y;
        }
}

TEST(MG3Pipe, SupportRecordsReflectOnlyAtTrueEdges)
{
    // Columns 5..9 of 20: first supported 3, last 11; no reflection. Next level 2..5 of 10.
    Pipe::supLvl s[3];
    Pipe::getSupport(5, 9, 20, 3, s);
    EXPECT_EQ(3, s[0].first);
    EXPECT_EQ(11, s[0].last);
    EXPECT_FALSE(s[0].leftReflect);
    EXPECT_EQ(0, s[0].rightCount);
    EXPECT_EQ(2, s[1].regionFirst);
    EXPECT_EQ(5, s[1].regionLast);
    EXPECT_EQ(10, s[1].size);
    // Level 2 of 10: columns 1..7; level 3 of 5: columns 1..3 reach -1 (reflected) and 5 (once).
    EXPECT_FALSE(s[1].leftReflect);
    EXPECT_EQ(1, s[1].first);
    EXPECT_EQ(7, s[1].last);
    EXPECT_EQ(1, s[2].regionFirst);
    EXPECT_EQ(3, s[2].regionLast);
    EXPECT_TRUE(s[2].leftReflect);
    EXPECT_EQ(-1, s[2].first);
    EXPECT_EQ(5, s[2].last);
    EXPECT_EQ(1, s[2].rightCount);
    // The last sample of an odd size reflects once, of an even size twice.
    Pipe::getSupport(0, 6, 7, 1, s);
    EXPECT_EQ(1, s[0].rightCount);
    EXPECT_EQ(7, s[0].last);
    Pipe::getSupport(3, 7, 8, 1, s);
    EXPECT_EQ(2, s[0].rightCount);
    EXPECT_EQ(9, s[0].last);
}

TEST(MG3Pipe, CreateRefusesWhatItCannotDecode)
{
    Rect const all(0, 0, 9, 9);
    EXPECT_EQ(nullptr, Pipe::create(0, 10, 10, 1, all, 0));
    EXPECT_EQ(nullptr, Pipe::create(1, 2, 10, 1, Rect(0, 0, 9, 1), 0));
    EXPECT_EQ(nullptr, Pipe::create(1, 10, 2, 1, Rect(0, 0, 1, 9), 0));
    EXPECT_EQ(nullptr, Pipe::create(1, 10, 10, 0, all, 0));
    EXPECT_EQ(nullptr, Pipe::create(1, 10, 10, 1, Rect(0, 0, 10, 9), 0));
    EXPECT_EQ(nullptr, Pipe::create(1, 10, 10, 1, Rect(-1, 0, 9, 9), 0));
    EXPECT_EQ(nullptr, Pipe::create(1, 10, 10, 1, Rect(5, 0, 4, 9), 0));
    EXPECT_EQ(nullptr, Pipe::create(1, 10, 10, 1, Rect(), 0));
    EXPECT_EQ(nullptr, Pipe::create(40, 10, 10, 1, all, 30)); // subband indices past 255
    EXPECT_EQ(nullptr, Pipe::create(2, 10, 0, 1, all));
    std::unique_ptr<Pipe> zero(Pipe::create(10, 10, 0, 1, all));
    EXPECT_TRUE(zero);
    std::unique_ptr<Pipe> one(Pipe::create(1, 3, 3, 4, Rect(0, 0, 2, 2), 0));
    EXPECT_TRUE(one);
}

TEST(MG3Pipe, FillsPastTheRegionAndSourceFailuresAreReported)
{
    Subbands s(2, 0, 12, 9);
    VellTest::SplitMix64 rng(3);
    s.randomize(rng, 9);
    ModelLineSource source({&s});
    std::unique_ptr<Pipe> pipe(Pipe::create(2, 9, 12, 1, Rect(2, 3, 10, 5), 0));
    ASSERT_TRUE(pipe);
    std::vector<int> out(12 * 4);
    int* rows[1] = {out.data()};
    EXPECT_EQ(2009u, pipe->fillPipe(4, rows, 12, source));
    EXPECT_EQ(2009u, pipe->fillPipe(0, rows, 12, source));
    ASSERT_EQ(0u, pipe->fillPipe(3, rows, 12, source));
    EXPECT_EQ(2009u, pipe->fillPipe(1, rows, 12, source));

    // A failing source: its status comes back at once and stays.
    ModelLineSource failing({&s});
    failing.failAfter = 5;
    failing.failStatus = 2012;
    std::unique_ptr<Pipe> broken(Pipe::create(2, 9, 12, 1, Rect(0, 0, 11, 8), 0));
    ASSERT_TRUE(broken);
    LT_STATUS sts = 0;
    for (int i = 0; i < 9 && sts == 0; ++i)
        sts = broken->fillPipe(1, rows, 12, failing);
    EXPECT_EQ(2012u, sts);
    EXPECT_EQ(2012u, broken->fillPipe(1, rows, 12, source));

    // A source whose subbands are too small for the image: 2009 from the source, no overrun.
    Subbands small(2, 0, 6, 5);
    ModelLineSource tooSmall({&small});
    std::unique_ptr<Pipe> mismatched(Pipe::create(2, 9, 12, 1, Rect(0, 0, 11, 8), 0));
    ASSERT_TRUE(mismatched);
    sts = 0;
    for (int i = 0; i < 9 && sts == 0; ++i)
        sts = mismatched->fillPipe(1, rows, 12, tooSmall);
    EXPECT_EQ(2009u, sts);
}

// zero() starts the region again from its first row with the same result.
TEST(MG3Pipe, ZeroRestartsTheRegion)
{
    Subbands s(3, 0, 21, 18);
    VellTest::SplitMix64 rng(11);
    s.randomize(rng, 50);
    Plane2 const whole = s.synthesize();
    ModelLineSource source({&s});
    std::unique_ptr<Pipe> pipe(Pipe::create(3, 18, 21, 1, Rect(4, 7, 15, 16), 0));
    ASSERT_TRUE(pipe);
    std::vector<int> out(12 * 10);
    int* rows[1] = {out.data()};
    ASSERT_EQ(0u, pipe->fillPipe(5, rows, 12, source));
    pipe->zero();
    ASSERT_EQ(0u, pipe->fillPipe(10, rows, 12, source));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(whole.at(4 + x, 7 + y), out[y * 12 + x]);
}
