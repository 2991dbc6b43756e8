// The pipe order of MG3 subblocks: a bijection with an exact inverse, the documented examples,
// and agreement with an independent python transcription of the rule.

#include "PythonScript.h"
#include "SplitMix64.h"

#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_ordering.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace MG3Ordering_test {

using namespace DororoDire;

namespace {

// Braced lists fill this as size, levels, height, width, so {32, 2, 200, 300} is 200 rows by 300
// columns. OrderingPipe::create takes height first too, but MG3ImageInfo and the text of
// describe() put the width first.
struct Geometry {
    unsigned short size;
    unsigned char levels;
    unsigned int height;
    unsigned int width;
};

// Subband sizes as the image description derives them; null when a subband is empty.
std::unique_ptr<MG3ImageInfo> imageInfo(Geometry const& g)
{
    // Only the geometry varies between calls; every other argument is a constant.
    auto info = std::make_unique<MG3ImageInfo>(
        0, g.width, g.height, g.levels, 1, 8, g.size, static_cast<MG3DataType>(5), 0, 255,
        static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
        MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE, MG3_PLANESET_STYLE_INTERLEAVED);
    // The std::move is needed: the conditional yields a new unique_ptr, so a plain `info` would
    // ask for a copy, which does not compile.
    return info->checkGeometry() == LT_STS_Success ? std::move(info) : nullptr;
}

std::string describe(Geometry const& g)
{
    // The longest text, with every field at its maximum, is 45 characters and fits.
    char text[96];
    std::snprintf(text, sizeof text, "S %u L %u %u x %u (w x h)", g.size, g.levels, g.width, g.height);
    return text;
}

// Every subblock has one position below the count, and the inverse gives it back, walked in
// order and at random.
void checkBijection(Geometry const& g, VellTest::SplitMix64& rng)
{
    // An ASSERT here leaves only this function. A caller that loops has to ask HasFatalFailure()
    // to stop.
    std::unique_ptr<MG3ImageInfo> const info = imageInfo(g);
    ASSERT_NE(info, nullptr) << describe(g);
    std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(g.size, g.levels, g.height, g.width));
    ASSERT_NE(ordering, nullptr) << describe(g);
    unsigned int const count = ordering->getNumSubblocks();
    // Two separate counts have to agree before anything else: the pipe's own and the one from the
    // image description. `seen` is sized by this number.
    ASSERT_EQ(count, info->getTotalSubblocks()) << describe(g);
    EXPECT_FALSE(ordering->wasRenumbered()) << describe(g);

    std::vector<bool> seen(count, false);
    for (unsigned int u = 0; u < info->getNumSubbands(); ++u) {
        for (unsigned int r = 0; r < info->getSubblockRows(u); ++r) {
            for (unsigned int c = 0; c < info->getSubblockCols(u); ++c) {
                unsigned int const p = ordering->get_ordering(static_cast<unsigned char>(u),
                                                              static_cast<unsigned short>(r),
                                                              static_cast<unsigned short>(c));
                // The range check comes before the lookup, since indexing `seen` past its end is
                // undefined.
                ASSERT_LT(p, count) << describe(g) << " subband " << u << " row " << r << " column " << c;
                ASSERT_FALSE(seen[p]) << describe(g) << " position " << p << " twice";
                seen[p] = true;
            }
        }
    }

    // Getting p back from its own inverse for every p below the count also shows that no position
    // is left unused. The three outputs are reset each time, so a value left from the previous
    // position cannot pass.
    for (unsigned int p = 0; p < count; ++p) {
        unsigned char u = 0;
        unsigned short r = 0;
        unsigned short c = 0;
        ASSERT_TRUE(ordering->invert_ordering(p, u, r, c)) << describe(g) << " position " << p;
        ASSERT_EQ(ordering->get_ordering(u, r, c), p) << describe(g);
    }
    // Jumping about would expose an inverse that gives right answers only when positions are asked
    // in sequence. These draws advance the caller's generator, so changing their number changes
    // the geometries a caller draws afterwards.
    for (int k = 0; k < 20; ++k) {
        unsigned int const p = static_cast<unsigned int>(rng.next() % count);
        unsigned char u = 0;
        unsigned short r = 0;
        unsigned short c = 0;
        ASSERT_TRUE(ordering->invert_ordering(p, u, r, c));
        ASSERT_EQ(ordering->get_ordering(u, r, c), p) << describe(g) << " at random";
    }
    unsigned char u = 0;
    unsigned short r = 0;
    unsigned short c = 0;
    // The count itself is the first position without a subblock.
    EXPECT_FALSE(ordering->invert_ordering(count, u, r, c));
}

// Both the order and the number of entries matter: a draw is reduced modulo 15 and used as an
// index, so 19 picks entry 4, size 5. An edit here alone would make the cases differ from the
// script's.
unsigned short const kModelSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 32, 33, 64, 100, 128};

