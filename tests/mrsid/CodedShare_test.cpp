// The share of an image that its file codes: the largest share of any subband's samples in
// generation-2 blocks with band data or generation-3 subblocks with a coded plane, against what
// the test encoders coded.
#include "MG2TestEncoder.h"
#include "MG2TestSupport.h"
#include "MG3TestEncoder.h"

#include "mrsid/MrSIDImageReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace DororoDire;

double codedShareOf(std::vector<unsigned char> const& bytes, MrSIDMemoryUsage usage)
{
    auto stream = MG2Test::memoryStream(bytes);
    stream->open();
    MrSIDImageReader reader(stream.get(), nullptr, usage, MRSID_STREAM_USAGE_CREATE);
    EXPECT_EQ(reader.initialize(), 0u);
    double share = -1.0;
    EXPECT_EQ(reader.getCodedShare(share), 0u);
    return share;
}

// From the encoder's planes: the subblocks of each subband that hold a present plane.
double codedShareOf(MrSidTest::EncodedImage const& image)
{
    double share = 0.0;
    unsigned const edge = image.subblockSize;
    for (MrSidTest::CodedSubband const& subband : image.planeset) {
        unsigned long long coded = 0;
        for (unsigned index = 0; index < subband.subblocks.size(); ++index) {
            auto const& planes = subband.subblocks[index].planes;
            if (std::none_of(planes.begin(), planes.end(), [](MrSidTest::CodedPlane const& p) { return p.present; }))
                continue;
            unsigned const row = index / subband.columns;
            unsigned const column = index % subband.columns;
            coded += static_cast<unsigned long long>(std::min(edge, subband.width - column * edge)) *
                     std::min(edge, subband.height - row * edge);
        }
        if (subband.width != 0 && subband.height != 0)
            share = std::max(share, static_cast<double>(coded) / (double(subband.width) * subband.height));
    }
    return share;
}

TEST(CodedShare, Generation3SubblocksWithACodedPlaneInBothPositionTables)
{
    struct Case {
        char const* what;
        unsigned levels;
        // Nonzero samples: a rectangle and one more pixel.
        unsigned x0, y0, x1, y1, px, py;
    };
    Case const cases[] = {
        {"no levels, a rectangle in two subblocks and a pixel", 0, 20, 30, 40, 40, 250, 190},
        {"two levels, a rectangle and a pixel", 2, 100, 40, 180, 90, 290, 10},
        {"three levels, all but a corner", 3, 0, 0, 299, 199, 0, 0},
        {"black", 2, 1, 1, 0, 0, 1000, 1000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        MrSidTest::SourceImage source;
        source.width = 300;
        source.height = 200;
        source.bands.emplace_back(std::size_t(300) * 200, 0);
        for (unsigned y = c.y0; y <= c.y1 && y < 200; ++y)
            for (unsigned x = c.x0; x <= c.x1 && x < 300; ++x)
                source.bands[0][y * 300 + x] = y < 150 || x < 250 ? 180 : 0;
        if (c.px < 300)
            source.bands[0][c.py * 300 + c.px] = 9;
        MrSidTest::EncoderOptions options;
        options.levels = c.levels;
        options.subblockSize = 16;
        MrSidTest::EncodedImage const image = MrSidTest::encodeImage(source, options);
        double const expected = codedShareOf(image);
        std::vector<unsigned char> const bytes = MrSidTest::sidFileBytes(image);
        // The full table (medium memory) and the partial one (low memory) answer alike.
        EXPECT_DOUBLE_EQ(codedShareOf(bytes, MRSID_MEMORY_USAGE_MEDIUM), expected);
        EXPECT_DOUBLE_EQ(codedShareOf(bytes, MRSID_MEMORY_USAGE_LOW), expected);
        EXPECT_EQ(expected > 0.0, c.px < 300) << expected;
        // Without levels the subband is the image: four 16 x 16 subblocks hold the rectangle,
        // one the pixel.
        if (c.levels == 0) {
            EXPECT_DOUBLE_EQ(expected, 5 * 256.0 / (300 * 200));
        }
    }
}

TEST(CodedShare, Generation2BlocksWithBandData)
{
    // 256 x 200 in one level: subbands of 128 x 100 (LL) and the like, in blocks of 64 x 64, the
    // lower row of blocks 36 tall.
    auto image = [](bool marked, int levels, bool zeroBands, std::uint16_t background) {
        MG2Enc::SourceImage source;
        source.width = 256;
        source.height = 200;
        source.planes.emplace_back(std::size_t(256) * 200, background);
        if (marked) {
            // The 9/7 filters reach 4 pixels: the rectangle's coefficients lie in the right upper
            // block of each subband, the pixel's in the right lower one.
            for (int y = 10; y < 50; ++y)
                for (int x = 140; x < 230; ++x)
                    source.planes[0][std::size_t(y) * 256 + std::size_t(x)] = 200;
            source.planes[0][std::size_t(195) * 256 + 250] = 100;
        }
        MG2Enc::Options options;
        options.levels = levels;
        options.dithered = false;
        options.writeZeroBands = zeroBands;
        return MG2Enc::encode(source, options).bytes;
    };
    struct Case {
        char const* what;
        std::vector<unsigned char> bytes;
        double share;
    };
    Case const cases[] = {
        {"two blocks of each subband", image(true, 1, false, 0), (64.0 * 64 + 64.0 * 36) / (128.0 * 100)},
        {"black", image(false, 3, false, 0), 0.0},
        // Band data of empty records is data all the same.
        {"black, every band written", image(false, 3, true, 0), 1.0},
        {"flat", image(false, 3, false, 90), 1.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(codedShareOf(c.bytes, MRSID_MEMORY_USAGE_DEFAULT), c.share);
    }
}

} // namespace
