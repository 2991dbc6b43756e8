// The MG3 lifting pipe against a whole-image model of the inverse transform, over regions, levels
// and sizes, with hand-worked ties, wrapping sums and the pipe's failures.

#include "MG3PipeTestSource.h"

#include "mrsid/MG3Pipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace MG3Pipe_test {

using namespace DororoDire;
using MrSidTest::Band;
using MrSidTest::ModelLineSource;
using Rect = LTIGeomRect<int, true>;

namespace {

// The subbands of every band of an image, what the pipe is to make of them at one level, and the
// pipe's geometry there.
struct Case {
    std::vector<std::vector<Band>> perBand;
    std::vector<Band> expect;
    int imageLevels;
    int synthLevels;
    int width;  // at the output resolution
    int height;
};

Pipe* makePipe(Case const& c, Rect const& region)
{
    unsigned short const bands = static_cast<unsigned short>(c.perBand.size());
    signed char const offset = static_cast<signed char>(c.imageLevels - c.synthLevels);
    if (c.synthLevels == 0)
        return Pipe::create(c.height, c.width, offset, bands, region);
    return Pipe::create(static_cast<unsigned char>(c.synthLevels), c.height, c.width, bands, region, offset);
}

// Decodes `region` through the pipe in fills of 1 to 3 rows and compares every band.
void expectRegion(Case const& c, Rect const& region, VellTest::SplitMix64& rng)
{
    int const bands = static_cast<int>(c.perBand.size());
    std::vector<std::vector<Band> const*> ptrs;
    for (auto const& s : c.perBand)
        ptrs.push_back(&s);
    ModelLineSource source(ptrs);
    std::unique_ptr<Pipe> pipe(makePipe(c, region));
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
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(c.expect[b].at(region.x0 + x, region.y0 + r), out[b][static_cast<std::size_t>(r) * stride + x])
                    << "band " << b << " at (" << region.x0 + x << ", " << region.y0 + r << ") of " << c.width << " x "
                    << c.height << ", " << c.synthLevels << " of " << c.imageLevels << " levels, region ("
                    << region.x0 << ", " << region.y0 << ", " << region.x1 << ", " << region.y1 << ")";
    // The region's last row at every level bounds the rows read: nothing below is touched.
    for (auto const& [subband, row] : source.maxRow) {
        int const level = subband == 0 ? 0 : (subband - 1) / 4;
        int const shift = subband > 4 * c.synthLevels ? 0 : c.synthLevels - level;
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

// The synthesis with every sum wrapped to 32 bits, for coefficients anywhere in the int32 range.
std::int32_t wrap(std::int64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

void wrappingInverseLine(std::vector<std::int32_t>& x)
{
    long const n = static_cast<long>(x.size());
    if (n < 2)
        return;
    auto at = [&](long j) { return x[static_cast<std::size_t>(j < 0 ? -j : (j >= n ? 2 * (n - 1) - j : j))]; };
    for (long i = 0; i < n; i += 2)
        x[i] = wrap(static_cast<std::int64_t>(x[i]) - MrSidTest::liftRoundQuarter(wrap(std::int64_t(at(i - 1)) + at(i + 1))));
    for (long i = 1; i < n; i += 2)
        x[i] = wrap(static_cast<std::int64_t>(x[i]) + MrSidTest::liftRoundHalf(wrap(std::int64_t(at(i - 1)) + at(i + 1))));
}

Band wrappingInverse(std::vector<Band> const& sb, unsigned levels)
{
    Band low = sb[0];
    for (unsigned k = 0; k < levels; ++k) {
        Band out(low.width + sb[4 * k + 2].width, low.height + sb[4 * k + 3].height);
        for (unsigned y = 0; y < out.height; ++y)
            for (unsigned x = 0; x < out.width; ++x) {
                unsigned const i = (y & 1) * 2 + (x & 1);
                out.at(x, y) = i == 0 ? wrap(std::int64_t(low.at(x / 2, y / 2)) + sb[4 * k + 1].at(x / 2, y / 2))
                                      : sb[4 * k + 1 + i].at(x / 2, y / 2);
            }
        std::vector<std::int32_t> line;
        for (unsigned x = 0; x < out.width; ++x) {
            line.clear();
            for (unsigned y = 0; y < out.height; ++y)
                line.push_back(out.at(x, y));
            wrappingInverseLine(line);
            for (unsigned y = 0; y < out.height; ++y)
                out.at(x, y) = line[y];
        }
        for (unsigned y = 0; y < out.height; ++y) {
            line.assign(&out.at(0, y), &out.at(0, y) + out.width);
            wrappingInverseLine(line);
            std::copy(line.begin(), line.end(), &out.at(0, y));
        }
        low = out;
    }
    return low;
}

} // namespace

// Every region kind (whole, corners, single rows and columns on odd and even positions, random)
// at every synthesis level of images of 0 to 4 levels, over odd and even sizes from 3 up, one and
// three bands, against the test encoder's whole-image inverse.
TEST(MG3Pipe, RegionsEqualTheWholeImageModel)
{
    VellTest::SplitMix64 rng(0x5eed);
    int const sizes[] = {3, 4, 5, 6, 7, 8, 9, 10, 13, 16, 17, 22, 33};
    for (int levels = 0; levels <= 4; ++levels)
        for (int wi = 0; wi < 13; ++wi)
            for (int hi = 0; hi < 13; hi += 1 + (wi + levels) % 3) {
                int const bands = (wi + hi) % 4 == 0 ? 3 : 1;
                Case c;
                c.imageLevels = levels;
                for (int b = 0; b < bands; ++b)
                    c.perBand.push_back(MrSidTest::randomSubbands(static_cast<unsigned>(sizes[wi]),
                                                                  static_cast<unsigned>(sizes[hi]),
                                                                  static_cast<unsigned>(levels), rng,
                                                                  1 + static_cast<int>(rng.next() % 40)));
                for (int synth = 0; synth <= levels; ++synth) {
                    c.synthLevels = synth;
                    c.width = MrSidTest::projectedSize(sizes[wi], levels - synth);
                    c.height = MrSidTest::projectedSize(sizes[hi], levels - synth);
                    if (c.width <= 2 || c.height <= 2)
                        continue;
                    c.expect.clear();
                    for (auto const& sb : c.perBand)
                        c.expect.push_back(MrSidTest::inverseTransform(sb, static_cast<unsigned>(sizes[wi]),
                                                                       static_cast<unsigned>(sizes[hi]),
                                                                       static_cast<unsigned>(levels),
                                                                       static_cast<unsigned>(synth)));
                    int const width = c.width;
                    int const height = c.height;
                    std::vector<Rect> regions = {
                        Rect(0, 0, width - 1, height - 1), Rect(width - 1, height - 1, width - 1, height - 1),
                        Rect(1, 1, 1, height - 1),         Rect(0, 2, width - 1, 2),
                        Rect(1, height - 2, width - 2, height - 1)};
                    for (int i = 0; i < 4; ++i)
                        regions.push_back(randomRegion(rng, width, height));
                    for (Rect const& r : regions) {
                        expectRegion(c, r, rng);
                        if (HasFatalFailure())
                            return;
                    }
                }
            }
}

// Coefficients spread over the whole int32 range: every sum wraps and the pipe still equals a
// synthesis that wraps the same way.
TEST(MG3Pipe, SumsWrapInThirtyTwoBits)
{
    VellTest::SplitMix64 rng(77);
    for (unsigned levels = 1; levels <= 3; ++levels) {
        Case c;
        c.imageLevels = static_cast<int>(levels);
        c.synthLevels = static_cast<int>(levels);
        c.width = 19;
        c.height = 14;
        c.perBand.push_back(MrSidTest::emptySubbands(19, 14, levels));
        for (auto& b : c.perBand[0])
            for (auto& x : b.values)
                x = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next()));
        c.expect.push_back(wrappingInverse(c.perBand[0], levels));
        expectRegion(c, Rect(0, 0, 18, 13), rng);
        expectRegion(c, Rect(3, 5, 11, 12), rng);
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
            std::vector<Band> s = MrSidTest::emptySubbands(3, 3, 1);
            // The low band carries (s0, s1) and one high-pass value sits between them; the other
            // axis is flat.
            for (int i = 0; i < 2; ++i) {
                if (alongColumns) {
                    s[1].at(i, 0) = c.s0;
                    s[1].at(i, 1) = c.s1;
                    s[3].at(i, 0) = c.d0;
                } else {
                    s[1].at(0, i) = c.s0;
                    s[1].at(1, i) = c.s1;
                    s[2].at(0, i) = c.d0;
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
    VellTest::SplitMix64 rng(3);
    std::vector<Band> const s = MrSidTest::randomSubbands(12, 9, 2, rng, 9);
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
    std::vector<Band> const small = MrSidTest::emptySubbands(6, 5, 2);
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
    VellTest::SplitMix64 rng(11);
    std::vector<Band> const s = MrSidTest::randomSubbands(21, 18, 3, rng, 50);
    Band const whole = MrSidTest::inverseTransform(s, 21, 18, 3, 3);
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
            ASSERT_EQ(whole.at(static_cast<unsigned>(4 + x), static_cast<unsigned>(7 + y)), out[y * 12 + x]);
}

} // namespace MG3Pipe_test