// The case drawn by mg3_ordering_model.py, in its order.
Geometry drawModelCase(VellTest::SplitMix64& rng)
{
    Geometry g{};
    // The level count, 0 to 8, is drawn once and kept when a case is rejected; size, height and
    // width are drawn again. Each draw is its own statement, which fixes their order.
    g.levels = static_cast<unsigned char>(rng.next() % 9);
    for (;;) {
        g.size = kModelSizes[rng.next() % (sizeof kModelSizes / sizeof kModelSizes[0])];
        g.height = static_cast<unsigned int>(1 + rng.next() % 600);
        g.width = static_cast<unsigned int>(1 + rng.next() % 600);
        std::unique_ptr<MG3ImageInfo> const info = imageInfo(g);
        // The rejection rule is part of the sequence: accepting one case more or less shifts every
        // later draw.
        if (info && info->getTotalSubblocks() <= 6000)
            return g;
    }
}

// One step of 64-bit FNV-1a for each byte of v, lowest byte first: 0x0102 goes in as 02, 01, 00,
// 00. The product wraps as unsigned arithmetic does.
unsigned long long fnv(unsigned long long h, unsigned int v)
{
    for (int k = 0; k < 4; ++k) {
        h ^= (v >> (8 * k)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    return h;
}

} // namespace

TEST(MG3Ordering, DocumentedExamples)
{
    // 110 is five subbands of 50 x 75 with 2 x 3 subblocks each, 30, plus four of 100 x 150 with 4
    // x 5 each, 80.
    struct Case {
        Geometry g;
        unsigned int count;
    } const cases[] = {
        {{32, 1, 64, 64}, 5},
        {{32, 2, 200, 300}, 110},
        {{8, 2, 37, 41}, 56},
    };
    VellTest::SplitMix64 rng(1);
    for (Case const& c : cases) {
        std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(c.g.size, c.g.levels, c.g.height, c.g.width));
        ASSERT_NE(ordering, nullptr);
        EXPECT_EQ(ordering->getNumSubblocks(), c.count) << describe(c.g);
        checkBijection(c.g, rng);
    }
    // One level of 64 x 64 in 32s: subband 0, LL, HL, LH, HH.
    std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(32, 1, 64, 64));
    // Each of the five subbands is 32 x 32, a single subblock, so position and subband number
    // coincide.
    for (unsigned char u = 0; u < 5; ++u)
        EXPECT_EQ(ordering->get_ordering(u, 0, 0), u);
}

// The last subblock row of a subband whose height is not a multiple of the subblock size comes
// after every complete row of every subband, subband by subband.
TEST(MG3Ordering, PartialRowsLast)
{
    Geometry const g{32, 2, 200, 300}; // level 2 LL 100 rows: 3 complete rows and one of 4
    std::unique_ptr<MG3ImageInfo> const info = imageInfo(g);
    std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(g.size, g.levels, g.height, g.width));
    // The division drops the partial row: 100 / 32 gives 3. Here the complete rows hold 5 * 3 + 4
    // * 15 = 75 subblocks, so the largest position found should be 74.
    unsigned int lastComplete = 0;
    for (unsigned int u = 0; u < info->getNumSubbands(); ++u)
        for (unsigned int r = 0; r < info->getSubbandHeight(u) / g.size; ++r)
            for (unsigned int c = 0; c < info->getSubblockCols(u); ++c)
                lastComplete = std::max(lastComplete, ordering->get_ordering(static_cast<unsigned char>(u),
                                                                             static_cast<unsigned short>(r),
                                                                             static_cast<unsigned short>(c)));
    unsigned int next = lastComplete + 1;
    for (unsigned int u = 0; u < info->getNumSubbands(); ++u) {
        // Without this skip, the last complete row of an evenly divided subband would be taken for
        // a partial one.
        if (info->getSubbandHeight(u) % g.size == 0)
            continue;
        unsigned short const row = static_cast<unsigned short>(info->getSubblockRows(u) - 1);
        for (unsigned int c = 0; c < info->getSubblockCols(u); ++c)
            EXPECT_EQ(ordering->get_ordering(static_cast<unsigned char>(u), row, static_cast<unsigned short>(c)),
                      next++)
                << "subband " << u;
    }
    // The partial rows add 5 * 3 + 4 * 5 = 35 to the 75 before them and end exactly at 110.
    EXPECT_EQ(next, ordering->getNumSubblocks());
}

