// The documented cases of the kernels, contributor lists, resamplers and nearest-neighbour
// scaling, as one table.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ResampleRules.h"
#include "Vell/Resampler.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowPixel.h"
#include "Vell/Scale.h"
#include "Vell/XResamplers.h"
#include "Vell/YResamplers.h"

#include "ResampleFixtures.h"
#include "RowFakes.h"
#include "TestSupport.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::FakeRows;

namespace {

using DMA = DataModelAttributes;

class ResampleExamples : public VellTest::SessionTest {};

struct Example {
    char const* what;
    // The checks must return void, because ASSERT macros leave the enclosing function with a plain
    // return.
    std::function<void()> check;
};

// Rows of one byte a sample (or of 16-bit samples for the 16-bit model) as a provider.
FakeRows* rowsOf(DataModel const& model, int width, std::vector<std::vector<int>> const& samples)
{
    // Whole bytes only: a depth under 8 bits gives 0 and nothing would be copied, so 1-bit rows
    // are made with bitRow instead.
    int const bytes = DataModel::bitsPerPixel(model.bitsPerPixel()) / 8;
    std::vector<Bytes> rows;
    for (auto const& values : samples) {
        // The row has the model's full length and starts as zeros, so bytes behind the last value
        // are defined. Callers pass no more than width values for a row.
        Bytes row(static_cast<std::size_t>(DataModel::bytesPerRow(width, model.bitsPerPixel())), 0);
        // Copies the first bytes of each int, which are its low bytes on a little-endian machine:
        // 4200 (0x1068) is stored as 0x68, 0x10. words16 reads them back in the same order.
        for (std::size_t i = 0; i < values.size(); ++i)
            std::memcpy(row.data() + i * static_cast<std::size_t>(bytes), &values[i], static_cast<std::size_t>(bytes));
        rows.push_back(row);
    }
    auto* provider = new FakeRows(model, Size(width, static_cast<int>(samples.size())));
    provider->setRows(rows);
    return provider;
}

std::vector<int> words16(Bytes const& bytes)
{
    std::vector<int> out;
    // Low byte first: 0xFF, 0x0F gives 255 + 15 x 256 = 4095. An odd byte at the end is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(bytes[i] | bytes[i + 1] << 8);
    return out;
}

std::vector<std::pair<float, int>> listOf(ContributerList const& list)
{
    // Keeps order and repeats, so the comparisons also fix the sequence of the positions and show
    // one index entered twice by mirroring.
    std::vector<std::pair<float, int>> out;
    for (int k = 0; k < list.count; ++k)
        out.emplace_back(list.contributers[k].weight, list.contributers[k].index);
    return out;
}

// The lists of setColumns for one kernel and pair of sizes.
struct Columns {
    std::vector<ContributerList> lists;
    // Backing store for the lists, whose contributers lie in here; it has to live as long as they
    // are read.
    std::vector<Contributer> entries;
};

Columns columns(Resample::FilterTypes type, int in, int out)
{
    std::unique_ptr<Resampler> kernel(Resampler::create(type));
    // Output size over input size, so 100 to 10 gives 0.1. Without the cast the integer division
    // would give 0 for every reduction.
    double const scale = static_cast<double>(out) / in;
    Columns c;
    c.lists.resize(static_cast<std::size_t>(out));
    // Has to be sized from the bound beforehand, as setColumns is given no length for the array it
    // fills.
    c.entries.resize(static_cast<std::size_t>(kernel->contributionsBound(scale, in, out)));
    kernel->setColumns(scale, in, out, c.lists.data(), c.entries.data());
    return c;
}

double kernelAt(Resample::FilterTypes type, double t)
{
    std::unique_ptr<Resampler> kernel(Resampler::create(type));
    // The distance is in the kernel's own units, before any stretching for a reduction.
    return kernel->filter(t);
}

// A 1-bit row of `width` pixels with the given bits set.
Bytes bitRow(int width, std::vector<int> const& set)
{
    Bytes row(static_cast<std::size_t>(DataModel::bytesPerRow(width, DMA::kBits1)), 0);
    // The leftmost pixel is the highest bit: pixel 12 is byte 1, mask 0x80 >> 4 = 0x08.
    for (int x : set)
        row[static_cast<std::size_t>(x >> 3)] |= static_cast<unsigned char>(0x80 >> (x & 7));
    return row;
}

std::vector<int> setBits(Bytes const& row, int width)
{
    std::vector<int> out;
    // Stops at width, so padding bits behind the last pixel are not reported.
    for (int x = 0; x < width; ++x)
        if (row[static_cast<std::size_t>(x >> 3)] & (0x80 >> (x & 7)))
            out.push_back(x);
    return out;
}

using Pairs = std::vector<std::pair<float, int>>;

std::vector<Example> const& examples()
{
    // Built once, on the first call. Building it runs no check; that happens when the test calls
    // each entry.
    static std::vector<Example> const table = {
        // ---- Kernels and contributor lists ----
        {"triangle 10 to 20: output 19 takes sample 9 twice, once mirrored from position 10",
         [] { EXPECT_EQ(listOf(columns(Resample::kTriangle, 10, 20).lists[19]), (Pairs{{0.5f, 9}, {0.5f, 9}})); }},
        {"triangle doubling: output 0 is sample 0 alone (the zero weight of position 1 is dropped)",
         [] { EXPECT_EQ(listOf(columns(Resample::kTriangle, 100, 200).lists[0]), (Pairs{{1.0f, 0}})); }},
        {"triangle doubling: outputs 1 and 3 halve their neighbours",
         [] {
             // An output is centred at its number divided by the scale: output 1 at 1 / 2 = 0.5,
             // midway between samples 0 and 1, and output 3 at 1.5, midway between 1 and 2.
             Columns const c = columns(Resample::kTriangle, 100, 200);
             EXPECT_EQ(listOf(c.lists[1]), (Pairs{{0.5f, 0}, {0.5f, 1}}));
             EXPECT_EQ(listOf(c.lists[3]), (Pairs{{0.5f, 1}, {0.5f, 2}}));
         }},
        {"cubic B-spline: 0 at distance 2, 1/6 at 1",
         [] {
             EXPECT_EQ(kernelAt(Resample::kBSpline, 2.0), 0.0);
             EXPECT_NEAR(kernelAt(Resample::kBSpline, 1.0), 1.0 / 6.0, 1e-15);
         }},
        {"bell: both pieces give 0.5 at distance 0.5",
         [] {
             EXPECT_EQ(kernelAt(Resample::kBell, 0.5), 0.5);
             // nextafter gives the largest double below 0.5, so the two calls fall on either side
             // of the seam; a jump there would show as a step in the weights.
             EXPECT_NEAR(kernelAt(Resample::kBell, std::nextafter(0.5, 0.0)), 0.5, 1e-15);
         }},
        {"Mitchell: 16/18 at 0, 1/18 at 1 from both pieces",
         [] {
             // On whole distances the weights are 1/18, 16/18 and 1/18, which add up to 1. So this
             // kernel softens a little even where an output falls exactly on a sample.
             EXPECT_NEAR(kernelAt(Resample::kMitchell, 0.0), 16.0 / 18.0, 1e-15);
             EXPECT_NEAR(kernelAt(Resample::kMitchell, 1.0), 1.0 / 18.0, 1e-15);
             EXPECT_NEAR(kernelAt(Resample::kMitchell, std::nextafter(1.0, 0.0)), 1.0 / 18.0, 1e-15);
         }},
        {"Lanczos3: exactly 1 at 0, next to nothing at 1 and 2, and those weights are dropped",
         [] {
             // The formula is 0 / 0 at distance 0, so the exact 1 needs a case of its own. At
             // whole distances the sine of a rounded pi leaves a tiny rest instead of 0. Output 10
             // is centred on sample 5, where all neighbours are at such distances, and only sample
             // 5 stays.
             EXPECT_EQ(kernelAt(Resample::kLanczos3, 0.0), 1.0);
             EXPECT_LT(std::fabs(kernelAt(Resample::kLanczos3, 1.0)), 1e-15);
             EXPECT_LT(std::fabs(kernelAt(Resample::kLanczos3, -2.0)), 1e-15);
             EXPECT_EQ(listOf(columns(Resample::kLanczos3, 50, 100).lists[10]), (Pairs{{1.0f, 5}}));
         }},
        {"every kernel gives 0 for NaN and beyond its support",
         [] {
             // 3.0 is where the widest of these kernels, Lanczos3, ends, so one distance serves
             // all six. NaN fails every ordered comparison and must still come out as 0.
             for (int type = 1; type <= 6; ++type) {
                 auto const t = static_cast<Resample::FilterTypes>(type);
                 EXPECT_EQ(kernelAt(t, std::numeric_limits<double>::quiet_NaN()), 0.0) << type;
                 EXPECT_EQ(kernelAt(t, 3.0), 0.0) << type;
                 EXPECT_EQ(kernelAt(t, -std::numeric_limits<double>::infinity()), 0.0) << type;
             }
         }},
        {"B-spline 100 to 10: distance 19 dropped, distance 18 kept as index 18 mirrored from -18",
         [] {
             // The scale of 0.1 stretches the half-width from 2 to 20 and also multiplies each
             // weight. Distance 19 weighs 0.1 x 0.1^3 / 6, about 0.000017, and is dropped;
             // distance 18 weighs 0.1 x 0.2^3 / 6, about 0.00013, and stays. Positions -18 to 18
             // make 37 entries.
             Pairs const list = listOf(columns(Resample::kBSpline, 100, 10).lists[0]);
             ASSERT_EQ(list.size(), 37u);
             EXPECT_EQ(list.front().second, 18);
             EXPECT_NEAR(list.front().first, 0.1 * 0.2 * 0.2 * 0.2 / 6.0, 1e-9);
             EXPECT_EQ(list.back().second, 18);
         }},
        {"Lanczos3 over 2 samples uses a half-width of 2: four positions, mirrored at both ends",
         [] {
             // Output 1 is centred at 1 / 2.5 = 0.4, so a half-width of 2 covers positions -1 to
             // 2, which become indexes 1, 0, 1, 1. The kernel's own 3 would start at -2, and its
             // mirror image 2 is no index in a row of two samples.
             Pairs const list = listOf(columns(Resample::kLanczos3, 2, 5).lists[1]);
             ASSERT_EQ(list.size(), 4u);
             EXPECT_EQ(list[0].second, 1);
             EXPECT_EQ(list[1].second, 0);
             EXPECT_EQ(list[2].second, 1);
             EXPECT_EQ(list[3].second, 1);
         }},
        {"minimumInputWidth",
         [] {
             // The reductions fit 2 x support x in / out + 1, rounded: the B-spline (support 2)
             // from 100 to 30 gives 14.33, so 14, and the bell (1.5) from 400 to 100 gives 13. An
             // enlargement does not shrink the window below the kernel's own width. An unknown
             // type answers 7, as nearest neighbour does.
             EXPECT_EQ(ResampleFilter::minimumInputWidth(100, 200, Resample::kBell), 5);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(100, 50, Resample::kTriangle), 5);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(100, 30, Resample::kBSpline), 14);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(100, 100, Resample::kNearestNeighbour), 7);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(100, 100, static_cast<Resample::FilterTypes>(9)), 7);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(400, 100, Resample::kBell), 13);
             // 4.5 and 6.5: halves go to even.
             EXPECT_EQ(ResampleFilter::minimumInputWidth(7, 4, Resample::kTriangle), 4);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(11, 4, Resample::kTriangle), 6);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(8, 2, Resample::kBell), 13);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(4, 1, Resample::kTriangle), 9);
             EXPECT_EQ(ResampleFilter::minimumInputWidth(0, 0, Resample::kMitchell), 5); // NaN ratio
             EXPECT_EQ(ResampleFilter::minimumInputWidth(0, 7, Resample::kTriangle), 3);
             // The ratio is infinite here, and converting that to int would be undefined, so the
             // answer is held at the largest int.
             EXPECT_EQ(ResampleFilter::minimumInputWidth(7, 0, Resample::kTriangle), INT_MAX);
         }},
        {"an extreme reduction whose weights all fall under the threshold takes the nearest sample",
         [] {
             // The largest possible weight is the scale, 2 / 20001, just under 0.0001, so every
             // weight is dropped. The list then gets one entry of weight 1 instead of staying
             // empty. Output 1 is centred at 10000.5, which goes to 10001.
             Columns const c = columns(Resample::kLanczos3, 20001, 2);
             EXPECT_EQ(listOf(c.lists[0]), (Pairs{{1.0f, 0}}));
             EXPECT_EQ(listOf(c.lists[1]), (Pairs{{1.0f, 10001}}));
         }},

        // ---- Horizontal resamplers and the per-sample rules ----
        {"gray X, triangle: (10, 20) widened to 4 gives 10, 15, 20, 20",
         [] {
             // The centres are 0, 0.5, 1 and 1.5. The last one takes half from sample 1 and half
             // from position 2, which mirrors back to sample 1, so it stays 20.
             GrayXResampler x(rowsOf(RgbGrayModel(), 2, {{10, 20}}), 4, Resample::kTriangle);
             EXPECT_EQ(VellTest::pixelsOf(x), (Bytes{10, 15, 20, 20}));
         }},
        {"flat gray rows keep their value where the weights sum to 1",
         [] {
             GrayXResampler x(rowsOf(RgbGrayModel(), 5, {{10, 10, 10, 10, 10}, {11, 11, 11, 11, 11}}), 10,
                              Resample::kTriangle);
             // Parentheses matter: this is ten bytes of value 10, while braces would make two
             // bytes. The insert adds ten bytes of 11 for the second row.
             Bytes expected(10, 10);
             expected.insert(expected.end(), 10, 11);
             EXPECT_EQ(VellTest::pixelsOf(x), expected);
         }},
        {"16-bit with 12 bits used: a sum of 4200 gives 4095",
         [] {
             // The limit comes from the bits used, 2^12 - 1 = 4095, not from the 16 bits that
             // store the sample.
             DataModel const twelve(DMA::kDataTypeUnsigned, DMA::kBits16, 12);
             Data16XResampler x(rowsOf(twelve, 2, {{4200, 4200}}), 4, Resample::kTriangle);
             EXPECT_EQ(words16(VellTest::pixelsOf(x)), (std::vector<int>{4095, 4095, 4095, 4095}));
         }},
        {"16-bit: a negative sum (Lanczos3's lobe beside a spike) gives 0",
         [] {
             DataModel const twelve(DMA::kDataTypeUnsigned, DMA::kBits16, 12);
             Data16XResampler x(rowsOf(twelve, 8, {{0, 0, 0, 4095, 0, 0, 0, 0}}), 16, Resample::kLanczos3);
             std::vector<int> const out = words16(VellTest::pixelsOf(x));
             // Output 3 is centred at 1.5, a distance of 1.5 from the spike, where the kernel is
             // about -0.135; the sum is near -553 and must not wrap round to a bright value.
             // Output 6 is centred on the spike itself.
             EXPECT_EQ(out[3], 0);
             EXPECT_EQ(out[6], 4095);
         }},
        {"float without no-data, Lanczos3 over a step from 0 to 1: nothing leaves [0, 1]",
         [] {
             DataModel const real(DMA::kDataTypeFloat, DMA::kBits32, 32);
             auto* rows = new FakeRows(real, Size(8, 1));
             Bytes row(32, 0);
             float const one = 1.0f;
             for (int i = 4; i < 8; ++i)
                 std::memcpy(row.data() + 4 * i, &one, 4);
             rows->setRows({row});
             Float32XResampler x(rows, 20, Resample::kLanczos3, nullptr);
             Bytes const out = VellTest::pixelsOf(x);
             // Guards against a hollow pass: output made of plain zeros and ones would meet both
             // limits without any blending at the step.
             bool between = false;
             for (std::size_t i = 0; i < out.size(); i += 4) {
                 float v;
                 std::memcpy(&v, out.data() + i, 4);
                 EXPECT_GE(v, 0.0f);
                 EXPECT_LE(v, 1.0f);
                 between |= v > 0.0f && v < 1.0f;
             }
             EXPECT_TRUE(between);
         }},
        {"float with no-data v: (v, 0.3), (5, 0.4), (7, 0.3) gives 5.6; (v, 0.6), (5, 0.2), (7, 0.2) gives v",
         [] {
             float const v = -9999.0f;
             float const samples[3] = {v, 5.0f, 7.0f};
             unsigned char row[12];
             std::memcpy(row, samples, sizeof samples);
             Contributer thirds[3] = {{0.3f, 0}, {0.4f, 1}, {0.3f, 2}};
             // The weight of the missing sample goes to the 5: 0.7 x 5 + 0.3 x 7 = 5.6. Leaving it
             // out and rescaling the rest would give about 5.86.
             EXPECT_NEAR(ResampleRules::floatSample(ResampleRules::ListTaps{thirds, 3, row, 4}, true, v), 5.6f, 1e-6);
             Contributer heavy[3] = {{0.6f, 0}, {0.2f, 1}, {0.2f, 2}};
             // No-data holds 0.6 of the weight against 0.4 for real samples, so the result is
             // no-data too.
             EXPECT_EQ(ResampleRules::floatSample(ResampleRules::ListTaps{heavy, 3, row, 4}, true, v), v);
             // With a count of 1 only the no-data entry is seen, and there is no real sample to
             // take its weight.
             EXPECT_EQ(ResampleRules::floatSample(ResampleRules::ListTaps{heavy, 1, row, 4}, true, v), v);
         }},
        {"RGBA transparency: equal weights stay transparent; wholly transparent lists copy the first pixel",
         [] {
             auto* rows = new FakeRows(RgbModel(), Size(2, 1));
             // Two pixels of four bytes, one opaque and one transparent; the other eight bytes
             // only fill up the row.
             rows->setRows({Bytes{100, 100, 100, 255, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
             RgbXResampler on(rows, 4, Resample::kTriangle, true);
             EXPECT_EQ(VellTest::pixelsOf(on), (Bytes{100, 100, 100, 255, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}));
             auto* same = new FakeRows(RgbModel(), Size(2, 1));
             same->setRows({Bytes{100, 100, 100, 255, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
             RgbXResampler off(same, 4, Resample::kTriangle, false);
             // With the mode off each byte is averaged by itself: 50.5, 51, 51.5 and 127.5 become
             // 51, 51, 52 and 128, so colour from the transparent pixel gets into the result.
             EXPECT_EQ(VellTest::pixelsOf(off), (Bytes{100, 100, 100, 255, 51, 51, 52, 128, 1, 2, 3, 0, 1, 2, 3, 0}));
         }},
        {"RGBA transparency: a transparent neighbour lends its weight to the opaque colour, not its own",
         [] {
             auto* rows = new FakeRows(RgbModel(), Size(2, 1));
             rows->setRows({Bytes{200, 0, 0, 255, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
             RgbXResampler x(rows, 8, Resample::kTriangle, true);
             // Output 1 is centred at 0.25 and weighs the opaque pixel 0.75. It comes out as pure
             // opaque red, where plain averaging would give 150, 0, 50, 191. From output 2 on the
             // transparent pixel has at least half the weight, and six outputs copy it.
             Bytes expected = {200, 0, 0, 255, 200, 0, 0, 255};
             for (int i = 0; i < 6; ++i)
                 expected.insert(expected.end(), {0, 0, 200, 0});
             EXPECT_EQ(VellTest::pixelsOf(x), expected);
         }},
        {"24-bit RGB never uses the transparency mode",
         [] {
             auto* rows = new FakeRows(RgbModel(24), Size(2, 1));
             rows->setRows({Bytes{200, 0, 0, 255, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
             RgbXResampler x(rows, 4, Resample::kTriangle, true);
             // The pixels still take four bytes here, and the fourth is blended like a colour:
             // (255 + 0) / 2 rounds to 128.
             EXPECT_EQ(VellTest::pixelsOf(x), (Bytes{200, 0, 0, 255, 100, 0, 100, 128, 0, 0, 200, 0, 0, 0, 200, 0}));
         }},
        {"bitonal X: zeros give zeros, ones give 255 where the weights sum to 1",
         [] {
             auto* rows = new FakeRows(BitonalModel(), Size(12, 2));
             rows->setRows({bitRow(12, {}), bitRow(12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})});
             BitonalXResampler x(rows, 24, Resample::kTriangle);
             Bytes expected(24, 0);
             expected.insert(expected.end(), 24, 255);
             EXPECT_EQ(VellTest::pixelsOf(x), expected);
             // The output is no longer bitonal but one gray byte a pixel, so whoever reads it must
             // go by this model and not by the provider's.
             EXPECT_EQ(x.dataModel()->dataModelType(), DMA::kRgbGrayModel);
         }},
        {"bitonal X: a bit at the last pixel reaches the last column through its mirrored index",
         [] {
             auto* rows = new FakeRows(BitonalModel(), Size(8, 1));
             rows->setRows({bitRow(8, {7})});
             BitonalXResampler x(rows, 16, Resample::kTriangle);
             // Outputs 0 to 12 do not reach pixel 7. Output 13, centred at 6.5, gets half of 255,
             // rounded to 128. Output 15, centred at 7.5, takes pixel 7 twice, as itself and as
             // the mirror of position 8; without mirroring it would be 128 as well.
             Bytes expected(13, 0);
             expected.insert(expected.end(), {128, 255, 255});
             EXPECT_EQ(VellTest::pixelsOf(x), expected);
         }},
        {"X rowsRemaining drops for every row read or skipped, and skipping past the end does nothing",
         [] {
             auto* rows = new FakeRows(RgbGrayModel(), Size(4, 3));
             GrayXResampler x(rows, 2, Resample::kCubic);
             DataBuffer row(x.bytesPerRow());
             EXPECT_EQ(x.rowsRemaining(), 3);
             x.getNextRow(row);
             EXPECT_EQ(x.rowsRemaining(), 2);
             x.skipNextRow(row);
             x.skipNextRow(row);
             EXPECT_EQ(x.rowsRemaining(), 0);
             x.skipNextRow(row);
             EXPECT_EQ(x.rowsRemaining(), 0);
             // One row read and two skipped: a skip still pulls its row from the provider, but the
             // one past the end pulls nothing.
             EXPECT_EQ(rows->pulled(), 3);
         }},

        // ---- Vertical resamplers ----
        {"gray Y, triangle: column (10, 20, 30, 40) stretched to 8 rows",
         [] {
             // The centres step by half a row, as columns do in the horizontal case. The last
             // output, at 3.5, meets row 3 and its mirror image and stays 40.
             GrayYResampler y(rowsOf(RgbGrayModel(), 1, {{10}, {20}, {30}, {40}}), 8, Resample::kTriangle);
             EXPECT_EQ(VellTest::pixelsOf(y), (Bytes{10, 15, 20, 25, 30, 35, 40, 40}));
         }},
        {"Y rowsRemaining counts output rows; 1000 rows to 10 read every input row once",
         [] {
             std::vector<std::vector<int>> column(1000, std::vector<int>{7});
             auto* rows = rowsOf(RgbGrayModel(), 1, column);
             GrayYResampler y(rows, 10, Resample::kTriangle);
             EXPECT_EQ(y.rowsRemaining(), 10);
             EXPECT_EQ(VellTest::pixelsOf(y), Bytes(10, 7));
             // Centres are 100 rows apart and the window reaches up to 100 to either side, so
             // neighbouring outputs share input rows. The total shows that shared rows are not
             // fetched again.
             EXPECT_EQ(rows->pulled(), 1000);
         }},

        // ---- Nearest-neighbour scale ----
        {"replication: (a, b, c) widened to 7 is a a b b b c c; 4 to 8 doubles every pixel",
         [] {
             Scale three(rowsOf(RgbGrayModel(), 3, {{1, 2, 3}}), Size(7, 1));
             EXPECT_EQ(VellTest::pixelsOf(three), (Bytes{1, 1, 2, 2, 2, 3, 3}));
             Scale four(rowsOf(RgbGrayModel(), 4, {{1, 2, 3, 4}}), Size(8, 1));
             EXPECT_EQ(VellTest::pixelsOf(four), (Bytes{1, 1, 2, 2, 3, 3, 4, 4}));
             Scaler s;
             s.initialize(3, 7, true);
             ASSERT_TRUE(s.expanding());
             // When expanding, the table holds how often each source pixel is repeated; 2 + 3 + 2
             // gives the 7 output pixels.
             EXPECT_EQ(std::vector<int>(s.table(), s.table() + 3), (std::vector<int>{2, 3, 2}));
         }},
        {"picking: 10 to 5 takes 0, 2, 4, 6, 8; 10 to 11 takes 0 .. 5, 5 .. 9",
         [] {
             Scale five(rowsOf(RgbGrayModel(), 10, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}), Size(5, 1));
             EXPECT_EQ(VellTest::pixelsOf(five), (Bytes{0, 2, 4, 6, 8}));
             Scale eleven(rowsOf(RgbGrayModel(), 10, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}), Size(11, 1));
             // Not every enlargement replicates whole pixels evenly. These picks fit i x 10 / 11
             // rounded to the nearest: output 5 is 4.55 and output 6 is 5.45, so both take pixel
             // 5.
             EXPECT_EQ(VellTest::pixelsOf(eleven), (Bytes{0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9}));
         }},
        {"rows: 10 to 4 shows rows 1, 3, 6, 8; 3 to 7 shows 0, 0, 1, 1, 1, 2, 2",
         [] {
             std::vector<std::vector<int>> ten;
             // Each row holds its own number, so an output pixel names the row it came from.
             for (int r = 0; r < 10; ++r)
                 ten.push_back({r});
             Scale down(rowsOf(RgbGrayModel(), 1, ten), Size(1, 4));
             // The rows fit the middle of each output, (i + 0.5) x in / out, cut to a whole
             // number: 1.25, 3.75, 6.25, 8.75. That differs from picking columns, where 10 to 5
             // starts at pixel 0.
             EXPECT_EQ(VellTest::pixelsOf(down), (Bytes{1, 3, 6, 8}));
             Scale up(rowsOf(RgbGrayModel(), 1, {{0}, {1}, {2}}), Size(1, 7));
             EXPECT_EQ(VellTest::pixelsOf(up), (Bytes{0, 0, 1, 1, 1, 2, 2}));
         }},
        {"bitonal rows merged at an unchanged width keep their bits",
         [] {
             auto* rows = new FakeRows(BitonalModel(), Size(16, 4));
             rows->setRows({bitRow(16, {0, 1, 2, 3, 12}), bitRow(16, {7, 8, 15}), bitRow(16, {5}), bitRow(16, {6})});
             Scale s(rows, Size(16, 2));
             Bytes const out = VellTest::pixelsOf(s);
             // Sixteen pixels take two bytes, so the first two are output row 0: source rows 0 and
             // 1 together. Dropping a row would lose thin marks.
             EXPECT_EQ(setBits(Bytes(out.begin(), out.begin() + 2), 16), (std::vector<int>{0, 1, 2, 3, 7, 8, 12, 15}));
             EXPECT_EQ(setBits(Bytes(out.begin() + 2, out.end()), 16), (std::vector<int>{5, 6}));
         }},
        {"bitonal 100 rows to 10: each output ORs the even rows since the last source row, and its own",
         [] {
             auto* rows = new FakeRows(BitonalModel(), Size(100, 100));
             std::vector<Bytes> content;
             // Row r has only bit r set, so the bits of an output row list the source rows merged
             // into it.
             for (int r = 0; r < 100; ++r)
                 content.push_back(bitRow(100, {r}));
             rows->setRows(content);
             Scale s(rows, Size(100, 10));
             Bytes const out = VellTest::pixelsOf(s);
             // 100 pixels need 13 bytes a row. Output 0 has source row 5 and takes 0, 2 and 4 with
             // it; output 1 has source row 15 and goes on from 6. Odd rows in between, such as 3
             // or 7, leave no mark.
             EXPECT_EQ(setBits(Bytes(out.begin(), out.begin() + 13), 100), (std::vector<int>{0, 2, 4, 5}));
             EXPECT_EQ(setBits(Bytes(out.begin() + 13, out.begin() + 26), 100),
                       (std::vector<int>{6, 8, 10, 12, 14, 15}));
         }},
    };
    return table;
}

TEST_F(ResampleExamples, EveryDocumentedCase)
{
    for (Example const& example : examples()) {
        // Adds the example's text to each failure inside it. A failed ASSERT leaves only that
        // example's function, so the ones after it still run.
        SCOPED_TRACE(example.what);
        example.check();
    }
}

} // namespace
