// Brightness and contrast adjusters, and the colour-adjust filter over gray, RGB and palette rows.
#include "VellFilters/BrightnessAdjuster.h"
#include "VellFilters/ColorAdjustFilter.h"
#include "VellFilters/ContrastAdjuster.h"

#include "InternalFilters/GammaAdjuster.h"
#include "InternalFilters/LinearAdjuster.h"
#include "InternalFilters/UserTableAdjuster.h"

#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <functional>
#include <limits>
#include <memory>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

// Fixture for the filter tests. They feed rows through ColorAdjustFilter and check which data is
// changed: the pixels of gray and RGB rows, the entries of a palette, or nothing for 16-bit
// integer RGB.
class ColorAdjust : public SessionTest {};

// A pointer to unsigned char selects the gray overload of adjustColors. The level is a by-value
// copy changed in place, so the caller's value stays as it was.
unsigned char adjustedLevel(ColorAdjustInterface const& adjuster, unsigned char level)
{
    adjuster.adjustColors(1, &level);
    return level;
}

// The RgbColor overload, which applies the per-channel settings as well as the all-channel one.
RgbColor adjustedColour(ColorAdjustInterface const& adjuster, RgbColor colour)
{
    adjuster.adjustColors(1, &colour);
    return colour;
}

TEST(ContrastAdjuster, Tables)
{
    struct Case {
        double contrast;
        std::vector<std::pair<int, int>> entries;
    };
    // The entries for 50 and -50 fit a line through 127.5 with slope tan(45 degrees * (1 +
    // contrast / 100)), clamped to 0..255. At 50 the slope is 2.414, so level 100 gives 127.5 -
    // 27.5 * 2.414 = 61.1, stored as 61. At 100 the line is a step between 127 and 128, and at
    // -100 it is flat at 127.
    std::vector<Case> const cases = {
        {100, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
        {-100, {{0, 127}, {128, 127}, {255, 127}}},
        {50, {{64, 0}, {100, 61}, {128, 129}, {200, 255}}},
        {-50, {{0, 75}, {128, 128}, {255, 180}}},
        // Beyond 100 the line turns over: the levels up to 255 - 127.5 cot(135 degrees) are 0.
        {200, {{0, 0}, {254, 0}}},
        {std::numeric_limits<double>::quiet_NaN(), {{0, 0}, {255, 0}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.contrast);
        ContrastAdjuster contrast;
        contrast.setContrast(ContrastAdjuster::kAll, c.contrast);
        // A NaN contrast counts as an adjustment too, and its table gives 0 at both ends.
        EXPECT_TRUE(contrast.hasAdjustment());
        for (auto const& [level, value] : c.entries)
            EXPECT_EQ(adjustedLevel(contrast, static_cast<unsigned char>(level)), value) << level;
    }

    ContrastAdjuster off;
    off.setContrast(ContrastAdjuster::kAll, 0.0);
    EXPECT_FALSE(off.hasAdjustment());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(adjustedLevel(off, static_cast<unsigned char>(i)), i);
    // Channel value 4 is outside the accepted range: the setter ignores it without an error, and
    // the getter answers 0.
    off.setContrast(static_cast<ContrastAdjuster::Channel>(4), 50.0);
    EXPECT_FALSE(off.hasAdjustment());
    EXPECT_EQ(off.contrast(static_cast<ContrastAdjuster::Channel>(4)), 0.0);
}

TEST(ContrastAdjuster, ChannelsAndPixels)
{
    ContrastAdjuster contrast;
    contrast.setContrast(ContrastAdjuster::kRed, 100);
    contrast.setContrast(ContrastAdjuster::kBlue, -100);
    EXPECT_EQ(contrast.contrast(ContrastAdjuster::kRed), 100);
    // Colour channels by their own tables; gray only by the all-channel table.
    EXPECT_EQ(adjustedColour(contrast, RgbColor(200, 200, 200, 9)), RgbColor(255, 200, 127, 9));
    // Red at 100 would turn 200 into 255 and blue at -100 would turn it into 127; a gray level
    // sees neither.
    EXPECT_EQ(adjustedLevel(contrast, 200), 200);
    // The all-channel table, once set, maps the three colour channels.
    contrast.setContrast(ContrastAdjuster::kAll, 100);
    // Blue goes from 200 to 255 although its own contrast is still -100. The all-channel table
    // therefore replaces the channel tables: applying both would give 127 or 0, depending on the
    // order.
    EXPECT_EQ(adjustedColour(contrast, RgbColor(100, 200, 200, 9)), RgbColor(0, 255, 255, 9));
    EXPECT_EQ(adjustedLevel(contrast, 100), 0);

    // Every pixel type other than gray is taken as a colour.
    ImagePixel palette(DMA::kPixelPaletteIndex);
    palette.data()[0] = 200;
    palette.data()[1] = 10;
    ImagePixel out(DMA::kPixel8);
    contrast.adjustColor(palette, out);
    // The output pixel takes the type of the input, replacing the kPixel8 it was made with.
    EXPECT_EQ(out.pixelType(), DMA::kPixelPaletteIndex);
    // The index bytes are mapped as if they were red and green: 200 lies above the step and
    // becomes 255, 10 lies below it and becomes 0.
    EXPECT_EQ(out.data()[0], 255);
    EXPECT_EQ(out.data()[1], 0);
}

TEST(BrightnessAdjuster, OffsetsSaturate)
{
    struct Case {
        int all, red;
        RgbColor colour, expected;
        // A gray level is paired with each colour because it follows the all-channel offset alone.
        unsigned char level, expectedLevel;
    };
    // Offsets are summed and the result clamped to 0..255, with alpha left alone. For 10 and -30,
    // red is 100 + 10 - 30 = 80 and the other channels are 110. The two maximum ints must still
    // end at 255, so adding them in plain int arithmetic would overflow.
    std::vector<Case> const cases = {
        {300, 0, RgbColor(1, 2, 3, 4), RgbColor(255, 255, 255, 4), 0, 255},
        {-300, 0, RgbColor(250, 251, 252, 253), RgbColor(0, 0, 0, 253), 255, 0},
        // The red offset adds to the all-channel one and never reaches gray levels.
        {10, -30, RgbColor(100, 100, 100, 0), RgbColor(80, 110, 110, 0), 100, 110},
        {0, 77, RgbColor(10, 10, 10, 10), RgbColor(87, 10, 10, 10), 10, 10},
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), RgbColor(0, 0, 0, 0),
         RgbColor(255, 255, 255, 0), 0, 255},
    };
    for (Case const& c : cases) {
        BrightnessAdjuster brightness;
        brightness.setBrightness(BrightnessAdjuster::kAll, c.all);
        brightness.setBrightness(BrightnessAdjuster::kRed, c.red);
        EXPECT_EQ(adjustedColour(brightness, c.colour), c.expected);
        EXPECT_EQ(adjustedLevel(brightness, c.level), c.expectedLevel);
        EXPECT_TRUE(brightness.hasAdjustment());
    }
    BrightnessAdjuster none;
    EXPECT_FALSE(none.hasAdjustment());
    none.setBrightness(static_cast<BrightnessAdjuster::Channel>(7), 5);
    EXPECT_FALSE(none.hasAdjustment());
    EXPECT_EQ(none.brightness(static_cast<BrightnessAdjuster::Channel>(7)), 0);
}

