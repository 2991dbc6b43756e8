// The coefficient source and its strip cache under the pipe: images coded in memory by the test
// encoder's models decode to their samples at every level, every subblock is fetched once per
// subblock row, and failures (interrupts, plane store, geometry, colour) come back as statuses.

#include "MG3CodedImage.h"
#include "TestSupport.h"

#include "mrsid/MG3DecodeBase.h"
#include "mrsid/mg3_ordering.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace MG3DecodeBase_test {

using namespace DororoDire;
using namespace MrSidTest;
using Rect = LTIGeomRect<int, true>;

namespace {

void expectDecodesToModel(CodedImage const& img, unsigned level, Rect const& rect, int stripHeight,
                          std::string const& what)
{
    MG3PlaneStore const store(*img.info);
    CodedPlaneClient client(store, img.planeset);
    DecodeBase source(*img.info, client, nullptr);
    std::vector<int> out;
    ASSERT_EQ(0u, decodeRegion(source, *img.info, level, rect, stripHeight, out)) << what;
    std::vector<Band> const expect = expectedAtLevel(img, level);
    std::size_t i = 0;
    for (int y = rect.y0; y <= rect.y1; ++y)
        for (int x = rect.x0; x <= rect.x1; ++x)
            for (unsigned b = 0; b < img.options.bands; ++b, ++i)
                ASSERT_EQ(expect[b].at(static_cast<unsigned>(x), static_cast<unsigned>(y)), out[i])
                    << what << ": level " << level << " band " << b << " at (" << x << ", " << y << ")";
}

// The distinct subblocks the source printed while `run` ran, in order, and how often each.
std::vector<std::pair<int, int>> listedSubblocks(std::function<void()> const& run,
                                                 std::map<std::pair<int, int>, int>& counts)
{
    testing::internal::CaptureStdout();
    g_listAccessedSubblocks = true;
    run();
    g_listAccessedSubblocks = false;
    std::istringstream in(testing::internal::GetCapturedStdout());
    std::vector<std::pair<int, int>> order;
    std::string line;
    while (std::getline(in, line)) {
        int s = -1;
        int b = -1;
        EXPECT_EQ(2, std::sscanf(line.c_str(), "s:%d b:%d", &s, &b)) << line;
        if (counts[{s, b}]++ == 0)
            order.emplace_back(s, b);
    }
    return order;
}

} // namespace

// Gray, RGB through YIQ and four bands through YIQK; 0 to 3 levels; subblocks of 8 to 64;
// arithmetic, raw and mixed planes; every level of each decodes to the model's low band (the
// samples themselves at level 0).
TEST(MG3DecodeBase, ImagesDecodeToTheModelAtEveryLevel)
{
    struct Case {
        unsigned width, height, levels, bands, size, transform;
        PlaneMode mode;
        int rangeMin, rangeMax;
        unsigned type;
    } const cases[] = {
        {37, 29, 2, 1, 8, 1, PlaneMode::MQ, 0, 255, 5},
        {64, 48, 3, 3, 16, 10, PlaneMode::MQ, 0, 255, 5},
        {33, 40, 3, 4, 32, 13, PlaneMode::Mixed, 0, 255, 5},
        {50, 21, 1, 1, 64, 1, PlaneMode::Raw, 0, 65535, 7},
        {19, 23, 0, 1, 8, 1, PlaneMode::MQ, -32768, 32767, 8},
        {45, 45, 2, 3, 8, 1, PlaneMode::Mixed, -128, 127, 6},
    };
    std::uint64_t seed = 3;
    for (Case const& c : cases) {
        CodedImageOptions o;
        o.width = c.width;
        o.height = c.height;
        o.levels = c.levels;
        o.bands = c.bands;
        o.subblockSize = c.size;
        o.colorTransform = c.transform;
        o.mode = c.mode;
        o.rangeMin = c.rangeMin;
        o.rangeMax = c.rangeMax;
        o.dataType = c.type;
        o.seed = seed++;
        CodedImage const img = makeCodedImage(o);
        for (unsigned level = 0; level <= c.levels; ++level) {
            int const w = sizeAtLevel(c.width, level);
            int const h = sizeAtLevel(c.height, level);
            if (w <= 2 || h <= 2)
                continue;
            expectDecodesToModel(img, level, Rect(0, 0, w - 1, h - 1), 7, "case " + std::to_string(seed));
            expectDecodesToModel(img, level, Rect(w / 3, h / 4, w - 2, h - 1), 16, "case " + std::to_string(seed));
            if (HasFatalFailure())
                return;
        }
        if (c.levels == 0)
            continue;
        // Level 0 is the samples themselves (clamping changes nothing there).
        std::vector<Band> const full = expectedAtLevel(img, 0);
        for (unsigned b = 0; b < c.bands; ++b)
            ASSERT_EQ(img.samples[b], full[b].values);
    }
}

