// Strips of the pipelined wavelet decoder against the whole-image lifting model: every strip
// height from 1 to 70, odd and even first rows, clamping and interleaving per output type.

#include "MG3PipeTestSource.h"

#include "mrsid/MG3PipelinedWaveletDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace MG3PipelinedWaveletDecoder_test {

using namespace DororoDire;
using MrSidTest::Band;
using MrSidTest::ModelLineSource;
using Rect = LTIGeomRect<int, true>;

namespace {

// An image's subbands and what `levels` synthesis levels make of them with `offset` image levels
// left below: an output of width x height.
struct Image {
    std::vector<std::vector<Band>> perBand;
    std::vector<Band> whole;
    int levels;
    int offset;
    int width;
    int height;

    Image(int levels_, int offset_, int width_, int height_, int bands, std::uint64_t seed, int range)
        : levels(levels_), offset(offset_), width(width_), height(height_)
    {
        VellTest::SplitMix64 rng(seed);
        // The full image is 2^offset times the output (the output is then its low band).
        unsigned const fw = static_cast<unsigned>(width) << offset;
        unsigned const fh = static_cast<unsigned>(height) << offset;
        unsigned const all = static_cast<unsigned>(levels + offset);
        for (int b = 0; b < bands; ++b) {
            perBand.push_back(MrSidTest::randomSubbands(fw, fh, all, rng, range));
            whole.push_back(MrSidTest::inverseTransform(perBand.back(), fw, fh, all, static_cast<unsigned>(levels)));
        }
    }
    std::vector<std::vector<Band> const*> sources() const
    {
        std::vector<std::vector<Band> const*> p;
        for (auto const& s : perBand)
            p.push_back(&s);
        return p;
    }
};

int sampleAt(char const* p, unsigned int type, std::size_t index)
{
    switch (type) {
    case 5: return reinterpret_cast<unsigned char const*>(p)[index];
    case 6: return reinterpret_cast<signed char const*>(p)[index];
    case 7: return reinterpret_cast<unsigned short const*>(p)[index];
    default: return reinterpret_cast<short const*>(p)[index];
    }
}

// Decodes `rect` in strips of `stripHeight` rows and checks every sample against the clamped model.
void expectStrips(Image const& img, Rect const& rect, int stripHeight, unsigned int type, int lo, int hi)
{
    ModelLineSource source(img.sources());
    Image const& s = img;
    int const bands = static_cast<int>(img.perBand.size());
    std::unique_ptr<PipelinedWaveletDecoder> d(PipelinedWaveletDecoder::create(
        rect, static_cast<unsigned char>(s.levels), s.height, s.width, static_cast<unsigned short>(bands),
        static_cast<signed char>(s.offset), source));
    ASSERT_TRUE(d);
    d->setPostProcParms(lo, hi, static_cast<MG3DataType>(type));
    ASSERT_EQ(0u, d->begin());
    d->setStripHeight(stripHeight);
    ASSERT_EQ(0u, d->doStripHeightPrep());
    int const width = rect.x1 - rect.x0 + 1;
    for (int y0 = rect.y0; y0 <= rect.y1; y0 += stripHeight) {
        int const y1 = std::min(y0 + stripHeight - 1, rect.y1);
        char* out = nullptr;
        ASSERT_EQ(0u, d->decodeStrip(Rect(rect.x0, y0, rect.x1, y1), out));
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < width; ++x)
                for (int b = 0; b < bands; ++b) {
                    int const v = img.whole[b].at(static_cast<unsigned>(rect.x0 + x), static_cast<unsigned>(y));
                    int const expect = v < lo ? lo : (v > hi ? hi : v);
                    std::size_t const index = (static_cast<std::size_t>(y - y0) * width + x) * bands + b;
                    ASSERT_EQ(expect, sampleAt(out, type, index))
                        << "strip height " << stripHeight << " type " << type << " at (" << rect.x0 + x << ", " << y
                        << ") band " << b;
                }
    }
    EXPECT_EQ(0u, d->end());
}

} // namespace

// Strip heights 1 to 70 over regions starting on odd and even rows, three bands interleaved.
TEST(MG3PipelinedWaveletDecoder, StripsOfEveryHeightEqualTheModel)
{
    Image const img(3, 0, 45, 83, 3, 21, 30);
    for (int h = 1; h <= 70; ++h) {
        expectStrips(img, Rect(0, 0, 44, 82), h, 8, -32768, 32767);
        expectStrips(img, Rect(3, 7 + h % 2, 40, 80 - h % 3), h, 8, -32768, 32767);
        if (HasFatalFailure())
            return;
    }
}