// The adjusters of the numpy models in tests/data/filters/models.py, by the names of its outputs.
std::vector<std::pair<char const*, std::function<ColorAdjustInterface*()>>> modelledAdjusters()
{
    // Each entry holds a factory, and every call returns a new adjuster that the caller owns. The
    // label is also part of the fixture file names, so renaming one means renaming its files.
    return {
        {"gamma",
         [] {
             auto* gamma = new InternalFilters::GammaAdjuster();
             gamma->setGamma(2.2);
             gamma->setLevels(20, 230);
             return gamma;
         }},
        {"gammagreen",
         [] {
             auto* gamma = new InternalFilters::GammaAdjuster();
             gamma->setGamma(0.6);
             gamma->setRgbChannel(InternalFilters::TonalAdjustInterface::kGreen);
             return gamma;
         }},
        {"contrast",
         [] {
             auto* contrast = new ContrastAdjuster();
             contrast->setContrast(ContrastAdjuster::kAll, 50);
             return contrast;
         }},
        {"contrastrb",
         [] {
             auto* contrast = new ContrastAdjuster();
             contrast->setContrast(ContrastAdjuster::kRed, 30);
             // With no all-channel contrast set, gray rows come through this adjuster unchanged;
             // its effect shows in the RGB comparison.
             contrast->setContrast(ContrastAdjuster::kBlue, -60);
             return contrast;
         }},
        {"brightness",
         [] {
             auto* brightness = new BrightnessAdjuster();
             brightness->setBrightness(BrightnessAdjuster::kAll, 40);
             // Red ends up at 40 - 70 = -30 while green and blue rise by 40, so the two offsets
             // pull in opposite directions.
             brightness->setBrightness(BrightnessAdjuster::kRed, -70);
             return brightness;
         }},
        {"linear",
         [] {
             Point2d const points[4] = {Point2d(0, 10), Point2d(64, 40), Point2d(128, 200), Point2d(200, 230)};
             auto* linear = new InternalFilters::LinearAdjuster();
             linear->setPoints(4, points);
             return linear;
         }},
        {"usertable",
         [] {
             Bytes table = filterFixture("usertable.bin");
             auto* user = new InternalFilters::UserTableAdjuster();
             // The table is local to the lambda and is gone when it returns, while the adjuster
             // lives on, so setTable has to take what it needs during the call.
             user->setTable(table.data());
             user->setLevels(16, 240);
             user->setRgbChannel(InternalFilters::TonalAdjustInterface::kBlue);
             return user;
         }},
    };
}