// Truncated planes decode to what the kept planes rebuild.
TEST(MG3DecodeBase, TruncatedPlanesDecodeToTheirReconstruction)
{
    CodedImageOptions o;
    o.width = 41;
    o.height = 35;
    o.levels = 2;
    o.lastPlane = 27;
    o.rangeMin = -32768;
    o.rangeMax = 32767;
    o.dataType = 8;
    CodedImage img = makeCodedImage(o);
    PlaneCoding coding;
    coding.subblockSize = o.subblockSize;
    coding.lastPlane = o.lastPlane;
    img.subbands = reconstructCoefficients(img.coded, coding);
    expectDecodesToModel(img, 0, Rect(0, 0, 40, 34), 9, "truncated");
    expectDecodesToModel(img, 1, Rect(2, 3, 20, 17), 64, "truncated");
}

// With the listing on, a full decode names every subblock of the subbands it reads exactly once
// (each subblock row is decoded once), and reading other columns rebuilds the row.
TEST(MG3DecodeBase, EachSubblockIsDecodedOncePerSubblockRow)
{
    CodedImageOptions o;
    o.width = 150;
    o.height = 97;
    o.levels = 3;
    o.bands = 3;
    o.colorTransform = 10;
    o.subblockSize = 8;
    CodedImage const img = makeCodedImage(o);
    MG3PlaneStore const store(*img.info);
    CodedPlaneClient client(store, img.planeset);
    std::map<std::pair<int, int>, int> counts;
    DecodeBase source(*img.info, client, nullptr);
    listedSubblocks(
        [&] {
            std::vector<int> out;
            ASSERT_EQ(0u, decodeRegion(source, *img.info, 0, Rect(0, 0, 149, 96), 5, out));
        },
        counts);
    std::size_t total = 0;
    for (unsigned u = 0; u < img.info->getNumSubbands(); ++u)
        total += img.info->getNumSubblocks(static_cast<unsigned char>(u));
    EXPECT_EQ(total, counts.size());
    for (auto const& [key, n] : counts)
        EXPECT_EQ(1, n) << "subband " << key.first << " subblock " << key.second;
    for (auto const& [key, n] : client.fetches)
        EXPECT_EQ(1, n) << "subband " << key.first << " subblock " << key.second;

    // Rows of one subblock row reuse the buffer; other columns decode it again.
    source.invalidateStripCache();
    counts.clear();
    listedSubblocks(
        [&] {
            int* rows[3];
            for (unsigned row = 0; row < 8; ++row)
                ASSERT_EQ(0u, source.get_line(rows, 3, 1, 12, row, 0, 20));
            ASSERT_EQ(0u, source.get_line(rows, 3, 1, 12, 3, 0, 12));
        },
        counts);
    EXPECT_EQ(3u + 2u, [&] {
        unsigned n = 0;
        for (auto const& kv : counts)
            n += static_cast<unsigned>(kv.second);
        return n;
    }()) << "three subblocks for columns 0..20, then two for 0..12";
}