// Each output type clamps to the range it is given and to its own limits; one-row regions on
// odd and even rows; reduced resolution and the pipe without levels.
TEST(MG3PipelinedWaveletDecoder, OutputTypesClampAndInterleave)
{
    struct Case {
        unsigned int type;
        int lo, hi;
        int range; // coefficient spread, wide enough to cross the clamp
    } const cases[] = {
        {5, 0, 255, 200},     {5, 20, 200, 200},   {6, -128, 127, 200}, {6, -50, 50, 90},
        {7, 0, 65535, 40000}, {7, 0, 1000, 3000},  {8, -32768, 32767, 40000}, {8, -300, 299, 3000},
        {5, -1000, 5000, 900}, // a range beyond the type is cut to the type
    };
    int seed = 1;
    for (Case const& c : cases)
        for (int levels : {0, 1, 2}) {
            Image const img(levels, levels == 0 ? 3 : 1, 23, 18, 2, static_cast<std::uint64_t>(seed++), c.range);
            int const lo = std::max(c.lo, c.type == 5 || c.type == 7 ? 0 : (c.type == 6 ? -128 : -32768));
            int const hi = std::min(c.hi, c.type == 5 ? 255 : (c.type == 6 ? 127 : (c.type == 7 ? 65535 : 32767)));
            ModelLineSource source(img.sources());
            std::unique_ptr<PipelinedWaveletDecoder> d(PipelinedWaveletDecoder::create(
                Rect(0, 0, 22, 17), static_cast<unsigned char>(levels), 18, 23, 2,
                static_cast<signed char>(levels == 0 ? 3 : 1), source));
            ASSERT_TRUE(d);
            d->setPostProcParms(c.lo, c.hi, static_cast<MG3DataType>(c.type));
            ASSERT_EQ(0u, d->begin());
            d->setStripHeight(5);
            ASSERT_EQ(0u, d->doStripHeightPrep());
            for (int y0 = 0; y0 < 18; y0 += 5) {
                char* out = nullptr;
                int const y1 = std::min(y0 + 4, 17);
                ASSERT_EQ(0u, d->decodeStrip(Rect(0, y0, 22, y1), out));
                for (int y = y0; y <= y1; ++y)
                    for (int x = 0; x < 23; ++x)
                        for (int b = 0; b < 2; ++b) {
                            int const v = img.whole[b].at(static_cast<unsigned>(x), static_cast<unsigned>(y));
                            ASSERT_EQ(v < lo ? lo : (v > hi ? hi : v),
                                      sampleAt(out, c.type, (static_cast<std::size_t>(y - y0) * 23 + x) * 2 + b))
                                << "type " << c.type << " levels " << levels;
                        }
            }
        }
    Image const img(2, 0, 16, 16, 1, 99, 100);
    for (int row : {4, 5})
        for (int h : {1, 2})
            expectStrips(img, Rect(2, row, 13, row), h, 8, -32768, 32767);
}

TEST(MG3PipelinedWaveletDecoder, UnsupportedTypesAndOutOfOrderStripsFail)
{
    Image const img(2, 0, 20, 20, 1, 5, 10);
    ModelLineSource source(img.sources());
    for (unsigned int type : {0u, 9u, 10u, 11u}) {
        std::unique_ptr<PipelinedWaveletDecoder> d(
            PipelinedWaveletDecoder::create(Rect(0, 0, 19, 19), 2, 20, 20, 1, 0, source));
        ASSERT_TRUE(d);
        d->setPostProcParms(0, 255, static_cast<MG3DataType>(type));
        ASSERT_EQ(0u, d->begin());
        d->setStripHeight(8);
        EXPECT_EQ(2014u, d->doStripHeightPrep()) << type;
    }
    std::unique_ptr<PipelinedWaveletDecoder> d(
        PipelinedWaveletDecoder::create(Rect(0, 0, 19, 19), 2, 20, 20, 1, 0, source));
    ASSERT_TRUE(d);
    d->setPostProcParms(0, 255, static_cast<MG3DataType>(5));
    char* out = nullptr;
    EXPECT_EQ(2009u, d->decodeStrip(Rect(0, 0, 19, 7), out)); // before the preparation
    ASSERT_EQ(0u, d->begin());
    d->setStripHeight(8);
    ASSERT_EQ(0u, d->doStripHeightPrep());
    EXPECT_EQ(2009u, d->decodeStrip(Rect(0, 1, 19, 8), out));  // not the next row
    EXPECT_EQ(2009u, d->decodeStrip(Rect(0, 0, 19, 8), out));  // taller than a strip
    EXPECT_EQ(2009u, d->decodeStrip(Rect(1, 0, 19, 7), out));  // other columns
    ASSERT_EQ(0u, d->decodeStrip(Rect(0, 0, 19, 7), out));
    EXPECT_EQ(2009u, d->decodeStrip(Rect(0, 0, 19, 7), out));  // cannot go back
    EXPECT_EQ(0u, d->end());
    EXPECT_EQ(2009u, d->decodeStrip(Rect(0, 8, 19, 15), out)); // after the end
    EXPECT_EQ(nullptr, PipelinedWaveletDecoder::create(Rect(0, 0, 20, 19), 2, 20, 20, 1, 0, source));
}

// A failing source stops the strip with its status.
TEST(MG3PipelinedWaveletDecoder, SourceFailuresStopTheStrip)
{
    Image const img(2, 0, 20, 40, 1, 6, 10);
    ModelLineSource source(img.sources());
    source.failAfter = 60;
    source.failStatus = 4321;
    std::unique_ptr<PipelinedWaveletDecoder> d(
        PipelinedWaveletDecoder::create(Rect(0, 0, 19, 39), 2, 40, 20, 1, 0, source));
    ASSERT_TRUE(d);
    d->setPostProcParms(0, 255, static_cast<MG3DataType>(5));
    ASSERT_EQ(0u, d->begin());
    d->setStripHeight(4);
    ASSERT_EQ(0u, d->doStripHeightPrep());
    LT_STATUS sts = 0;
    char* out = nullptr;
    for (int y0 = 0; y0 < 40 && sts == 0; y0 += 4)
        sts = d->decodeStrip(Rect(0, y0, 19, y0 + 3), out);
    EXPECT_EQ(4321u, sts);
}

} // namespace MG3PipelinedWaveletDecoder_test
