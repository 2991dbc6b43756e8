// Counting sample values (whole sources and pass-through), progress and cancel, and equalisation.
#include "InternalFilters/CountDataFilter.h"
#include "InternalFilters/CountDataUsage.h"
#include "InternalFilters/Equalize.h"

#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <numeric>

using namespace Vell;
using namespace InternalFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

// Checks how sample values are counted and how a histogram becomes an equalising table. The
// CountDataUsage functions read a whole source in one call, while CountDataFilter counts rows as
// they pass through it. Their counts feed Equalize, so counting has to finish before the equaliser
// is built. Several tests give the source a `destroyed` counter to see who owns it: a successful
// call or filter takes the source over, a refused one leaves it to the test, which then deletes
// it.
class Histograms : public SessionTest {};

using Counts = std::vector<unsigned int>;

// Records each report and answers true until its `stopAt`-th call (1-based; 0 never stops).
class Progress : public ProgressCallbackInterface {
public:
    explicit Progress(int stopAt = 0) : mStopAt(stopAt) {}
    bool reportProgress(int done, int total) override
    {
        // Recorded before the comparison, so the call that answers false is listed too: with
        // stopAt 3 the calls return true, true, false and three entries remain.
        calls.emplace_back(done, total);
        return mStopAt == 0 || static_cast<int>(calls.size()) < mStopAt;
    }
    std::vector<std::pair<int, int>> calls;

private:
    int mStopAt;
};

Counts countsOf(std::vector<std::pair<int, unsigned>> const& entries)
{
    // Values not listed stay 0, so comparing whole tables also shows that no other bin was
    // touched. A value listed twice keeps its last count.
    Counts counts(256, 0);
    for (auto const& [value, count] : entries)
        counts[static_cast<std::size_t>(value)] = count;
    return counts;
}

TEST_F(Histograms, Data8UsageCountsSpans)
{
    struct Case {
        char const* what;
        // Pairs of start and length, which may reach past the row. In the last case {-3, 4} covers
        // -3 to 0 and leaves pixel 0, {9, 50} leaves pixel 9 and {20, 2} leaves nothing: 2 pixels
        // on 3 rows make 6.
        std::vector<ImageRows::Span> spans;
        bool hasSpans;
        int total;
        Counts counts;
    };
    // Rows 0, 1, 2, ..., 9 repeated on three rows.
    std::vector<Case> const cases = {
        {"whole rows", {}, false, 30, countsOf({{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}})},
        {"two spans", {{1, 2}, {7, 1}}, true, 9, countsOf({{1, 3}, {2, 3}, {7, 3}})},
        {"spans cut to the row", {{-3, 4}, {9, 50}, {20, 2}}, true, 6, countsOf({{0, 3}, {9, 3}})},
    };
    Bytes row(10);
    std::iota(row.begin(), row.end(), 0);
    Bytes image;
    for (int y = 0; y < 3; ++y)
        image.insert(image.end(), row.begin(), row.end());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        auto* source = new ImageRows(RgbGrayModel(), Size(10, 3), image, &destroyed);
        if (c.hasSpans)
            source->setSpans(c.spans);
        // Neither the 99s nor the -1 below may survive: data8Usage replaces the counts and the
        // total instead of adding to them.
        Counts counts(256, 99);
        int total = -1;
        CountDataUsage::data8Usage(source, counts.data(), total, nullptr);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(counts, c.counts);
    }

    // All 7: thirty of them.
    Counts counts(256, 5);
    int total = 0;
    CountDataUsage::data8Usage(new ImageRows(RgbGrayModel(), Size(10, 3), Bytes(30, 7)), counts.data(), total, nullptr);
    EXPECT_EQ(total, 30);
    EXPECT_EQ(counts, countsOf({{7, 30}}));

    // Not 8 bits: counts cleared, total untouched, the input still the caller's.
    int destroyed = 0;
    auto* rgb = new ImageRows(RgbModel(), Size(2, 1), Bytes(8, 1), &destroyed);
    total = 123;
    CountDataUsage::data8Usage(rgb, counts.data(), total, nullptr);
    EXPECT_EQ(total, 123);
    EXPECT_EQ(counts, Counts(256, 0));
    EXPECT_EQ(destroyed, 0);
    delete rgb;
}