// An interrupt answered between subblocks stops the decode with its status; a plane store
// failure passes up unchanged.
TEST(MG3DecodeBase, InterruptsAndPlaneStoreFailuresStopTheDecode)
{
    CodedImageOptions o;
    o.width = 60;
    o.height = 50;
    o.levels = 2;
    o.subblockSize = 8;
    CodedImage const img = makeCodedImage(o);
    MG3PlaneStore const store(*img.info);

    struct Stop : LTIInterruptDelegate {
        int calls = 0;
        LT_STATUS checkInterrupt() override { return ++calls == 7 ? 4242 : 0; }
    } stop;
    CodedPlaneClient client(store, img.planeset);
    DecodeBase interrupted(*img.info, client, &stop);
    std::vector<int> out;
    EXPECT_EQ(4242u, decodeRegion(interrupted, *img.info, 0, Rect(0, 0, 59, 49), 8, out));
    EXPECT_EQ(7, stop.calls);

    CodedPlaneClient failing(store, img.planeset);
    failing.failSubband = 6;
    failing.failSubblock = 0;
    failing.failStatus = 2001;
    DecodeBase broken(*img.info, failing, nullptr);
    EXPECT_EQ(2001u, decodeRegion(broken, *img.info, 0, Rect(0, 0, 59, 49), 8, out));
}

TEST(MG3DecodeBase, LineRequestsOutsideTheSubbandAndUnusableColourTransforms)
{
    CodedImageOptions o;
    o.width = 30;
    o.height = 20;
    o.levels = 1;
    o.bands = 3;
    o.colorTransform = 10;
    CodedImage const img = makeCodedImage(o);
    MG3PlaneStore const store(*img.info);
    CodedPlaneClient client(store, img.planeset);
    DecodeBase source(*img.info, client, nullptr);
    int* rows[3] = {nullptr, nullptr, nullptr};
    // One past the last subband: success, nothing set.
    EXPECT_EQ(0u, source.get_line(rows, 3, 1, 5, 0, 0, 0));
    EXPECT_EQ(nullptr, rows[0]);
    EXPECT_EQ(2009u, source.get_line(rows, 3, 1, 2, 0, 0, 15));  // HL is 15 wide
    EXPECT_EQ(2009u, source.get_line(rows, 3, 1, 3, 10, 0, 3)); // LH is 10 high
    EXPECT_EQ(2009u, source.get_line(rows, 3, 1, 1, 0, 5, 4));
    EXPECT_EQ(0u, source.get_line(rows, 3, 1, 4, 9, 0, 14));
    EXPECT_NE(nullptr, rows[2]);

    // Transforms the cache cannot undo, combinations the colour spaces refuse and too few bands.
    struct Case {
        unsigned transform, space, space2, bands;
    } const cases[] = {{254, 10, 8, 3}, {0, 10, 8, 3}, {5, 10, 8, 3}, {10, 10, 9, 3}, {10, 10, 8, 2}, {13, 11, 9, 3}};
    for (Case const& c : cases) {
        MG3ImageInfo const bad(0, 30, 20, 1, static_cast<unsigned short>(c.bands), 32, 16, static_cast<MG3DataType>(5),
                               0, 255, static_cast<MG3ColorSpace>(c.space), static_cast<MG3ColorSpace>(c.space2),
                               static_cast<MG3ColorTransform>(c.transform), MG3_WAVELET_TYPE_DEFAULT,
                               MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                               MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE,
                               MG3_PLANESET_STYLE_DATA_FIRST);
        MG3PlaneStore const badStore(bad);
        CodedPlaneClient badClient(badStore, img.planeset);
        DecodeBase badSource(bad, badClient, nullptr);
        int* r[3];
        EXPECT_EQ(2005u, badSource.get_line(r, static_cast<int>(c.bands), 1, 0, 0, 0, 0)) << c.transform;
    }
}

