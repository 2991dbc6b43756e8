// The test encoder's subblock and bit-plane step: whole multi-level images decode through the
// library's subblock decoder to the coefficients the model rebuilds, lossless and truncated, in
// arithmetic, raw and mixed planes.

#include "MG3PlaneModel.h"
#include "SplitMix64.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/MG3SubblockDecode.h"
#include "mrsid/mg3_imageInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace MG3PlaneModel_test {

using namespace MrSidTest;

namespace {

std::vector<std::vector<Band>> randomImage(unsigned w, unsigned h, unsigned levels, unsigned bands,
                                           std::uint64_t seed, std::int32_t span)
{
    VellTest::SplitMix64 rng(seed);
    std::vector<std::vector<Band>> comps;
    for (unsigned b = 0; b < bands; ++b) {
        std::vector<std::int32_t> image(std::size_t(w) * h);
        for (auto& v : image)
            v = std::int32_t(rng.next() % std::uint64_t(2 * span + 1)) - span;
        comps.push_back(forwardTransform(image.data(), w, h, levels, {0.3, seed + b}));
    }
    return comps;
}

DororoDire::MG3ImageInfo imageInfo(unsigned w, unsigned h, unsigned levels, unsigned bands, unsigned s)
{
    using namespace DororoDire;
    return MG3ImageInfo(0, w, h, static_cast<unsigned char>(levels), static_cast<unsigned short>(bands), 32,
                        static_cast<unsigned short>(s), static_cast<MG3DataType>(10), INT32_MIN, INT32_MAX,
                        static_cast<MG3ColorSpace>(5), static_cast<MG3ColorSpace>(5), MG3_COLORTRANSFORM_IDENTITY,
                        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                        MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE,
                        MG3_PLANESET_STYLE_DATA_FIRST);
}

// Every subblock through the library's decoder, with the image's own geometry, put back into
// subbands; the subblock grid is the image info's.
std::vector<std::vector<Band>> decodeAll(std::vector<CodedSubband> const& coded,
                                         DororoDire::MG3ImageInfo const& info)
{
    unsigned const bands = info.getNumBands();
    std::vector<std::vector<Band>> out(bands);
    for (auto& c : out)
        for (CodedSubband const& sb : coded)
            c.emplace_back(sb.width, sb.height);
    EXPECT_EQ(coded.size(), info.getNumSubbands());
    for (std::size_t u = 0; u < coded.size(); ++u) {
        CodedSubband const& sb = coded[u];
        EXPECT_EQ(sb.width, info.getSubbandWidth(unsigned(u))) << u;
        EXPECT_EQ(sb.height, info.getSubbandHeight(unsigned(u))) << u;
        EXPECT_EQ(sb.rows, info.getSubblockRows(unsigned(u))) << u;
        EXPECT_EQ(sb.columns, info.getSubblockCols(unsigned(u))) << u;
        for (unsigned index = 0; index < sb.subblocks.size(); ++index) {
            DororoDire::MG3ImageInfo::Rect r;
            info.getSubblockSupport(static_cast<unsigned char>(u), index, r);
            DororoDire::SubblockImageInfo sub(info, static_cast<unsigned char>(u), index);
            CodedSubblock const& block = sb.subblocks[index];
            std::vector<DororoDire::MG3PlaneData> planes(block.planes.size());
            std::vector<std::vector<std::uint8_t>> bytes(block.planes.size());
            for (std::size_t i = 0; i < planes.size(); ++i) {
                CodedPlane const& p = block.planes[i];
                if (!p.present)
                    continue;
                bytes[i] = p.bytes;
                planes[i].data = bytes[i].empty() ? nullptr : bytes[i].data();
                planes[i].size = static_cast<unsigned int>(bytes[i].size());
                planes[i].flags = static_cast<unsigned char>(DororoDire::MG3PlaneData::kLengthsPresent |
                                                             DororoDire::MG3PlaneData::kDataPresent |
                                                             (p.raw ? DororoDire::MG3PlaneData::kRaw : 0));
            }
            std::vector<int*> rows;
            for (unsigned b = 0; b < bands; ++b)
                rows.push_back(&out[b][u].at(unsigned(r.x0), unsigned(r.y0)));
            DororoDire::SubblockDecode dec(sub);
            dec.decode(planes.data(), rows.data(), int(sb.width));
        }
    }
    return out;
}

} // namespace

