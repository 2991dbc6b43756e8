// MedianCutQuantize and OctreeQuantize: palettes and maps of small images whose splits and
// reductions are known, limits of maxColors, inputs without pixels and inputs they cannot read.
#include "VellFilters/MedianCutQuantize.h"
#include "VellFilters/OctreeQuantize.h"

#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <random>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

class Quantizers : public SessionTest {};

struct ColourRun {
    RgbColor colour;
    int count;
};

// One row holding each colour `count` times, in order.
ImageRows* rowOf(std::vector<ColourRun> const& runs, int* destroyed = nullptr)
{
    Bytes pixels;
    for (ColourRun const& run : runs)
        for (int i = 0; i < run.count; ++i)
            pixels.insert(pixels.end(), run.colour.bytes(), run.colour.bytes() + 4);
    int const width = static_cast<int>(pixels.size() / 4);
    return new ImageRows(RgbModel(), Size(width, 1), pixels, destroyed);
}

// `n` distinct colours, a fixed pseudo-random choice.
std::vector<ColourRun> manyColours(int n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<ColourRun> runs;
    std::vector<std::uint32_t> seen;
    while (static_cast<int>(runs.size()) < n) {
        std::uint32_t const word = rng() & 0xffffffu;
        if (std::find(seen.begin(), seen.end(), word) != seen.end())
            continue;
        seen.push_back(word);
        runs.push_back({RgbColor::fromWord(word | 0xff000000u), 1 + static_cast<int>(rng() % 5)});
    }
    return runs;
}

template <class Quantizer>
std::vector<RgbColor> paletteOf(Quantizer const& quantizer)
{
    std::vector<RgbColor> palette(static_cast<std::size_t>(quantizer.numColors()));
    quantizer.getColors(palette.data());
    return palette;
}

RgbColor grey(int v)
{
    return RgbColor(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v));
}

// An image, maxColors, the palette the image must give and colours with the indices they must
// map to.
struct QuantizerCase {
    char const* what;
    std::vector<ColourRun> image;
    int maxColors;
    std::vector<RgbColor> palette;
    std::vector<std::pair<RgbColor, int>> mapped;
};

template <class Quantizer>
void checkCases(std::vector<QuantizerCase> const& cases)
{
    for (QuantizerCase const& c : cases) {
        SCOPED_TRACE(c.what);
        Quantizer quantizer(rowOf(c.image), c.maxColors);
        EXPECT_EQ(paletteOf(quantizer), c.palette);
        for (auto const& [colour, index] : c.mapped)
            EXPECT_EQ(quantizer.quantizeColor(colour), index) << int(colour.red()) << "," << int(colour.green());
        // Every colour of the image maps to an entry.
        for (ColourRun const& run : c.image)
            EXPECT_LT(quantizer.quantizeColor(run.colour), c.palette.size());
    }
}

