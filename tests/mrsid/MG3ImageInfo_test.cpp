// MG3 image descriptions: the subband table, subblock numbering and rectangles and the support
// projections, checked against an independent python model and by the cases that matter.

#include "PythonScript.h"
#include "SplitMix64.h"

#include "mrsid/MG3Projectors.h"
#include "mrsid/MG3SubblockDecode.h"
#include "mrsid/mg3_imageInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace MG3ImageInfo_test {

using namespace DororoDire;

namespace {

typedef MG3ImageInfo::Rect Rect;

// Builds image 7 with everything the geometry does not depend on held fixed. No check runs here,
// so sizes a header could never carry can be built too and handed to checkGeometry().
MG3ImageInfo makeInfo(unsigned int width, unsigned int height, unsigned char levels, unsigned short subblockSize,
                      unsigned short bands = 1, unsigned char planes = 16)
{
    return MG3ImageInfo(7, width, height, levels, bands, planes, subblockSize, static_cast<MG3DataType>(5), 0, 255,
                        static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
                        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                        MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE,
                        MG3_PLANESET_STYLE_INTERLEAVED);
}

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not take it in this position on a definition.
std::string format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(char const* fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    // Output beyond 511 characters is cut rather than overrunning the buffer. Long subband lines
    // are therefore put together from several calls.
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string rect(Rect const& r) { return format("%d %d %d %d", r.x0, r.y0, r.x1, r.y1); }

// The draws of mg3_geometry_model.py, in its order.
unsigned int drawSize(VellTest::SplitMix64& rng)
{
    // The first draw picks a magnitude and the second a value from 1 up to it, so small images
    // come up as often as huge ones. With the last limit the result reaches 0xFFFFFFFF and still
    // fits, and 0 is never drawn.
    unsigned long long const limits[] = {64, 5000, 1ull << 20, 0xFFFFFFFFull};
    unsigned long long const limit = limits[rng.next() % 4];
    return static_cast<unsigned int>(1 + rng.next() % limit);
}

unsigned int const kSizes[] = {1, 2, 3, 7, 8, 16, 32, 33, 64, 100, 128, 256, 1000, 65535};

// The model's lines for one case, from the library.
void describe(VellTest::SplitMix64& rng, std::vector<std::string>& out)
{
    // Each draw has its own statement because the order is part of the agreement with the model.
    // As arguments of one call they could be evaluated in any order.
    unsigned int const width = drawSize(rng);
    unsigned int const height = drawSize(rng);
    unsigned int levels = static_cast<unsigned int>(rng.next() % 14);
    // Usually 0 to 13 levels; about one case in eight gets 14 to 33 instead, which reaches past
    // the 31 that checkGeometry() accepts.
    if (rng.next() % 8 == 0)
        levels = 14 + static_cast<unsigned int>(rng.next() % 20);
    unsigned int size;
    if (rng.next() % 3 == 0)
        size = static_cast<unsigned int>(rng.next() % 65536);
    else
        size = kSizes[rng.next() % (sizeof kSizes / sizeof kSizes[0])];

    MG3ImageInfo info = makeInfo(width, height, static_cast<unsigned char>(levels), static_cast<unsigned short>(size));
    bool const valid = info.checkGeometry() == LT_STS_Success;
    // Geometry can be refused with one status only; any other failure code is an error in itself.
    EXPECT_TRUE(valid || info.checkGeometry() == LT_STS_MG3_InvalidPacket);
    std::string const total = valid ? std::to_string(info.getTotalSubblocks()) : "-";
    out.push_back(format("case %u %u %u %u maxlev=%u valid=%d subbands=%u total=%s", width, height, levels, size,
                         MG3ImageInfo::calcMaxNLev(width, height), valid ? 1 : 0, info.getNumSubbands(),
                         total.c_str()));
    // The subblock queries run only on accepted geometry. That guarantees at least one subblock in
    // each subband, so n - 1 and the remainder by n below are defined.
    if (valid) {
        for (unsigned int u = 0; u < info.getNumSubbands(); ++u) {
            unsigned char const sb = static_cast<unsigned char>(u);
            unsigned int const rows = info.getSubblockRows(sb);
            unsigned int const cols = info.getSubblockCols(sb);
            std::string line = format("sb %u %u %u %u %u", u, info.getSubbandWidth(sb), info.getSubbandHeight(sb),
                                      rows, cols);
            unsigned long long const n = static_cast<unsigned long long>(rows) * cols;
            EXPECT_EQ(info.getNumSubblocks(sb), n);
            // Checks the first, the last and one scattered subblock. With n = 12 the third is (12
            // * 2654435761 >> 7) % 12 = 4. The total is below 2^32 for valid geometry, so the
            // product fits 64 bits and the index fits 32.
            unsigned long long const picks[] = {0, n - 1, (n * 2654435761ull >> 7) % n};
            for (unsigned long long pick : picks) {
                unsigned int const idx = static_cast<unsigned int>(pick);
                unsigned short row = 0;
                unsigned short col = 0;
                unsigned short bw = 0;
                unsigned short bh = 0;
                Rect support;
                info.getSubblockRowCol(sb, idx, row, col);
                info.getSubblockWidthHeight(sb, idx, bw, bh);
                info.getSubblockSupport(sb, idx, support);
                // Row and column must lead back to the index they came from.
                EXPECT_EQ(info.getSubblockIndex(sb, row, col), idx);
                line += format(" | %u %u %u %u %u %s", idx, row, col, bw, bh, rect(support).c_str());
            }
            out.push_back(line);
        }
    }

    long long const offset = static_cast<long long>(rng.next() % 4);
    // The image size at the offset, rounded up: a width of 1000 at offset 3 gives (999 >> 3) + 1 =
    // 125.
    unsigned long long const vw = ((static_cast<unsigned long long>(width) - 1) >> offset) + 1;
    unsigned long long const vh = ((static_cast<unsigned long long>(height) - 1) >> offset) + 1;
    unsigned long long const x0 = rng.next() % vw;
    // Drawn from what is left to the right of x0, so the rectangle is never empty and stays
    // inside: with vw = 125 and x0 = 100, x1 lies between 100 and 124.
    unsigned long long const x1 = x0 + rng.next() % (vw - x0);
    unsigned long long const y0 = rng.next() % vh;
    unsigned long long const y1 = y0 + rng.next() % (vh - y0);
    // Leaves only after all the draws are made; returning earlier would put the generator out of
    // step with the model for the cases that follow. Below 2^24, even the eightfold enlargement of
    // scale -3 stays under 2^27 and fits an int.
    if (width >= (1u << 24) || height >= (1u << 24))
        return;
    Rect const support(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
    info.setSupport(support);
    info.setScaleOffset(static_cast<signed char>(offset));
    out.push_back(format("support %s offset %lld", rect(support).c_str(), offset));
    // Negative scales enlarge and positive ones reduce. The nesting of these loops fixes the order
    // of the output lines, which are compared with the model's by position.
    for (int s = -3; s <= 5; ++s) {
        for (int add = 0; add <= 1; ++add) {
            for (int virt = 0; virt <= 1; ++virt) {
                Rect r;
                EXPECT_EQ(info.getSupportAtScale(static_cast<signed char>(s), add != 0, virt != 0, r), LT_STS_Success);
                out.push_back(format("scale %d add %d virtual %d -> %s", s, add, virt, rect(r).c_str()));
            }
        }
        for (int relative = 0; relative <= 1; ++relative) {
            // A relative rectangle is measured from the support's corner, so the whole support
            // becomes one that starts at 0, 0.
            Rect const from = relative != 0 ? Rect(0, 0, support.x1 - support.x0, support.y1 - support.y0) : support;
            Rect r;
            EXPECT_EQ(info.projectSupportToScale(static_cast<signed char>(s), from, relative != 0, r), LT_STS_Success);
            out.push_back(format("project %d relative %d -> %s", s, relative, rect(r).c_str()));
        }
    }
}

} // namespace

// Thousands of random sizes, level counts (0 included) and subblock sizes, against the model.
TEST(MG3ImageInfo, AgreesWithThePythonModel)
{
    unsigned long long const seed = 46;
    int const count = 2500;
    int exitStatus = 0;
    // The script gets the same seed and case count as the loop below, so both sides make up the
    // same cases for themselves and only their answers are compared.
    std::vector<std::string> const theirs =
        MrSidTest::runPythonScript("mg3_geometry_model.py", std::to_string(seed) + " " + std::to_string(count),
                                   exitStatus);
    ASSERT_EQ(exitStatus, 0);
    // One generator serves all cases. A single draw too many or too few in describe() would make
    // every later case differ, so the first mismatch reported is the one to look at.
    VellTest::SplitMix64 rng(seed);
    std::vector<std::string> ours;
    for (int i = 0; i < count; ++i)
        describe(rng, ours);
    EXPECT_EQ(ours.size(), theirs.size());
    int shown = 0;
    // Stops at the shorter list, since a difference in length has already been reported, and shows
    // at most ten mismatches.
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()) && shown < 10; ++i) {
        if (ours[i] != theirs[i]) {
            ++shown;
            ADD_FAILURE() << "line " << i << "\n ours:  " << ours[i] << "\n model: " << theirs[i];
        }
    }
}