TEST(MG3PlaneModel, WholeImagesDecodeToTheRebuiltCoefficients)
{
    // Subblocks that split subbands unevenly, a subblock size above every subband, and planes
    // kept whole or cut at several depths.
    struct Case {
        unsigned w, h, levels, bands, s, lastPlane;
        PlaneMode mode;
        std::int32_t span;
    };
    Case const cases[] = {
        {45, 38, 3, 3, 8, 31, PlaneMode::MQ, 255},     {45, 38, 3, 3, 8, 31, PlaneMode::Raw, 255},
        {45, 38, 3, 1, 8, 31, PlaneMode::Mixed, 30000}, {33, 17, 2, 2, 5, 27, PlaneMode::MQ, 4000},
        {33, 17, 2, 2, 5, 25, PlaneMode::Mixed, 4000},  {20, 31, 1, 4, 64, 29, PlaneMode::Raw, 1000},
        {64, 64, 4, 1, 16, 31, PlaneMode::Mixed, 65535}, {9, 7, 1, 1, 3, 20, PlaneMode::MQ, 60000},
    };
    std::uint64_t seed = 0;
    for (Case const& c : cases) {
        std::vector<std::vector<Band>> const comps = randomImage(c.w, c.h, c.levels, c.bands, ++seed, c.span);
        PlaneCoding coding;
        coding.subblockSize = c.s;
        coding.mode = c.mode;
        coding.lastPlane = c.lastPlane;
        coding.seed = seed;
        std::vector<CodedSubband> const coded = encodePlanes(comps, coding);
        std::vector<std::vector<Band>> const expect = reconstructCoefficients(comps, coding);
        if (c.lastPlane == 31) {
            ASSERT_EQ(expect, comps);
        }
        ASSERT_EQ(decodeAll(coded, imageInfo(c.w, c.h, c.levels, c.bands, c.s)), expect)
            << c.w << " x " << c.h << " S " << c.s << " last plane " << c.lastPlane;
    }
}

TEST(MG3PlaneModel, PlanesRunFromEachBandsTopBitToTheLastPlane)
{
    // One 4 x 3 subband whose bands hold zeros, a single one, 2^30 and values up to 300.
    std::vector<std::vector<Band>> comps(4, std::vector<Band>{Band(4, 3)});
    comps[1][0].at(3, 2) = -1;
    comps[2][0].at(0, 0) = std::int32_t(1) << 30;
    for (std::size_t i = 0; i < 12; ++i)
        comps[3][0].values[i] = std::int32_t(i * 25);
    unsigned const first[4] = {32, 31, 1, 23};
    for (unsigned last : {31u, 24u}) {
        for (PlaneMode mode : {PlaneMode::MQ, PlaneMode::Raw, PlaneMode::Mixed}) {
            PlaneCoding coding;
            coding.mode = mode;
            coding.lastPlane = last;
            std::vector<CodedSubband> const coded = encodePlanes(comps, coding);
            ASSERT_EQ(coded.size(), 1u);
            ASSERT_EQ(coded[0].subblocks.size(), 1u);
            std::vector<CodedPlane> const& planes = coded[0].subblocks[0].planes;
            ASSERT_EQ(planes.size(), 4u * 32);
            bool sawRaw = false, sawMQ = false;
            for (unsigned b = 0; b < 4; ++b)
                for (unsigned p = 0; p < 32; ++p) {
                    CodedPlane const& plane = planes[b * 32 + p];
                    EXPECT_EQ(plane.present, p >= first[b] && p <= last) << "band " << b << " plane " << p;
                    if (plane.present)
                        (plane.raw ? sawRaw : sawMQ) = true;
                }
            EXPECT_EQ(sawRaw, mode != PlaneMode::MQ);
            EXPECT_EQ(sawMQ, mode != PlaneMode::Raw);
        }
    }

    // Truncated values stay within the last plane's step; what lies below it is zero.
    PlaneCoding cut;
    cut.lastPlane = 24;
    std::vector<std::vector<Band>> const rebuilt = reconstructCoefficients(comps, cut);
    for (std::size_t b = 0; b < 4; ++b)
        for (std::size_t i = 0; i < 12; ++i) {
            std::int64_t const v = comps[b][0].values[i], r = rebuilt[b][0].values[i];
            EXPECT_LT(std::abs(v - r), 128) << b << " " << i;
            if (std::abs(v) < 128) {
                EXPECT_EQ(r, 0);
            }
        }
}

TEST(MG3PlaneModel, BadArgumentsAreRefused)
{
    std::vector<std::vector<Band>> comps(2, std::vector<Band>{Band(4, 3)});
    PlaneCoding coding;
    coding.subblockSize = 0;
    EXPECT_THROW(encodePlanes(comps, coding), std::invalid_argument);
    coding.subblockSize = 4;
    for (unsigned last : {0u, 32u}) {
        coding.lastPlane = last;
        EXPECT_THROW(encodePlanes(comps, coding), std::invalid_argument);
        EXPECT_THROW(reconstructCoefficients(comps, coding), std::invalid_argument);
    }
    coding.lastPlane = 31;
    comps[0][0].at(1, 1) = INT32_MIN;
    EXPECT_THROW(encodePlanes(comps, coding), std::invalid_argument);
    comps[0][0].at(1, 1) = 0;
    comps[1][0] = Band(3, 3);
    EXPECT_THROW(encodePlanes(comps, coding), std::invalid_argument);
    EXPECT_THROW(encodePlanes({}, coding), std::invalid_argument);
}

} // namespace MG3PlaneModel_test
