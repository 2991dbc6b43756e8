// ConvertRgbToPaletted and ConvertGrayToPaletted: keys, spans, ramps, gray tables and the inputs
// and arguments that leave them invalid.
#include "VellFilters/ConvertGrayToPaletted.h"
#include "VellFilters/ConvertRgbToPaletted.h"
#include "VellFilters/MedianCutQuantize.h"

#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <numeric>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

class PaletteConversions : public SessionTest {};

// Answers a colour's red byte: rows show exactly which index each pixel was given.
class RedQuantizer : public QuantizeColorInterface {
public:
    unsigned char quantizeColor(RgbColor colour) const override { return colour.red(); }
};

// Pixels (red, 0, 0, alpha) for the given reds and alphas.
Bytes redPixels(Bytes const& reds, Bytes const& alphas)
{
    Bytes pixels;
    // Both lists are read by the same index, so alphas must be at least as long as reds.
    for (std::size_t i = 0; i < reds.size(); ++i)
        pixels.insert(pixels.end(), {reds[i], 0, 0, alphas[i]});
    return pixels;
}

// Entry i is the gray (i, i, i). The cast wraps from 256 on, so in a palette of 300 entry 256 is
// black again.
std::vector<RgbColor> greys(int n)
{
    std::vector<RgbColor> colours;
    for (int i = 0; i < n; ++i)
        colours.push_back(
            RgbColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)));
    return colours;
}