// Gives each subband as width, height, rows and columns. For 5 x 3 with one level the low-pass
// half is rounded up to 3 x 2 and the high-pass half down to 2 x 1. The low-pass size stands
// twice, at index 0 and 1, which is where the one extra subband comes from.
TEST(MG3ImageInfo, SubbandTables)
{
    struct Case {
        char const* what;
        unsigned int width;
        unsigned int height;
        unsigned char levels;
        unsigned short size;
        std::vector<MG3ImageInfo::Subband> subbands;
    } const cases[] = {
        {"no levels: one subband, the whole image", 70, 40, 0, 32, {{70, 40, 2, 3}}},
        {"5 x 3, one level: odd sizes split high-pass down",
         5,
         3,
         1,
         2,
         {{3, 2, 1, 2}, {3, 2, 1, 2}, {2, 2, 1, 1}, {3, 1, 1, 2}, {2, 1, 1, 1}}},
        {"a 100-wide subband in 32s has 4 columns",
         200,
         64,
         1,
         32,
         {{100, 32, 1, 4}, {100, 32, 1, 4}, {100, 32, 1, 4}, {100, 32, 1, 4}, {100, 32, 1, 4}}},
    };
    for (Case const& c : cases) {
        MG3ImageInfo const info = makeInfo(c.width, c.height, c.levels, c.size);
        // An ASSERT, because the loop below indexes both tables by the expected count.
        ASSERT_EQ(info.getNumSubbands(), c.subbands.size()) << c.what;
        unsigned long long total = 0;
        for (unsigned int u = 0; u < c.subbands.size(); ++u) {
            MG3ImageInfo::Subband const& s = info.getSubband(u);
            EXPECT_EQ(s.width, c.subbands[u].width) << c.what << " subband " << u;
            EXPECT_EQ(s.height, c.subbands[u].height) << c.what << " subband " << u;
            EXPECT_EQ(s.rows, c.subbands[u].rows) << c.what << " subband " << u;
            EXPECT_EQ(s.columns, c.subbands[u].columns) << c.what << " subband " << u;
            total += static_cast<unsigned long long>(s.rows) * s.columns;
        }
        EXPECT_EQ(info.getTotalSubblocks(), total) << c.what;
    }

    // The last column of a 100-wide subband in 32s is 4 wide; the subblock below is cut likewise.
    MG3ImageInfo const info = makeInfo(200, 150, 1, 32);
    unsigned short w = 0;
    unsigned short h = 0;
    // Subblocks are numbered row by row. Subband 1 is 100 x 75 here, so it has 4 columns and 3
    // rows, and row 2, column 3 is 2 * 4 + 3 = 11.
    EXPECT_EQ(info.getSubblockIndex(1, 2, 3), 11u);
    info.getSubblockWidthHeight(1, 11, w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 11); // 75 rows: 32, 32, 11
    Rect r;
    info.getSubblockSupport(1, 11, r);
    EXPECT_EQ(r, Rect(96, 64, 99, 74));
}