TEST_F(Quantizers, MedianCutSplits)
{
    RgbColor const white(255, 255, 255);
    checkCases<MedianCutQuantize>({
        // One box: the count-weighted mean of the fields times 8 (5 * 24 + 8 + 16) / 8 = 18.
        {"maxColors 1",
         {{RgbColor(0, 0, 0), 1}, {RgbColor(8, 0, 0), 1}, {RgbColor(16, 0, 0), 1}, {RgbColor(24, 0, 0), 5}},
         1,
         {RgbColor(18, 0, 0)},
         {{RgbColor(7, 7, 7), 0}, {RgbColor(31, 0, 7), 0}}},
        {"maxColors 0", {{RgbColor(0, 0, 0), 1}, {RgbColor(8, 8, 8), 3}}, 0, {grey(6)}, {}},
        {"maxColors -3", {{RgbColor(0, 0, 0), 1}, {RgbColor(8, 8, 8), 3}}, -3, {grey(6)}, {}},
        // Half of 8 is reached only with the fourth colour, so the lower half takes three.
        {"median walk",
         {{RgbColor(0, 0, 0), 1}, {RgbColor(8, 0, 0), 1}, {RgbColor(16, 0, 0), 1}, {RgbColor(24, 0, 0), 5}},
         2,
         {RgbColor(8, 0, 0), RgbColor(24, 0, 0)},
         {{RgbColor(23, 0, 0), 0}, {RgbColor(24, 0, 0), 1}}},
        // Red and green are equally wide: red is split, so the red-first order puts A alone.
        {"tie goes to red",
         {{RgbColor(0, 16, 0), 1}, {RgbColor(16, 0, 0), 1}, {RgbColor(8, 8, 0), 1}},
         2,
         {RgbColor(0, 16, 0), RgbColor(12, 4, 0)},
         {{RgbColor(16, 0, 0), 1}, {RgbColor(8, 8, 0), 1}}},
        // Green wider than red: green order B, C, A puts B alone.
        {"green split",
         {{RgbColor(0, 24, 0), 1}, {RgbColor(16, 0, 0), 1}, {RgbColor(8, 8, 0), 1}},
         2,
         {RgbColor(16, 0, 0), RgbColor(4, 16, 0)},
         {{RgbColor(0, 24, 0), 1}}},
        // Blue sorts by blue, then red, then green: (0, 8, 0) comes before (8, 0, 0).
        {"blue order",
         {{RgbColor(8, 0, 0), 1}, {RgbColor(0, 8, 0), 1}, {RgbColor(0, 0, 32), 1}},
         2,
         {RgbColor(0, 8, 0), RgbColor(4, 0, 16)},
         {{RgbColor(8, 0, 0), 1}, {RgbColor(0, 8, 0), 0}}},
        // Both halves have level 1: the earlier box is split first, its upper half appended.
        {"levels in list order",
         {{grey(0), 1}, {grey(8), 1}, {grey(16), 1}, {grey(24), 1}},
         3,
         {grey(0), grey(20), grey(8)},
         {{grey(16), 1}, {grey(8), 2}}},
        // Fewer colours than boxes: one box a colour, and no box of one colour is split.
        {"one box a colour",
         {{RgbColor(200, 10, 10), 2}, {RgbColor(10, 200, 10), 1}, {RgbColor(10, 10, 200), 4}},
         256,
         {RgbColor(8, 8, 200), RgbColor(8, 200, 8), RgbColor(200, 8, 8)},
         {{RgbColor(207, 15, 15), 2}, {RgbColor(15, 207, 15), 1}, {RgbColor(10, 10, 200), 0}}},
        // The top cell stands for white.
        {"top cell is white",
         {{white, 3}, {RgbColor(250, 249, 248), 1}, {RgbColor(0, 0, 0), 1}},
         2,
         {RgbColor(0, 0, 0), white},
         {{RgbColor(248, 248, 248), 1}}},
        // A colour the image does not hold maps to 0.
        {"absent colour",
         {{RgbColor(100, 0, 0), 1}, {RgbColor(0, 100, 0), 1}},
         2,
         {RgbColor(0, 96, 0), RgbColor(96, 0, 0)},
         {{RgbColor(100, 0, 0), 1}, {RgbColor(0, 0, 100), 0}, {white, 0}}},
    });
}

TEST_F(Quantizers, MedianCutCountsAndModalColour)
{
    // Three boxes: cells mapped to 1 and 2 count, those mapped to 0 or absent do not.
    MedianCutQuantize three(rowOf({{RgbColor(200, 10, 10), 2}, {RgbColor(10, 200, 10), 1}, {RgbColor(10, 10, 200), 4}}),
                            256);
    EXPECT_EQ(three.getColorCount(), 2);
    EXPECT_EQ(three.getModalColor(), RgbColor(200, 8, 8, 255));

    // The first of two cells mapped to the highest index wins.
    MedianCutQuantize pair(rowOf({{grey(0), 1}, {grey(16), 1}, {grey(24), 1}}), 2);
    ASSERT_EQ(paletteOf(pair), (std::vector<RgbColor>{grey(0), grey(20)}));
    EXPECT_EQ(pair.getColorCount(), 2);
    EXPECT_EQ(pair.getModalColor(), grey(16));

    // A table of zeros names cell 0.
    MedianCutQuantize one(rowOf({{grey(100), 1}}), 256);
    EXPECT_EQ(one.getColorCount(), 0);
    EXPECT_EQ(one.getModalColor(), RgbColor(0, 0, 0, 255));
}