TEST_F(ColorAdjust, FilterMatchesNumpyModels)
{
    for (auto const& [label, make] : modelledAdjusters()) {
        std::unique_ptr<ColorAdjustInterface> adjuster(make());
        for (PeerImage const& image : peerImages()) {
            std::string const name = image.name;
            SCOPED_TRACE(name + "-" + label);
            std::size_t const width = static_cast<std::size_t>(image.size.width);
            ColorAdjustFilter gray(new ImageRows(RgbGrayModel(), image.size, filterFixture(name + ".gray")), *adjuster);
            ASSERT_TRUE(gray.isValid());
            // The expected rows are looked up as image name, dash, adjuster label, with the
            // extension giving the pixel layout.
            EXPECT_EQ(pullImage(gray, width), filterFixture(name + "-" + label + ".gray"));
            // The RGBA comparison runs for this one image; the others stop after gray.
            if (name != "rose")
                continue;
            ColorAdjustFilter rgb(new ImageRows(RgbModel(), image.size, filterFixture(name + ".rgba")), *adjuster);
            EXPECT_EQ(pullImage(rgb, 4 * width), filterFixture(name + "-" + label + ".rgba"));
        }
    }
}

TEST_F(ColorAdjust, PaletteIsAdjustedOnceAndRowsPass)
{
    RgbColor const colours[3] = {RgbColor(10, 20, 30, 0), RgbColor(100, 150, 200, 255), RgbColor(250, 0, 5, 128)};
    BrightnessAdjuster brightness;
    brightness.setBrightness(BrightnessAdjuster::kAll, 10);
    // The last two indices, 7 and 9, lie beyond the three palette entries. They must come out
    // unchanged like the rest, which shows that the rows are passed on without a lookup.
    Bytes const indices = {0, 1, 2, 2, 1, 0, 7, 9};
    ColorAdjustFilter filter(new ImageRows(RgbPaletteModel(3, colours), Size(8, 1), indices), brightness);
    ASSERT_TRUE(filter.isValid());
    EXPECT_EQ(pullImage(filter, 8), indices);
    // The adjusted colours are found in the model that the filter presents, so a reader must take
    // the palette from the filter, not from the source.
    auto const* palette = dynamic_cast<RgbPaletteModel const*>(filter.dataModel());
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->numEntries(), 3);
    RgbColor out[3];
    palette->getEntries(0, 3, out);
    EXPECT_EQ(out[0], RgbColor(20, 30, 40, 0));
    EXPECT_EQ(out[1], RgbColor(110, 160, 210, 255));
    // Red stops at 255 instead of wrapping from 260, and alpha 128 is kept.
    EXPECT_EQ(out[2], RgbColor(255, 10, 15, 128));
}

TEST_F(ColorAdjust, OtherModelsPassAndPixelsFollowTheRows)
{
    BrightnessAdjuster brightness;
    brightness.setBrightness(BrightnessAdjuster::kAll, 10);
    // 16-bit integer RGB rows are not adjusted.
    Bytes const wide = {1, 2, 3, 4, 5, 6, 7, 8};
    ColorAdjustFilter passing(new ImageRows(RgbModel16i(), Size(1, 1), wide), brightness);
    // A model that the filter does not adjust still leaves it valid; its eight bytes per pixel are
    // simply handed on.
    EXPECT_TRUE(passing.isValid());
    EXPECT_EQ(pullImage(passing, 8), wide);

    ColorAdjustFilter gray(new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{100, 250}), brightness);
    ImagePixel pixel(DMA::kPixelGray);
    pixel.data()[0] = 100;
    // A single pixel must get the same mapping as the rows, 100 to 110 here, so that a colour
    // converted on its own still matches the image.
    gray.convertColor(pixel);
    EXPECT_EQ(pixel.data()[0], 110);
    EXPECT_EQ(pullImage(gray, 2), (Bytes{110, 255}));

    // The filter works on its own copy of the adjuster.
    brightness.setBrightness(BrightnessAdjuster::kAll, -50);
    ImagePixel again(DMA::kPixelGray);
    again.data()[0] = 100;
    gray.convertColor(again);
    // Had the filter kept a reference to the adjuster, the later offset of -50 would give 50 here.
    EXPECT_EQ(again.data()[0], 110);

    // A missing input is reported through isValid; the constructor is expected to return normally.
    ColorAdjustFilter none(nullptr, brightness);
    EXPECT_FALSE(none.isValid());
}

} // namespace