// The result is the smallest n for which 4 * 2^n reaches the shorter side. For 64 that is 4, since
// 4 * 16 = 64, and for 65 it is 5. The longer side has no influence: 5 x 1000 and 1000 x 5 both
// give 1.
TEST(MG3ImageInfo, MaxLevels)
{
    struct Case {
        unsigned int width;
        unsigned int height;
        unsigned int levels;
    } const cases[] = {
        {64, 64, 4}, {65, 100, 5}, {4, 4, 0}, {0, 0, 0}, {1, 1, 0}, {5, 1000, 1}, {1000, 5, 1},
        // Above 2^31 a 32-bit power of two would never pass the size.
        {0x80000001u, 0x80000001u, 30}, {0xFFFFFFFFu, 0xFFFFFFFFu, 30}, {0x80000000u, 0xFFFFFFFFu, 29},
    };
    for (auto const& c : cases)
        EXPECT_EQ(MG3ImageInfo::calcMaxNLev(c.width, c.height), c.levels) << c.width << " x " << c.height;
}

// The geometry the header reader refuses, each alone.
TEST(MG3ImageInfo, CheckGeometry)
{
    struct Case {
        char const* what;
        unsigned int width;
        unsigned int height;
        unsigned char levels;
        unsigned short size;
        unsigned short bands;
        unsigned char planes;
        LT_STATUS status;
    } const cases[] = {
        {"an ordinary image", 1000, 700, 5, 64, 3, 20, LT_STS_Success},
        {"32 planes fill the slots", 1000, 700, 5, 64, 3, 32, LT_STS_Success},
        {"32 levels", 0x7FFFFFFFu, 0x7FFFFFFFu, 32, 65535, 1, 8, LT_STS_MG3_InvalidPacket},
        {"31 levels", 0x7FFFFFFFu, 0x7FFFFFFFu, 31, 65535, 1, 8, LT_STS_Success},
        {"2^31 wide", 0x80000000u, 100, 0, 65535, 1, 8, LT_STS_MG3_InvalidPacket},
        {"2^31 high", 100, 0x80000000u, 0, 65535, 1, 8, LT_STS_MG3_InvalidPacket},
        {"0 wide", 0, 700, 0, 64, 1, 8, LT_STS_MG3_InvalidPacket},
        {"0 high", 700, 0, 0, 64, 1, 8, LT_STS_MG3_InvalidPacket},
        {"no bands", 100, 100, 1, 64, 0, 8, LT_STS_MG3_InvalidPacket},
        {"no planes", 100, 100, 1, 64, 1, 0, LT_STS_MG3_InvalidPacket},
        {"33 planes", 100, 100, 1, 64, 1, 33, LT_STS_MG3_InvalidPacket},
        {"subblock size 0", 100, 100, 1, 0, 1, 8, LT_STS_MG3_InvalidPacket},
        {"levels that leave a 0-wide subband", 4, 1000, 3, 64, 1, 8, LT_STS_MG3_InvalidPacket},
        {"the last level still 1 wide", 4, 1000, 2, 64, 1, 8, LT_STS_Success},
        {"65,535 columns", 65535, 10, 0, 1, 1, 8, LT_STS_Success},
        {"65,536 columns", 65536, 10, 0, 1, 1, 8, LT_STS_MG3_InvalidPacket},
        {"65,536 rows", 10, 65536, 0, 1, 1, 8, LT_STS_MG3_InvalidPacket},
        {"2^32 subblocks or more", 65535 * 2, 65535 * 2, 1, 1, 1, 8, LT_STS_MG3_InvalidPacket},
    };
    for (Case const& c : cases) {
        MG3ImageInfo const info = makeInfo(c.width, c.height, c.levels, c.size, c.bands, c.planes);
        EXPECT_EQ(info.checkGeometry(), c.status) << c.what;
    }
}