// Rectangles that end inside a subblock decode it into scratch and copy only the overlap.
TEST(MG3DecodeBase, RectanglesInsideSubblocksCopyOnlyTheOverlap)
{
    CodedImageOptions o;
    o.width = 70;
    o.height = 44;
    o.levels = 1;
    o.subblockSize = 16;
    CodedImage const img = makeCodedImage(o);
    MG3PlaneStore const store(*img.info);
    CodedPlaneClient client(store, img.planeset);
    DecodeBase source(*img.info, client, nullptr);
    Band const& hl = img.coded[0][2]; // 35 x 22
    for (Rect const r : {Rect(3, 5, 20, 9), Rect(0, 0, 34, 21), Rect(17, 17, 17, 17), Rect(15, 0, 16, 21)}) {
        int const w = r.x1 - r.x0 + 1;
        int const h = r.y1 - r.y0 + 1;
        std::vector<int> out(static_cast<std::size_t>(w) * h + 1, 0x5A5A);
        int* rows[1] = {out.data()};
        ASSERT_EQ(0u, source.input_coef(rows, 2, r));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(hl.at(static_cast<unsigned>(r.x0 + x), static_cast<unsigned>(r.y0 + y)),
                          out[static_cast<std::size_t>(y) * w + x]);
        EXPECT_EQ(0x5A5A, out.back()) << "written past the rectangle";
    }
}

// A full decode from the top, listed, against the pipe order of the file's subblocks: within each
// level (subband 0 going with the coarsest) complete subblock rows are first touched in
// non-decreasing position. Across levels the synthesis needs a coarser subblock row before some
// finer rows that the pipe order (the order in which an encoder completes them) puts ahead of it.
TEST(MG3DecodeBase, FirstTouchesFollowThePipeOrderWithinEachLevel)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        unsigned width, height, levels, size;
    } const cases[] = {{300, 200, 2, 32}, {300, 200, 3, 8}, {41, 37, 2, 8}, {257, 129, 4, 16}, {64, 64, 1, 32}};
    for (Case const& c : cases) {
        CodedImageOptions o;
        o.width = c.width;
        o.height = c.height;
        o.levels = c.levels;
        o.subblockSize = c.size;
        CodedImage const img = makeCodedImage(o);
        MG3PlaneStore const store(*img.info);
        CodedPlaneClient client(store, img.planeset);
        DecodeBase source(*img.info, client, nullptr);
        std::map<std::pair<int, int>, int> counts;
        auto const order = listedSubblocks(
            [&] {
                std::vector<int> out;
                ASSERT_EQ(0u, decodeRegion(source, *img.info, 0, Rect(0, 0, static_cast<int>(c.width) - 1,
                                                                      static_cast<int>(c.height) - 1),
                                           64, out));
            },
            counts);
        std::unique_ptr<OrderingPipe> pipeOrder(OrderingPipe::create(static_cast<unsigned short>(c.size),
                                                                     static_cast<unsigned char>(c.levels), c.height,
                                                                     c.width));
        ASSERT_TRUE(pipeOrder);
        std::map<int, unsigned> lastPerLevel;
        for (auto const& [s, b] : order) {
            unsigned char const u = static_cast<unsigned char>(s);
            unsigned short row = 0;
            unsigned short column = 0;
            img.info->getSubblockRowCol(u, static_cast<unsigned int>(b), row, column);
            if ((row + 1u) * c.size > img.info->getSubbandHeight(u))
                continue; // partial rows come after every complete one
            int const level = s == 0 ? 1 : (s + 3) >> 2;
            unsigned const position = pipeOrder->get_ordering(u, row, column);
            auto const seen = lastPerLevel.find(level);
            if (seen != lastPerLevel.end()) {
                EXPECT_LE(seen->second, position) << c.width << " x " << c.height << " S " << c.size
                                                  << ": subband " << s << " row " << row << " column " << column;
            }
            lastPerLevel[level] = position;
        }
    }
}

} // namespace MG3DecodeBase_test