TEST_F(Histograms, ProgressAndCancel)
{
    struct Case {
        int rows;
        int stopAt;
        std::vector<std::pair<int, int>> firstCalls;
        std::size_t calls;
        int counted;
    };
    // The expected reports fit a step of rows / 100 in whole numbers, but at least 1: 1050 rows
    // give a step of 10 and 105 reports, while 50 rows, where the division gives 0, report after
    // each row.
    std::vector<Case> const cases = {
        {150, 0, {{1, 150}, {2, 150}, {3, 150}}, 150, 150},
        {100, 0, {{1, 100}, {2, 100}}, 100, 100},
        {1000, 0, {{10, 1000}, {20, 1000}, {30, 1000}}, 100, 1000},
        {1050, 0, {{10, 1050}, {20, 1050}}, 105, 1050},
        // A false answer ends the counting; the rows read so far stay counted.
        {1000, 1, {{10, 1000}}, 1, 10},
        {50, 3, {{1, 50}, {2, 50}, {3, 50}}, 3, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.rows);
        int destroyed = 0;
        Progress progress(c.stopAt);
        Counts counts(256);
        int total = 0;
        // Rows of one pixel, all of value 4, make counts[4] equal to the number of rows read.
        CountDataUsage::data8Usage(new ImageRows(RgbGrayModel(), Size(1, c.rows),
                                                 Bytes(static_cast<std::size_t>(c.rows), 4), &destroyed),
                                   counts.data(), total, &progress);
        // The source is deleted after a cancelled count as well as after a full one.
        EXPECT_EQ(destroyed, 1);
        ASSERT_EQ(progress.calls.size(), c.calls);
        for (std::size_t i = 0; i < c.firstCalls.size(); ++i)
            EXPECT_EQ(progress.calls[i], c.firstCalls[i]);
        EXPECT_EQ(static_cast<int>(counts[4]), c.counted);
        EXPECT_EQ(total, c.counted);
    }
}

TEST_F(Histograms, RgbaChannelUsage)
{
    std::vector<RgbColor> const pixels = {RgbColor(255, 255, 255), RgbColor(0, 0, 0), RgbColor(0, 0, 0, 0),
                                          RgbColor(255, 0, 0, 3)};
    Bytes row;
    for (RgbColor const& c : pixels)
        row.insert(row.end(), c.bytes(), c.bytes() + 4);
    struct Case {
        bool skip;
        int total;
        Counts red, gray;
    };
    // Without skipping, the white and the red pixel put 2 in red bin 255 and the two blacks 2 in
    // bin 0. In gray the red pixel lands at level 77, and its alpha of 3 does not keep it out.
    std::vector<Case> const cases = {
        {false, 4, countsOf({{255, 2}, {0, 2}}), countsOf({{255, 1}, {0, 2}, {77, 1}})},
        // Opaque black is the key; black with alpha 0 is still counted.
        {true, 3, countsOf({{255, 2}, {0, 1}}), countsOf({{255, 1}, {0, 1}, {77, 1}})},
    };
    for (Case const& c : cases) {
        Counts red(256, 9), green(256, 9), blue(256, 9), gray(256, 9);
        int total = -1;
        CountDataUsage::rgbaChannelUsage(new ImageRows(RgbModel(), Size(4, 1), row), red.data(), green.data(),
                                         blue.data(), gray.data(), c.skip, RgbColor(0, 0, 0, 255), total, nullptr);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(red, c.red);
        EXPECT_EQ(gray, c.gray);
        EXPECT_EQ(green[255], 1u);
    }

    // A palette is counted by its colours.
    RgbColor const two[2] = {RgbColor(10, 20, 30), RgbColor(40, 50, 60)};
    Counts red(256), green(256), blue(256), gray(256);
    int total = 0;
    // Indices 1, 1, 0 are looked up before counting, so red gets 40 twice and 10 once, and bins 0
    // and 1 stay empty.
    CountDataUsage::rgbaChannelUsage(new ImageRows(RgbPaletteModel(2, two), Size(3, 1), Bytes{1, 1, 0}), red.data(),
                                     green.data(), blue.data(), gray.data(), false, RgbColor(0, 0, 0), total, nullptr);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(red, countsOf({{10, 1}, {40, 2}}));
    EXPECT_EQ(blue, countsOf({{30, 1}, {60, 2}}));

    // Gray input is refused: arrays untouched, total 0, the input still the caller's.
    int destroyed = 0;
    auto* levels = new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{1, 2}, &destroyed);
    // Starts non-zero because this call must reset the total on refusal, unlike data8Usage, which
    // leaves it alone.
    total = 5;
    CountDataUsage::rgbaChannelUsage(levels, red.data(), green.data(), blue.data(), gray.data(), false,
                                     RgbColor(0, 0, 0), total, nullptr);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(red, countsOf({{10, 1}, {40, 2}}));
    EXPECT_EQ(destroyed, 0);
    delete levels;
}