// Geometry no header would pass still builds and answers without dividing by zero.
TEST(MG3ImageInfo, UnusableGeometryStaysDefined)
{
    // A subblock size of 0 would be the divisor for rows and columns. Such an image has no
    // subblocks at all.
    MG3ImageInfo const noSize = makeInfo(100, 100, 2, 0);
    EXPECT_EQ(noSize.getTotalSubblocks(), 0u);
    // Starting from 9 shows that the call really writes both outputs, even for an index that does
    // not exist.
    unsigned short row = 9;
    unsigned short col = 9;
    noSize.getSubblockRowCol(1, 5, row, col);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);

    MG3ImageInfo const huge = makeInfo(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 64);
    // The last column would be 0xFFFFFFFE, which an int cannot hold, so the default support stops
    // at the largest int instead of turning negative.
    EXPECT_EQ(huge.getSupport(), Rect(0, 0, 0x7FFFFFFF, 0x7FFFFFFF));
    EXPECT_EQ(huge.checkGeometry(), LT_STS_MG3_InvalidPacket);

    MG3ImageInfo const levels = makeInfo(100, 100, 255, 8);
    // 4 * 255 + 1 = 1021 subbands. The deepest come first: 100 is down to a low-pass width of 1
    // after seven halvings, so subband 4 has a high-pass width of 0, while the last subband
    // belongs to the first split and is 50 wide.
    EXPECT_EQ(levels.getNumSubbands(), 1021u);
    EXPECT_EQ(levels.getSubbandWidth(4), 0u);
    EXPECT_EQ(levels.getSubbandWidth(1020), 50u);
}