TEST_F(Quantizers, MaxColorsLimits)
{
    std::vector<ColourRun> const image = manyColours(400, 5);
    // Above 256 the median cut keeps to 256 boxes, and every index stays within them.
    for (int maxColors : {256, 300, 100000}) {
        SCOPED_TRACE(maxColors);
        MedianCutQuantize quantizer(rowOf(image), maxColors);
        EXPECT_EQ(quantizer.numColors(), 256);
    }

    // The octree takes 2, 0, negative and 300 as 256.
    OctreeQuantize reference(rowOf(image), 256);
    EXPECT_LE(reference.numColors(), 256);
    EXPECT_GT(reference.numColors(), 100);
    for (int maxColors : {2, 0, -1, 300}) {
        SCOPED_TRACE(maxColors);
        OctreeQuantize octree(rowOf(image), maxColors);
        EXPECT_EQ(paletteOf(octree), paletteOf(reference));
    }
    for (int maxColors : {3, 4, 17}) {
        SCOPED_TRACE(maxColors);
        OctreeQuantize octree(rowOf(image), maxColors);
        EXPECT_GE(octree.numColors(), 1);
        EXPECT_LE(octree.numColors(), maxColors);
        for (ColourRun const& run : image)
            EXPECT_LT(octree.quantizeColor(run.colour), octree.numColors());
    }
}

// Red, green and blue bits interleaved from the top bit down: the octree's order of leaves.
std::uint32_t treeOrder(RgbColor c)
{
    std::uint32_t key = 0;
    for (int bit = 7; bit >= 0; --bit)
        key = key << 3 | ((c.red() >> bit) & 1u) << 2 | ((c.green() >> bit) & 1u) << 1 | ((c.blue() >> bit) & 1u);
    return key;
}