TEST_F(Histograms, CountDataFilterPassesRowsAndAccumulates)
{
    Bytes row;
    for (RgbColor const& c : {RgbColor(255, 255, 255), RgbColor(0, 10, 20)})
        row.insert(row.end(), c.bytes(), c.bytes() + 4);
    // Red starts at 1 in every bin to make accumulation visible: two rows with red 0 in pixel 1
    // raise bin 0 to 3, while bin 255 stays at 1 because pixel 0 lies outside the span.
    Counts red(256, 1), green(256), blue(256), gray(256);
    auto* source = new ImageRows(RgbModel(), Size(2, 2), Bytes{row[0], row[1], row[2], row[3], row[4], row[5],
                                                               row[6], row[7], row[0], row[1], row[2], row[3],
                                                               row[4], row[5], row[6], row[7]});
    source->setSpans({{1, 5}});
    CountDataFilter four(source, red.data(), green.data(), blue.data(), gray.data());
    ASSERT_TRUE(four.isValid());
    EXPECT_EQ(four.rowsRemaining(), 2);
    Bytes const out = pullImage(four, 8);
    // Spans limit only the counting: both pixels of each row come through unchanged.
    EXPECT_EQ(out, (Bytes{255, 255, 255, 255, 0, 10, 20, 255, 255, 255, 255, 255, 0, 10, 20, 255}));
    EXPECT_EQ(four.rowsRemaining(), 0);
    // Counts add to what the arrays held; only the span's pixel 1 counts.
    EXPECT_EQ(red[0], 3u);
    EXPECT_EQ(red[255], 1u);
    EXPECT_EQ(green[10], 2u);
    EXPECT_EQ(blue[20], 2u);
    EXPECT_EQ(gray[9], 2u);
    EXPECT_EQ(source->restarts(), 2);

    Counts levels(256);
    CountDataFilter one(new ImageRows(RgbGrayModel(), Size(3, 1), Bytes{5, 5, 6}), levels.data());
    EXPECT_EQ(pullImage(one, 3), (Bytes{5, 5, 6}));
    EXPECT_EQ(levels, countsOf({{5, 2}, {6, 1}}));

    // The wrong pixel size, or a missing array: the input stays the caller's.
    int destroyed = 0;
    auto* rgb = new ImageRows(RgbModel(), Size(1, 1), Bytes(4, 1), &destroyed);
    {
        CountDataFilter wrong(rgb, levels.data());
        EXPECT_FALSE(wrong.isValid());
        // The gray array is left out here too, but that is allowed, as the counter over the rose
        // image shows. The null green array is what makes this filter invalid.
        CountDataFilter missing(rgb, red.data(), nullptr, blue.data());
        EXPECT_FALSE(missing.isValid());
    }
    EXPECT_EQ(destroyed, 0);
    delete rgb;
}

TEST_F(Histograms, EqualizeMatchesTheModel)
{
    for (PeerImage const& image : peerImages()) {
        std::string const name = image.name;
        SCOPED_TRACE(name);
        Counts counts(256);
        int total = 0;
        CountDataUsage::data8Usage(new ImageRows(RgbGrayModel(), image.size, filterFixture(name + ".gray")),
                                   counts.data(), total, nullptr);
        EXPECT_EQ(total, image.size.width * image.size.height);
        // The image is loaded a second time because data8Usage used up the first source, and the
        // table needs the counts of the whole image before any row can be mapped.
        Equalize gray(new ImageRows(RgbGrayModel(), image.size, filterFixture(name + ".gray")), Equalize::kAll, 256,
                      counts.data());
        ASSERT_TRUE(gray.isValid());
        EXPECT_EQ(pullImage(gray, static_cast<std::size_t>(image.size.width)), filterFixture(name + "-equalize.gray"));
    }

    // RGB rows through the red histogram, all three channels.
    PeerImage const& rose = peerImages()[1];
    Counts red(256), green(256), blue(256);
    CountDataFilter counter(new ImageRows(RgbModel(), rose.size, filterFixture("rose.rgba")), red.data(), green.data(),
                            blue.data());
    // The rows are pulled only for their counts and the result is dropped. Until this has run, red
    // is all zero.
    pullImage(counter, 0);
    Equalize rgb(new ImageRows(RgbModel(), rose.size, filterFixture("rose.rgba")), Equalize::kAll, 256, red.data());
    EXPECT_EQ(pullImage(rgb, 4 * static_cast<std::size_t>(rose.size.width)), filterFixture("rose-equalize.rgba"));
}