// Every setter gets a value here that differs from what the changes further down set, so each of
// those must make the comparison fail.
TEST(MG3ImageInfo, CopiesAndComparison)
{
    MG3ImageInfo original = makeInfo(300, 200, 2, 32, 3, 12);
    original.setSupport(Rect(10, 20, 109, 119));
    original.setScaleOffset(1);
    original.setVirtual(true);
    original.setLocked(true);
    original.setKeyIdWidth(2);
    original.setOptimizable(true);
    original.setPlanesetOrder(MG3_PLANESET_ORDER_SUBBAND);
    original.setPlanesetStyle(MG3_PLANESET_STYLE_RASTER_BLOCKS);

    MG3ImageInfo const copy(original);
    EXPECT_TRUE(copy == original);
    EXPECT_EQ(copy.getDomainBits(), 8);
    EXPECT_EQ(copy.getTotalSubblocks(), original.getTotalSubblocks());
    // The copy has its own table.
    EXPECT_NE(&copy.getSubband(0), &original.getSubband(0));
    EXPECT_EQ(copy.getSubbandWidth(8), original.getSubbandWidth(8));

    MG3ImageInfo assigned = makeInfo(5, 5, 0, 8);
    // The target held a table of one subband and must end up with nine, so assignment has to
    // replace the table and not just the plain fields.
    assigned = original;
    EXPECT_TRUE(assigned == original);
    EXPECT_EQ(assigned.getNumSubbands(), 9u);
    EXPECT_EQ(assigned.getSubbandWidth(8), 150u);

    // The lambdas capture nothing and so convert to plain function pointers.
    struct Change {
        char const* what;
        void (*apply)(MG3ImageInfo&);
    } const changes[] = {
        {"support", [](MG3ImageInfo& i) { i.setSupport(Rect(10, 20, 109, 118)); }},
        {"scale offset", [](MG3ImageInfo& i) { i.setScaleOffset(0); }},
        {"virtual", [](MG3ImageInfo& i) { i.setVirtual(false); }},
        {"locked", [](MG3ImageInfo& i) { i.setLocked(false); }},
        {"key id width", [](MG3ImageInfo& i) { i.setKeyIdWidth(4); }},
        {"optimizable", [](MG3ImageInfo& i) { i.setOptimizable(false); }},
        {"order", [](MG3ImageInfo& i) { i.setPlanesetOrder(MG3_PLANESET_ORDER_PIPE); }},
        {"style", [](MG3ImageInfo& i) { i.setPlanesetStyle(MG3_PLANESET_STYLE_DATA_FIRST); }},
    };
    for (Change const& c : changes) {
        // Starts again from the original each time, so that an inequality can only come from the
        // one setter applied.
        MG3ImageInfo changed(original);
        c.apply(changed);
        EXPECT_FALSE(changed == original) << c.what;
    }
    EXPECT_FALSE(makeInfo(300, 200, 2, 32, 3, 12) == makeInfo(300, 200, 2, 64, 3, 12));
    EXPECT_FALSE(makeInfo(300, 200, 2, 32, 3, 12) == makeInfo(300, 201, 2, 32, 3, 12));
}