// Joins two rows into one buffer. The first operand is taken by value, so the caller's row stays
// as it was.
Bytes operator+(Bytes a, Bytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The cast is to a reference, so a model of another type throws std::bad_cast and fails the test.
// The result refers to the filter's own model and must not outlive it.
RgbPaletteModel const& paletteModel(ImageFilter const& filter)
{
    return dynamic_cast<RgbPaletteModel const&>(*filter.dataModel());
}

TEST_F(PaletteConversions, RgbKeysAndSpans)
{
    RedQuantizer const quantizer;
    std::vector<RgbColor> const palette = greys(8);
    Bytes const reds = {1, 2, 3, 4, 5, 6, 7, 2};
    // Pixels 1 and 5 are fully transparent. Pixel 4 has alpha 9 and still gets its colour's index,
    // so only an alpha of exactly 0 brings in the key.
    Bytes const alphas = {255, 0, 255, 255, 9, 0, 255, 255};
    struct Case {
        char const* what;
        std::vector<ImageRows::Span> spans;
        // Tells a source that reports no spans at all from one that reports an empty list. The
        // first converts the full row, as in "no key"; the second converts nothing and fills the
        // row, as in "no spans".
        bool hasSpans;
        int key, replacement;
        Bytes expected;
    };
    // With key 2, pixel 1 gets 2 for its alpha of 0, pixel 5 gets 2 in place of 6, and the opaque
    // pixel 7, whose colour also gives 2, moves to 5. A span is a start and a length: {6, 5} is
    // cut to pixels 6 and 7, and {-3, 5} to pixels 0 and 1.
    std::vector<Case> const cases = {
        {"no key", {}, false, -1, -1, {1, 2, 3, 4, 5, 6, 7, 2}},
        // Alpha 0 gives the key whatever the colour; a pixel quantized to the key gives the replacement.
        {"key 2", {}, false, 2, 5, {1, 2, 3, 4, 5, 2, 7, 5}},
        {"key 7", {}, false, 7, 0, {1, 7, 3, 4, 5, 7, 0, 2}},
        // Outside the spans: 0 before a key is set, the key after; spans are cut to the row.
        {"spans", {{1, 2}, {6, 5}}, true, -1, -1, {0, 2, 3, 0, 0, 0, 7, 2}},
        {"spans and key", {{-3, 5}, {5, 1}}, true, 4, 6, {1, 4, 4, 4, 4, 4, 4, 4}},
        {"no spans", {}, true, -1, -1, Bytes(8, 0)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rows hold the same pixels, so anything carried over from the first row would make
        // the second one differ.
        auto* source = new ImageRows(RgbModel(), Size(8, 2), redPixels(reds, alphas) + redPixels(reds, alphas));
        if (c.hasSpans)
            source->setSpans(c.spans);
        ConvertRgbToPaletted filter(source, palette.data(), 8, &quantizer);
        ASSERT_TRUE(filter.isValid());
        if (c.key >= 0)
            filter.setPaletteKeyColor(c.key, c.replacement);
        EXPECT_EQ(filter.rowsRemaining(), 2);
        EXPECT_EQ(pullImage(filter, 8), c.expected + c.expected);
        EXPECT_EQ(filter.rowsRemaining(), 0);
        // The spans are restarted once for each of the two rows.
        if (c.hasSpans) {
            EXPECT_EQ(source->restarts(), 2);
        }
        if (c.key >= 0) {
            // Setting the key also changes the output model: the key's entry becomes transparent
            // and the replacement's does not.
            EXPECT_TRUE(paletteModel(filter).isTransparent(c.key));
            EXPECT_FALSE(paletteModel(filter).isTransparent(c.replacement));
        }
    }
}

TEST_F(PaletteConversions, RgbWithMedianCut)
{
    // The palette and the map come from the quantizer; gray input reaches it as (v, v, v).
    Bytes const levels = {0, 0, 100, 100, 255, 255, 30, 200};
    // The quantizer and the filter below each get a source of their own over the same pixels,
    // since both read rows.
    MedianCutQuantize quantizer(new ImageRows(RgbModel(), Size(8, 1), redPixels(levels, Bytes(8, 255))), 256);
    std::vector<RgbColor> palette(static_cast<std::size_t>(quantizer.numColors()));
    quantizer.getColors(palette.data());
    // The eight pixels hold five different reds: 0, 30, 100, 200 and 255.
    ASSERT_EQ(palette.size(), 5u);

    ConvertRgbToPaletted rows(new ImageRows(RgbModel(), Size(8, 1), redPixels(levels, Bytes(8, 255))), palette.data(),
                              quantizer.numColors(), &quantizer);
    Bytes const indices = pullImage(rows, 8);
    // The order of the palette is left open, so the colour behind each index is compared and not
    // the index. Red comes back rounded down to a multiple of 8: 100 gives 96 and 255 gives 248.
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(palette[indices[x]], RgbColor(static_cast<std::uint8_t>(levels[x] / 8 * 8), 0, 0));
    EXPECT_EQ(paletteModel(rows).numEntries(), 5);
    // convertColor must agree with the rows: red 100 gets the index that pixel 2 received. The
    // pixel changes its type as well, and the index goes into its first byte.
    ImagePixel pixel(DMA::kPixelRgba);
    std::memcpy(pixel.data(), RgbColor(100, 0, 0).bytes(), 4);
    rows.convertColor(pixel);
    EXPECT_EQ(pixel.pixelType(), DMA::kPixelPaletteIndex);
    EXPECT_EQ(pixel.data()[0], indices[2]);

    RedQuantizer const reds;
    std::vector<RgbColor> const eight = greys(8);
    // The source is gray, but the quantizer takes RGB colours. Level 5 reaches it as (5, 5, 5),
    // whose red byte gives index 5.
    ConvertRgbToPaletted fromGray(new ImageRows(RgbGrayModel(), Size(3, 1), Bytes{5, 0, 7}), eight.data(), 8, &reds);
    ASSERT_TRUE(fromGray.isValid());
    EXPECT_EQ(pullImage(fromGray, 3), (Bytes{5, 0, 7}));
    ImagePixel gray(DMA::kPixelGray);
    gray.data()[0] = 6;
    fromGray.convertColor(gray);
    EXPECT_EQ(gray.pixelType(), DMA::kPixelPaletteIndex);
    EXPECT_EQ(gray.data()[0], 6);
}

TEST_F(PaletteConversions, UnusableArguments)
{
    RedQuantizer const quantizer;
    std::vector<RgbColor> const palette = greys(300);
    struct Case {
        char const* what;
        RgbColor const* palette;
        int count;
        QuantizeColorInterface const* quantizer;
        // A count above 256 is cut to 256, and a count of 1 still gives a model of two entries.
        // Counts below 1 give no valid filter.
        int entries;
    };
    // entries: the output model's count, 0 for an invalid filter.
    std::vector<Case> const cases = {
        {"count 300", palette.data(), 300, &quantizer, 256}, {"count 1", palette.data(), 1, &quantizer, 2},
        {"count 0", palette.data(), 0, &quantizer, 0},       {"count -4", palette.data(), -4, &quantizer, 0},
        {"no palette", nullptr, 8, &quantizer, 0},           {"no quantizer", palette.data(), 8, nullptr, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        {
            // The filter stands in a block of its own so that its destruction comes before the
            // test of the counter. The input must be destroyed exactly once, by valid and invalid
            // filters alike, as an RGB input is taken over even when the other arguments are
            // refused.
            ConvertRgbToPaletted filter(new ImageRows(RgbModel(), Size(2, 1), Bytes(8, 9), &destroyed), c.palette,
                                        c.count, c.quantizer);
            ASSERT_EQ(filter.isValid(), c.entries > 0);
            if (c.entries > 0) {
                EXPECT_EQ(paletteModel(filter).numEntries(), c.entries);
                // All bytes of the input are 9, so red is 9 and alpha is not 0; the index is
                // whatever the quantizer answers.
                EXPECT_EQ(pullImage(filter, 2), (Bytes{9, 9}));
            } else {
                // On an invalid filter size() throws, while getNextRow and setPaletteKeyColor
                // below return without an exception.
                EXPECT_VELL_THROW(filter.size(), ImageFilterException, "Init has not been called",
                                  ImageFilterException::kInitNotCalled);
                DataBuffer row(8);
                filter.getNextRow(row);
                filter.setPaletteKeyColor(1, 2);
            }
        }
        EXPECT_EQ(destroyed, 1);
    }

    // Keys outside the indices are ignored.
    std::vector<RgbColor> const eight = greys(8);
    ConvertRgbToPaletted keyed(new ImageRows(RgbModel(), Size(2, 1), redPixels({3, 4}, {0, 255})), eight.data(), 8,
                               &quantizer);
    keyed.setPaletteKeyColor(256, 1);
    // Here the key itself is a good index and only the replacement is out of range, yet the whole
    // call is ignored. Had either key been taken, the first pixel, with alpha 0, would show it
    // instead of 3.
    keyed.setPaletteKeyColor(1, -1);
    EXPECT_EQ(pullImage(keyed, 2), (Bytes{3, 4}));
}

TEST_F(PaletteConversions, InputsWithoutConversion)
{
    // A plain 32-bit model converts to neither RGB nor gray: the input stays the caller's.
    RedQuantizer const quantizer;
    std::vector<RgbColor> const palette = greys(4);
    RgbColor first(0, 0, 0), second(255, 255, 255);
    int destroyed = 0;
    // The same source is offered to two filters in turn and deleted by hand at the end. That works
    // only because neither takes it over; a filter that did would destroy it when the block
    // closes.
    auto* source =
        new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32), Size(2, 1), Bytes(8, 1), &destroyed);
    {
        ConvertRgbToPaletted rgb(source, palette.data(), 4, &quantizer);
        EXPECT_FALSE(rgb.isValid());
        ConvertGrayToPaletted gray(source, 0, 255, first, second, 4);
        EXPECT_FALSE(gray.isValid());
        DataBuffer row(8);
        rgb.getNextRow(row);
        gray.getNextRow(row);
    }
    // Read after the block has ended, when both filters are gone and the source must still be
    // alive.
    EXPECT_EQ(destroyed, 0);
    // Each invalid filter was asked for a row, and neither passed the request on to the source.
    EXPECT_EQ(source->pulled(), 0);
    delete source;
}

// The index rows of levels 0..255 through a gray filter.
Bytes grayTable(ConvertGrayToPaletted& filter) { return pullImage(filter, 256); }

// Pixel x has level x, so byte v of the filtered row is the index that level v maps to. One row
// thus shows the filter's whole table.
ImageRows* allLevels()
{
    Bytes levels(256);
    std::iota(levels.begin(), levels.end(), 0);
    return new ImageRows(RgbGrayModel(), Size(256, 1), levels);
}

TEST_F(PaletteConversions, GrayTables)
{
    RgbColor first(0, 0, 0), second(255, 255, 255);
    struct Case {
        char const* what;
        int low, high, count;
        int key, replacement;
        // Levels and the indices they map to.
        std::vector<std::pair<int, int>> expected;
    };
    // A level v from low to high gives (v - low) * count / (high - low + 1), rounded and held to
    // the last index. With 16 entries level 9 gives 0.5625, so 1, level 40 gives 2.5, so 2, and
    // level 255 gives 15.94, which rounds to 16 and is held at 15. For 50 to 99 with 5 entries,
    // level 56 gives 6 * 5 / 50 = 0.6, so 1. Levels below low give 0 and levels above high the
    // last index.
    std::vector<Case> const cases = {
        {"identity", 0, 255, 256, -1, -1, {{0, 0}, {1, 1}, {127, 127}, {254, 254}, {255, 255}}},
        // 8 * 16 / 256 = 0.5 rounds to even.
        {"sixteen", 0, 255, 16, -1, -1, {{7, 0}, {8, 0}, {9, 1}, {24, 2}, {40, 2}, {255, 15}}},
        {"two", 0, 255, 2, -1, -1, {{0, 0}, {63, 0}, {64, 0}, {65, 1}, {255, 1}}},
        {"levels",
         50,
         99,
         5,
         -1,
         -1,
         {{0, 0}, {49, 0}, {50, 0}, {54, 0}, {55, 0}, {56, 1}, {99, 4}, {100, 4}, {255, 4}}},
        {"low above high", 200, 100, 7, -1, -1, {{0, 0}, {150, 0}, {199, 0}, {200, 6}, {255, 6}}},
        {"one entry", 0, 255, 1, -1, -1, {{0, 0}, {255, 0}}},
        // Below low: the key; in range with the key's index: the replacement; above high kept.
        {"key", 10, 200, 8, 7, 3, {{0, 7}, {9, 7}, {10, 0}, {199, 3}, {200, 3}, {201, 7}, {255, 7}}},
        {"key 0", 10, 200, 8, 0, 1, {{0, 0}, {9, 0}, {10, 1}, {20, 1}, {30, 1}, {60, 2}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Low may lie above high. With 200 and 100 the levels up to 199 give 0, and those from 200
        // on give the last index, 6.
        ConvertGrayToPaletted filter(allLevels(), static_cast<unsigned char>(c.low), static_cast<unsigned char>(c.high),
                                     first, second, c.count);
        ASSERT_TRUE(filter.isValid());
        if (c.key >= 0)
            filter.setKeyColor(c.key, c.replacement);
        Bytes const table = grayTable(filter);
        for (auto const& [level, index] : c.expected)
            EXPECT_EQ(table[level], index) << "level " << level;
    }

    // A second key works on the table the first one left: the first key's levels are not restored.
    ConvertGrayToPaletted twice(allLevels(), 10, 200, first, second, 8);
    // Levels 0 to 9 now hold 7. Levels 199 and 200, which had 7 by the ramp, hold 3, and those
    // above 200 keep 7.
    twice.setKeyColor(7, 3);
    // Levels 0 to 9 change to 3. In the range each 3 becomes 5, including the ones the first key
    // had put there, so level 199 has gone from 7 to 3 to 5.
    twice.setKeyColor(3, 5);
    Bytes const table = grayTable(twice);
    EXPECT_EQ(table[0], 3);
    EXPECT_EQ(table[199], 5);
    EXPECT_EQ(table[255], 7);
    // A single pixel goes through the same changed table as the rows, so level 199 gives 5 here
    // too.
    ImagePixel pixel(DMA::kPixelGray);
    pixel.data()[0] = 199;
    twice.convertColor(pixel);
    EXPECT_EQ(pixel.pixelType(), DMA::kPixelPaletteIndex);
    EXPECT_EQ(pixel.data()[0], 5);
}

TEST_F(PaletteConversions, GrayRamps)
{
    struct Case {
        char const* what;
        RgbColor first, second;
        int count;
        std::vector<RgbColor> palette;
    };
    // In "per channel" the red of entry 1 is 10 - round((10 - 250 + 1) / 5) = 10 + 48 = 58, and
    // the green of entry 3 is 200 - round(3 * 201 / 5) = 200 - 121 = 79. Equal ends can still
    // step, by the + 1: the blue of entry 3 is 100 - round(0.6) = 99. The second colour's alpha is
    // not among the expected values. A count of 1 yields a model of two entries, the first colour
    // and then gray 128.
    std::vector<Case> const cases = {
        // Entry i is second - round(i (second - first + 1) / n); the last entry is first, alpha and all.
        {"white to black",
         RgbColor(0, 0, 0, 17),
         RgbColor(255, 255, 255, 3),
         4,
         {RgbColor(255, 255, 255), RgbColor(191, 191, 191), RgbColor(127, 127, 127), RgbColor(0, 0, 0, 17)}},
        {"per channel",
         RgbColor(250, 0, 100),
         RgbColor(10, 200, 100),
         5,
         {RgbColor(10, 200, 100), RgbColor(58, 160, 100), RgbColor(106, 120, 100), RgbColor(153, 79, 99),
          RgbColor(250, 0, 100)}},
        // Half steps round to even: 2 * 3 / 4 = 1.5 gives 2.
        {"even rounding",
         RgbColor(8, 8, 8),
         RgbColor(10, 10, 10),
         4,
         {RgbColor(10, 10, 10), RgbColor(9, 9, 9), RgbColor(8, 8, 8), RgbColor(8, 8, 8)}},
        // Toward a first colour of 0 the ramp can step to -1: it stays at 0.
        {"stays at 0",
         RgbColor(0, 0, 0),
         RgbColor(0, 0, 0),
         5,
         {RgbColor(0, 0, 0), RgbColor(0, 0, 0), RgbColor(0, 0, 0), RgbColor(0, 0, 0), RgbColor(0, 0, 0)}},
        {"one entry", RgbColor(1, 2, 3, 4), RgbColor(9, 9, 9), 1, {RgbColor(1, 2, 3, 4), RgbColor(128, 128, 128)}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is const, so the filter is given local copies of its two colours.
        RgbColor first = c.first, second = c.second;
        ConvertGrayToPaletted filter(allLevels(), 0, 255, first, second, c.count);
        RgbPaletteModel const& model = paletteModel(filter);
        ASSERT_EQ(model.numEntries(), static_cast<int>(c.palette.size()));
        std::vector<RgbColor> entries(c.palette.size());
        model.getEntries(0, model.numEntries(), entries.data());
        EXPECT_EQ(entries, c.palette);
    }

    RgbColor first(0, 0, 0), second(255, 255, 255);
    // A count above 256 is cut to 256, the number of indices a byte can hold.
    ConvertGrayToPaletted many(allLevels(), 0, 255, first, second, 300);
    EXPECT_EQ(paletteModel(many).numEntries(), 256);
    int destroyed = 0;
    {
        // A count of 0 makes the filter invalid, but the gray input is taken over all the same and
        // destroyed with it.
        ConvertGrayToPaletted none(new ImageRows(RgbGrayModel(), Size(1, 1), Bytes{1}, &destroyed), 0, 255, first,
                                   second, 0);
        EXPECT_FALSE(none.isValid());
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(PaletteConversions, GraySpans)
{
    RgbColor first(0, 0, 0), second(255, 255, 255);
    struct Case {
        // Spans are pairs of start and length: {1, 3} and {2, 3} together cover pixels 1 to 4 and
        // share 2 and 3, while {7, 9} runs past the row and covers pixel 7 alone. Mapping a shared
        // pixel twice would show, since its index 2 read as a level gives 0.
        std::vector<ImageRows::Span> spans;
        int key;
        Bytes expected;
    };
    // Levels 0, 32, ... 224 over 8 entries give 0..7; overlapping spans map their levels once.
    std::vector<Case> const cases = {
        {{{2, 3}}, -1, {0, 0, 2, 3, 4, 0, 0, 0}},
        {{{1, 3}, {2, 3}, {7, 9}}, 6, {6, 1, 2, 3, 4, 6, 6, 7}},
        {{}, 5, Bytes(8, 5)},
    };
    for (Case const& c : cases) {
        auto* source = new ImageRows(RgbGrayModel(), Size(8, 1), Bytes{0, 32, 64, 96, 128, 160, 192, 224});
        source->setSpans(c.spans);
        ConvertGrayToPaletted filter(source, 0, 255, first, second, 8);
        // Without a key the pixels outside the spans are 0, and with one they take the key. In the
        // second case pixel 6 is outside, so its 6 is the key and not its own level's index.
        if (c.key >= 0)
            filter.setKeyColor(c.key, 0);
        EXPECT_EQ(pullImage(filter, 8), c.expected);
        // One row is pulled, and the spans are restarted once for it, even when the list is empty.
        EXPECT_EQ(source->restarts(), 1);
    }
}

} // namespace