// Thousands of random sizes, level counts 0-8 and subblock sizes (odd ones included).
TEST(MG3Ordering, BijectionWithExactInverse)
{
    VellTest::SplitMix64 rng(148);
    unsigned short const sizes[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 31, 32, 33, 64, 127};
    int checked = 0;
    while (checked < 2500) {
        Geometry g{};
        g.levels = static_cast<unsigned char>(rng.next() % 9);
        g.size = sizes[rng.next() % (sizeof sizes / sizeof sizes[0])];
        // A power of two from 1 to 2048 bounds both sides, so tiny images come up as often as
        // large ones.
        unsigned int const scale = 1u << (rng.next() % 12);
        g.height = static_cast<unsigned int>(1 + rng.next() % scale);
        g.width = static_cast<unsigned int>(1 + rng.next() % scale);
        std::unique_ptr<MG3ImageInfo> const info = imageInfo(g);
        // Rejected draws are not counted, so 2500 geometries are really checked. The cap bounds
        // the work of each.
        if (!info || info->getTotalSubblocks() > 3000)
            continue;
        checkBijection(g, rng);
        if (HasFatalFailure())
            return;
        ++checked;
    }
}

// Both sides draw the same cases from the same seed and reduce each order to one line of text,
// compared line by line.
TEST(MG3Ordering, AgreesWithThePythonTranscription)
{
    unsigned long long const seed = 1148;
    int const count = 300;
    int exitStatus = 0;
    std::vector<std::string> const theirs = MrSidTest::runPythonScript(
        "mg3_ordering_model.py", std::to_string(seed) + " " + std::to_string(count), exitStatus);
    ASSERT_EQ(exitStatus, 0);
    // Fatal, because the loop below indexes `theirs` up to count - 1.
    ASSERT_EQ(theirs.size(), static_cast<std::size_t>(count));
    VellTest::SplitMix64 rng(seed);
    for (int k = 0; k < count; ++k) {
        Geometry const g = drawModelCase(rng);
        std::unique_ptr<MG3ImageInfo> const info = imageInfo(g);
        std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(g.size, g.levels, g.height, g.width));
        ASSERT_NE(ordering, nullptr) << describe(g);
        unsigned long long hash = 0xCBF29CE484222325ull;
        std::vector<bool> seen(ordering->getNumSubblocks(), false);
        bool bijective = true;
        // The hash depends on the visiting order: subband, then row, then column.
        for (unsigned int u = 0; u < info->getNumSubbands(); ++u) {
            for (unsigned int r = 0; r < info->getSubblockRows(u); ++r) {
                for (unsigned int c = 0; c < info->getSubblockCols(u); ++c) {
                    unsigned int const p = ordering->get_ordering(static_cast<unsigned char>(u),
                                                                  static_cast<unsigned short>(r),
                                                                  static_cast<unsigned short>(c));
                    hash = fnv(hash, p);
                    // A bad position only clears the flag, so the hash still covers every subblock
                    // and the line can be compared. The range test has to come first to protect
                    // the lookup.
                    if (p >= seen.size() || seen[p])
                        bijective = false;
                    else
                        seen[p] = true;
                }
            }
        }
        char line[160];
        // The text has to match the script's character for character, including the hash's 16
        // zero-padded digits.
        std::snprintf(line, sizeof line, "case %u %u %u %u n=%u bijective=%d hash=%016llx", g.size, g.levels, g.height,
                      g.width, ordering->getNumSubblocks(), bijective ? 1 : 0, hash);
        EXPECT_EQ(line, theirs[static_cast<std::size_t>(k)]);
    }
}

TEST(MG3Ordering, GeometryWithoutAnOrder)
{
    // Width 4 halves to 2, then 1, and a third level leaves a high band 0 wide. In the last case
    // each subband has 65,535 x 65,535 subblocks, which still fits 32 bits, but the sum over the
    // subbands does not.
    struct Case {
        char const* what;
        Geometry g;
    } const cases[] = {
        {"subblock size 0", {0, 1, 64, 64}},
        {"no pixels", {32, 0, 0, 64}},
        {"a level 0 wide", {32, 3, 64, 4}},
        {"a level 0 high", {32, 3, 4, 64}},
        {"65,536 subblock columns", {1, 0, 1, 65536}},
        {"2^32 subblocks", {1, 1, 131070, 131070}},
    };
    for (Case const& c : cases)
        EXPECT_EQ(OrderingPipe::create(c.g.size, c.g.levels, c.g.height, c.g.width), nullptr) << c.what;
    // Positions at or past the count and subblocks outside the image have no answer.
    std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(32, 1, 64, 64));
    // A refused subblock is answered with the count, 5, one past the last valid position, so
    // callers have to compare the result with the count.
    EXPECT_EQ(ordering->get_ordering(5, 0, 0), 5u);
    EXPECT_EQ(ordering->get_ordering(1, 1, 0), 5u);
    EXPECT_EQ(ordering->get_ordering(1, 0, 1), 5u);
}

} // namespace MG3Ordering_test