// The domain follows from the sample type and the range bits from the two limits. Type 8 has 15
// domain bits in 2 bytes but 16 range bits for -32768 to 32767. A range of 3 to 4 takes 3 bits,
// what the value 4 needs, not the single bit its span would.
TEST(MG3ImageInfo, DomainAndRange)
{
    struct Case {
        unsigned int type;
        int rangeMin;
        int rangeMax;
        unsigned int domainBits;
        unsigned int domainBytes;
        unsigned int rangeBits;
    } const cases[] = {
        {5, 0, 255, 8, 1, 8},
        {7, 0, 65535, 16, 2, 16},
        {8, -32768, 32767, 15, 2, 16},
        {6, -128, 127, 7, 1, 8},
        {13, 0, 0, 24, 4, 0},
        {10, -2147483647 - 1, 2147483647, 31, 4, 32},
        {5, 3, 4, 8, 1, 3},
        {0, 0, 1, 0, 0, 1},
    };
    for (auto const& c : cases) {
        MG3ImageInfo const info(0, 10, 10, 0, 1, 8, 8, static_cast<MG3DataType>(c.type), c.rangeMin, c.rangeMax,
                                static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1),
                                MG3_COLORTRANSFORM_IDENTITY, MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0,
                                static_cast<MG3BacType>(1), MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false,
                                MG3_PLANESET_ORDER_PIPE, MG3_PLANESET_STYLE_INTERLEAVED);
        EXPECT_EQ(info.getDomainBits(), c.domainBits) << "type " << c.type;
        EXPECT_EQ(info.getDomainBitsOfPrecision(), c.domainBits) << "type " << c.type;
        EXPECT_EQ(info.getDomainBytes(), c.domainBytes) << "type " << c.type;
        EXPECT_EQ(info.getNumPrecisionBitsOfRange(), c.rangeBits) << "type " << c.type;
    }
}