TEST_F(Histograms, EqualizeTables)
{
    struct Case {
        char const* what;
        Counts histogram;
        int count;
        std::vector<std::pair<int, int>> entries;
    };
    // An entry is the running count times 255 over the total, rounded to nearest with halves up.
    // For {1, 3}, 1 * 255 / 4 = 63.75 gives 64 and 4 * 255 / 4 gives 255. Of 300 ones only 256
    // count, so entry 127 is 128 * 255 / 256 = 127.5, which gives 128. The large counts add up to
    // 8000000000, more than 32 bits hold, so a 32-bit total would fail that case.
    std::vector<Case> const cases = {
        {"all 100", countsOf({{100, 40}}), 256, {{0, 0}, {99, 0}, {100, 255}, {255, 255}}},
        {"halves", countsOf({{0, 1}, {255, 1}}), 256, {{0, 128}, {254, 128}, {255, 255}}},
        {"all zero", Counts(256, 0), 256, {{0, 0}, {255, 0}}},
        // Short histograms: values from the count on take the last entry.
        {"count 2", {1, 3}, 2, {{0, 64}, {1, 255}, {200, 255}}},
        {"count 0", {}, 0, {{0, 0}, {255, 0}}},
        {"count -1", {}, -1, {{0, 0}, {255, 0}}},
        // A longer histogram is read only up to its 256th entry.
        {"count 300", Counts(300, 1), 300, {{0, 1}, {127, 128}, {255, 255}}},
        {"large counts", countsOf({{0, 4000000000u}, {1, 4000000000u}}), 256, {{0, 128}, {1, 255}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Counts histogram = c.histogram;
        Equalize equalize(new ImageRows(RgbGrayModel(), Size(1, 1), Bytes{0}), Equalize::kAll, c.count,
                          histogram.data());
        ASSERT_TRUE(equalize.isValid());
        for (auto const& [value, expected] : c.entries) {
            ImagePixel pixel(DMA::kPixelGray);
            pixel.data()[0] = static_cast<unsigned char>(value);
            equalize.convertColor(pixel);
            EXPECT_EQ(pixel.data()[0], expected) << value;
        }
    }
}

TEST_F(Histograms, EqualizeChannelsAndPalettes)
{
    // The only count sits at 100, so the table maps values below 100 to 0 and the rest to 255: 50
    // becomes 0 and 100 becomes 255.
    Counts const histogram = countsOf({{100, 1}});
    struct Case {
        Equalize::Channel channel;
        RgbColor expected;
    };
    // Channels not chosen keep their values, alpha 7 survives even kAll, and 9, which is none of
    // the four channels above it, changes nothing.
    std::vector<Case> const cases = {{Equalize::kRed, RgbColor(255, 50, 100, 7)},
                                     {Equalize::kGreen, RgbColor(100, 0, 100, 7)},
                                     {Equalize::kBlue, RgbColor(100, 50, 255, 7)},
                                     {Equalize::kAll, RgbColor(255, 0, 255, 7)},
                                     {static_cast<Equalize::Channel>(9), RgbColor(100, 50, 100, 7)}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.channel);
        Counts h = histogram;
        RgbColor colour(100, 50, 100, 7);
        // Works in place on an array of one colour. The row filter below must reach the same
        // result from the same histogram.
        Equalize::equalizePalette(c.channel, 256, h.data(), 1, &colour);
        EXPECT_EQ(colour, c.expected);
        Equalize rows(new ImageRows(RgbModel(), Size(1, 1), Bytes{100, 50, 100, 7}), c.channel, 256, h.data());
        Bytes const out = pullImage(rows, 4);
        EXPECT_EQ(RgbColor(out[0], out[1], out[2], out[3]), c.expected);
    }

    // Palette input is refused; the input stays the caller's.
    int destroyed = 0;
    RgbColor const two[2] = {RgbColor(1, 1, 1), RgbColor(2, 2, 2)};
    auto* palette = new ImageRows(RgbPaletteModel(2, two), Size(1, 1), Bytes{1}, &destroyed);
    Counts h = histogram;
    {
        // Palette rows hold indices, so mapping their bytes would pick other entries instead of
        // changing colours; the palette's own colours go through equalizePalette.
        Equalize refused(palette, Equalize::kAll, 256, h.data());
        EXPECT_FALSE(refused.isValid());
        Equalize noHistogram(palette, Equalize::kAll, 256, nullptr);
        EXPECT_FALSE(noHistogram.isValid());
    }
    EXPECT_EQ(destroyed, 0);
    delete palette;
}

} // namespace