TEST_F(Quantizers, OctreeKeepsFewColoursExactly)
{
    std::vector<ColourRun> const image = manyColours(256, 11);
    OctreeQuantize octree(rowOf(image), 256);
    std::vector<RgbColor> expected;
    for (ColourRun const& run : image)
        expected.push_back(RgbColor(run.colour.red(), run.colour.green(), run.colour.blue(), 0));
    std::sort(expected.begin(), expected.end(), [](RgbColor a, RgbColor b) { return treeOrder(a) < treeOrder(b); });
    EXPECT_EQ(paletteOf(octree), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(octree.quantizeColor(expected[i]), static_cast<int>(i));
    // A path that leaves the tree gives 255; alpha never matters.
    std::uint32_t word = 0;
    while (std::any_of(image.begin(), image.end(),
                       [&](ColourRun const& r) { return (r.colour.word() & 0xffffffu) == word; }))
        ++word;
    EXPECT_EQ(octree.quantizeColor(RgbColor::fromWord(word)), 255);
    EXPECT_EQ(octree.quantizeColor(RgbColor(expected[5].red(), expected[5].green(), expected[5].blue(), 77)), 5);
}

TEST_F(Quantizers, OctreeReductions)
{
    RgbColor const black(0, 0, 0);
    checkCases<OctreeQuantize>({
        // The pair of 2 pixels is merged, though the pair of 6 heads the list.
        {"fewest pixels",
         {{RgbColor(64, 0, 0), 1},
          {RgbColor(64, 0, 1), 1},
          {black, 3},
          {RgbColor(0, 0, 1), 3},
          {RgbColor(255, 255, 255), 1}},
         4,
         {RgbColor(0, 0, 0, 0), RgbColor(0, 0, 1, 0), RgbColor(64, 0, 0, 0), RgbColor(255, 255, 255, 0)},
         {{RgbColor(64, 0, 1), 2}, {RgbColor(0, 0, 1), 1}}},
        // Equal counts: the pair added last is merged; its mean truncates (1 / 2 is 0).
        {"latest of equals",
         {{black, 1},
          {RgbColor(0, 0, 1), 1},
          {RgbColor(64, 0, 0), 1},
          {RgbColor(64, 0, 1), 1},
          {RgbColor(255, 255, 255), 1}},
         4,
         {RgbColor(0, 0, 0, 0), RgbColor(0, 0, 1, 0), RgbColor(64, 0, 0, 0), RgbColor(255, 255, 255, 0)},
         {{RgbColor(64, 0, 1), 2}}},
        // Colours parted at the root: the root itself is reduced and the leaf level becomes 1,
        // so one entry serves every colour, later pixels included.
        {"root reduced",
         {{black, 1},
          {RgbColor(128, 0, 0), 1},
          {RgbColor(0, 128, 0), 1},
          {RgbColor(0, 0, 128), 1},
          {RgbColor(255, 255, 255), 4}},
         3,
         {RgbColor(143, 143, 143, 0)},
         {{RgbColor(7, 200, 9), 0}}},
    });
}

TEST_F(Quantizers, InputsWithoutPixels)
{
    struct Case {
        char const* what;
        ImageRows* (*make)(int*);
    };
    std::vector<Case> const cases = {
        {"no rows", [](int* d) { return new ImageRows(RgbModel(), Size(5, 0), Bytes{}, d); }},
        {"no columns", [](int* d) { return new ImageRows(RgbModel(), Size(0, 3), Bytes{}, d); }},
        // Gray rows are 8 bits a pixel: deleted unread.
        {"gray", [](int* d) { return new ImageRows(RgbGrayModel(), Size(4, 2), Bytes(8, 200), d); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        ImageRows* source = c.make(&destroyed);
        MedianCutQuantize median(source, 5);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(paletteOf(median), std::vector<RgbColor>(5, RgbColor(0, 0, 0, 255)));
        EXPECT_EQ(median.quantizeColor(grey(200)), 0);
        EXPECT_EQ(median.getColorCount(), 0);

        OctreeQuantize octree(c.make(&destroyed), 5);
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(octree.numColors(), 0);
        EXPECT_EQ(octree.quantizeColor(grey(200)), 255);
    }
    MedianCutQuantize none(nullptr, 3);
    EXPECT_EQ(none.numColors(), 3);
    OctreeQuantize noOctree(nullptr, 3);
    EXPECT_EQ(noOctree.numColors(), 0);
}

TEST_F(Quantizers, AlphaIgnoredAndInputDeleted)
{
    Bytes pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            RgbColor const c(static_cast<std::uint8_t>(64 * y), static_cast<std::uint8_t>(64 * x), 0,
                             static_cast<std::uint8_t>(x * 80));
            pixels.insert(pixels.end(), c.bytes(), c.bytes() + 4);
        }
    int destroyed = 0;
    auto* source = new ImageRows(RgbModel(), Size(4, 3), pixels, &destroyed);
    source->setPadding(0xee);
    MedianCutQuantize median(source, 256);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(median.numColors(), 12);
    auto* again = new ImageRows(RgbModel(), Size(4, 3), pixels, &destroyed);
    OctreeQuantize octree(again, 256);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(octree.numColors(), 12);
    for (int i = 0; i < 12; ++i) {
        RgbColor const c(pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], 255);
        EXPECT_EQ(paletteOf(octree)[octree.quantizeColor(c)], RgbColor(c.red(), c.green(), c.blue(), 0));
        EXPECT_EQ(paletteOf(median)[median.quantizeColor(c)], RgbColor(c.red(), c.green(), c.blue(), 255));
    }
}

} // namespace