// Expectations are worked out by hand. A positive scale halves that many times, a negative one
// doubles, and both corners of a rectangle are inclusive.
TEST(MG3ImageInfo, SupportProjections)
{
    MG3ImageInfo info = makeInfo(1000, 800, 5, 64);
    Rect r;
    // Scale 0 returns the rectangle as given, moved by the support's corner when relative.
    info.setSupport(Rect(10, 20, 109, 219));
    EXPECT_EQ(info.projectSupportToScale(0, Rect(3, 4, 50, 60), false, r), LT_STS_Success);
    EXPECT_EQ(r, Rect(3, 4, 50, 60));
    EXPECT_EQ(info.projectSupportToScale(0, Rect(3, 4, 50, 60), true, r), LT_STS_Success);
    // The corner 10, 20 is added to both ends: 3 + 10, 4 + 20, 50 + 10, 60 + 20.
    EXPECT_EQ(r, Rect(13, 24, 60, 80));
    // Halving rounds the first corner down and the size up.
    EXPECT_EQ(info.projectSupportToScale(1, Rect(3, 3, 10, 10), false, r), LT_STS_Success);
    // The corner 3 halves to 1 and the size 8 to 4, so the last column is 1 + 4 - 1 = 4. Halving
    // the end 10 directly would give 5.
    EXPECT_EQ(r, Rect(1, 1, 4, 4));
    // Enlarging stops at the enlarged image's edge.
    EXPECT_EQ(info.projectSupportToScale(-1, Rect(900, 700, 999, 799), false, r), LT_STS_Success);
    EXPECT_EQ(r, Rect(1800, 1400, 1999, 1599));
    EXPECT_EQ(info.projectSupportToScale(-1, Rect(900, 700, 1099, 899), false, r), LT_STS_Success);
    // 200 columns from 900 become 400 from 1800, ending at 2199; the doubled image ends at 1999,
    // so the result is cut there.
    EXPECT_EQ(r, Rect(1800, 1400, 1999, 1599));

    // The virtual support at scale 2 of the support's own image, and of the coded image.
    info.setScaleOffset(1);
    EXPECT_EQ(info.getSupportAtScale(2, true, true, r), LT_STS_Success);
    // Scale 2 is applied to the support as it stands: 10 >> 2 = 2, and 100 columns become 25,
    // ending at 26.
    EXPECT_EQ(r, Rect(2, 5, 26, 54));
    EXPECT_EQ(info.getSupportAtScale(2, false, true, r), LT_STS_Success);
    // Without the flag, scale 2 counts from the coded image. The support is already one level
    // down, so only one halving is left: 10 becomes 5 and 100 columns become 50.
    EXPECT_EQ(r, Rect(5, 10, 54, 109));
    // The coded image with and without the offset.
    EXPECT_EQ(info.getSupportAtScale(2, false, false, r), LT_STS_Success);
    EXPECT_EQ(r, Rect(0, 0, 249, 199));
    EXPECT_EQ(info.getSupportAtScale(2, true, false, r), LT_STS_Success);
    // For the coded image the flag works the other way and adds the offset: scale 2 + 1 = 3 turns
    // 1000 x 800 into 125 x 100.
    EXPECT_EQ(r, Rect(0, 0, 124, 99));

    // Extreme scales saturate instead of overflowing.
    EXPECT_EQ(info.getSupportAtScale(-128, true, false, r), LT_STS_Success);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(info.getSupportAtScale(127, false, false, r), LT_STS_Success);
    // Sizes round up, so however far the image is reduced, one pixel is left rather than an empty
    // rectangle.
    EXPECT_EQ(r, Rect(0, 0, 0, 0));
}

// The subblock decoder's view of a subblock, built from the image info.
TEST(MG3ImageInfo, SubblockImageInfo)
{
    // With the whole image as support every coefficient of every subblock is coded.
    struct Size {
        unsigned int width;
        unsigned int height;
        unsigned char levels;
        unsigned short size;
    } const sizes[] = {{300, 200, 2, 32}, {41, 37, 2, 8}, {5, 3, 1, 2}, {129, 64, 3, 16}, {70, 40, 0, 32}};
    // The sizes include odd ones, an image without levels and subblocks cut at the right and lower
    // edges, so full and partial subblocks are both visited.
    for (Size const& c : sizes) {
        MG3ImageInfo const info = makeInfo(c.width, c.height, c.levels, c.size, 3);
        for (unsigned int u = 0; u < info.getNumSubbands(); ++u) {
            for (unsigned int b = 0; b < info.getNumSubblocks(u); ++b) {
                SubblockImageInfo const sub(info, static_cast<unsigned char>(u), b);
                Rect r;
                info.getSubblockSupport(static_cast<unsigned char>(u), b, r);
                EXPECT_EQ(sub.m_numBands, 3);
                EXPECT_EQ(sub.m_width, r.x1 - r.x0 + 1) << c.width << " x " << c.height << " " << u << "/" << b;
                EXPECT_EQ(sub.m_height, r.y1 - r.y0 + 1) << c.width << " x " << c.height << " " << u << "/" << b;
                EXPECT_EQ(sub.m_codedX0, 0);
                EXPECT_EQ(sub.m_codedY0, 0);
                // The coded range is inclusive and relative to the subblock, so a fully coded one
                // runs from 0 to its width - 1.
                EXPECT_EQ(sub.m_codedX1, sub.m_width - 1) << c.width << " x " << c.height << " " << u << "/" << b;
                EXPECT_EQ(sub.m_codedY1, sub.m_height - 1) << c.width << " x " << c.height << " " << u << "/" << b;
            }
        }
    }

    // A cropped image codes only what reaches its support: in the level-1 LL band (level 2 of 2)
    // of a 300 x 200 image cropped to columns 100..199, coefficients 25..50 of 75.
    MG3ImageInfo cropped = makeInfo(300, 200, 2, 32);
    cropped.setSupport(Rect(100, 0, 199, 199));
    cropped.setVirtual(true);
    SubblockImageInfo const first(cropped, 1, 0);
    // The 75 columns of subband 1 fall into subblocks starting at 0, 32 and 64. Columns 25 to 50
    // are coded, which is 25 to 31 of the first subblock and 0 to 50 - 32 = 18 of the second.
    EXPECT_EQ(first.m_codedX0, 25);
    EXPECT_EQ(first.m_codedX1, 31);
    SubblockImageInfo const second(cropped, 1, 1);
    EXPECT_EQ(second.m_codedX0, 0);
    EXPECT_EQ(second.m_codedX1, 18);
    SubblockImageInfo const last(cropped, 1, 2);
    // The third subblock starts at column 64, past the last coded one. An empty range is expressed
    // as first 1, last 0, so a loop from first to last does nothing.
    EXPECT_EQ(last.m_codedX0, 1);
    EXPECT_EQ(last.m_codedX1, 0);
}

// The bool decides what happens when the projected rectangle leaves the image: true cuts it to
// fit, false refuses the request.
TEST(MG3ImageInfo, ProjectSupportForDecode)
{
    MG3ImageInfo info = makeInfo(1000, 800, 5, 64);
    Rect r;
    // A whole image: the rectangle is projected and clipped to the image.
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(100, 100, 1999, 299), 1, info, true, r), LT_STS_Success);
    // Columns 100 to 1999 are 1900 wide and become 950 from 50, which would end at 999. The image
    // is 500 wide at scale 1, so the end moves to 499. The rows fit and are left alone: 200 become
    // 100, from 50 to 149.
    EXPECT_EQ(r, Rect(50, 50, 499, 149));
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(100, 100, 1999, 299), 1, info, false, r),
              LT_STS_MG3_InvalidRequest);
    // A virtual one: its support bounds the result; the support is kept while it is not virtual.
    info.setSupport(Rect(0, 0, 399, 399));
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(100, 100, 1999, 299), 1, info, true, r), LT_STS_Success);
    EXPECT_EQ(r, Rect(50, 50, 499, 149));
    info.setVirtual(true);
    EXPECT_EQ(MG3Projectors::projectSupportForDecode(Rect(100, 100, 1999, 299), 1, info, true, r), LT_STS_Success);
    // At scale 1 the support 0 to 399 becomes 0 to 199, and this now limits the columns instead of
    // the image's 499. The rows end at 149 either way.
    EXPECT_EQ(r, Rect(50, 50, 199, 149));
}

} // namespace MG3ImageInfo_test
