// Linear and rectangular gradients against the numpy model, the colour conversions, hue turns,
// carries, degenerate geometry and invalid models.
#include "VellFilters/LinearGradient.h"
#include "VellFilters/RectangularGradient.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel16.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

// Adds nothing to SessionTest; it only gives these tests a common name and the session's setup.
class Gradients : public SessionTest {};

// Reads the gradient to its end, so each object can be pulled only once; the tests that compare
// several pulls build a new gradient for each.
Bytes pullAll(RowProviderInterface& gradient)
{
    // Any model other than gray is taken to have 4 bytes per pixel, which fits the RgbModel used
    // here.
    bool const gray = gradient.dataModel()->dataModelType() == DMA::kRgbGrayModel;
    return pullImage(gradient, static_cast<std::size_t>(gradient.size().width) * (gray ? 1 : 4));
}

TEST_F(Gradients, MatchTheModel)
{
    RgbGrayModel const gray;
    RgbModel const rgb;
    // For a linear gradient a and b are its start and end, for a rectangular one its centre and a
    // corner. An empty table keeps the default key positions.
    struct Case {
        char const* file;
        bool linear;
        DataModel const* model;
        Gradient::EColorSpace space;
        std::vector<RgbColor> colours;
        std::vector<double> table;
        Offset a, b;
    };
    // neighbourhood.py's GRADIENTS, 64 x 48.
    std::vector<Case> const cases = {
        {"grad-linear.gray", true, &gray, Gradient::kRgb, {{0, 9, 9}, {200, 1, 1}, {30, 2, 2}}, {}, {5, 40}, {60, 3}},
        {"grad-linear-hsv.rgba", true, &rgb, Gradient::kHsvHueUp,
         {{255, 0, 0}, {0, 0, 255}, {128, 128, 128}, {0, 200, 0}}, {}, {10, 10}, {50, 30}},
        {"grad-linear-rgb.rgba", true, &rgb, Gradient::kRgb, {{0, 0, 0}, {255, 128, 0}, {10, 250, 100}}, {}, {3, 7}, {58, 7}},
        {"grad-linear-vertical.rgba", true, &rgb, Gradient::kHsvHueDown, {{255, 0, 0}, {0, 255, 0}}, {}, {20, 2}, {20, 40}},
        {"grad-rect-hsv.rgba", false, &rgb, Gradient::kHsvHueDown, {{255, 255, 0}, {0, 128, 255}, {40, 40, 40}}, {},
         {30, 20}, {60, 46}},
        {"grad-rect.gray", false, &gray, Gradient::kRgb, {{250, 0, 0}, {10, 0, 0}, {180, 0, 0}, {60, 0, 0}},
         {0.3, 0.2, 0.7, 0.9}, {32, 24}, {10, 4}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        // Key colours whose alpha varies: gradient pixels are opaque all the same.
        std::vector<RgbColor> colours = c.colours;
        for (RgbColor& colour : colours)
            colour.setAlpha(17);
        // Held through the base class so that both kinds go through the same table and row checks.
        std::unique_ptr<Gradient> gradient;
        if (c.linear)
            gradient = std::make_unique<LinearGradient>(Size(64, 48), c.model, c.a, c.b, c.space,
                                                        static_cast<int>(colours.size()), colours.data());
        else
            gradient = std::make_unique<RectangularGradient>(Size(64, 48), c.model, c.a, c.b, c.space,
                                                             static_cast<int>(colours.size()), colours.data());
        if (!c.table.empty())
            gradient->setTransitionTable(static_cast<int>(c.table.size()), c.table.data());
        ASSERT_TRUE(gradient->isValid());
        // Counts rows still to be delivered: all 48 before the pull and none after it.
        EXPECT_EQ(gradient->rowsRemaining(), 48);
        EXPECT_EQ(pullAll(*gradient), filterFixture("neighbourhood/" + std::string(c.file)));
        EXPECT_EQ(gradient->rowsRemaining(), 0);
    }
}

TEST_F(Gradients, ColourConversions)
{
    struct Case {
        RgbColor rgb;
        Gradient::SHsvColor hsv;
    };
    // Hues rounded to nearest (ties to even); a gray has no hue.
    std::vector<Case> const cases = {
        {{255, 0, 0}, {0, 255, 255}},      {{0, 255, 0}, {120, 255, 255}},   {{0, 0, 255}, {240, 255, 255}},
        {{255, 255, 0}, {60, 255, 255}},   {{255, 0, 255}, {300, 255, 255}}, {{100, 100, 100}, {500, 0, 100}},
        {{0, 0, 0}, {500, 0, 0}},          {{200, 100, 50}, {20, 191, 200}}, {{255, 0, 1}, {360, 255, 255}},
        {{10, 20, 30}, {210, 170, 30}},
    };
    // For (200, 100, 50) the value is 200, the saturation 255 * 150 / 200 = 191.25, so 191, and
    // the hue 60 * 50 / 150 = 20. For (255, 0, 1) the hue is about 359.8 and rounds to 360, not to
    // 0, so code that compares hues must treat the two as equal.
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.rgb.red()) << " " << int(c.rgb.green()) << " " << int(c.rgb.blue()));
        Gradient::SHsvColor hsv{};
        Gradient::RgbToHsv(c.rgb, hsv);
        EXPECT_EQ(hsv.hue, c.hsv.hue);
        EXPECT_EQ(hsv.saturation, c.hsv.saturation);
        EXPECT_EQ(hsv.value, c.hsv.value);
    }
    struct Back {
        Gradient::SHsvColor hsv;
        RgbColor rgb;
    };
    // Sector 5 at f = 0.5: 127.5 rounds to the even 128. Hue 360 is hue 0.
    std::vector<Back> const backs = {
        {{330, 255, 255}, {255, 0, 128}}, {{360, 255, 255}, {255, 0, 0}},   {{0, 255, 255}, {255, 0, 0}},
        {{120, 255, 255}, {0, 255, 0}},   {{500, 0, 77}, {77, 77, 77, 9}}, {{90, 128, 200}, {150, 200, 100}},
    };
    // For hue 90, saturation 128 and value 200, the hue lies halfway through its sector: the
    // lowest channel is 200 * (1 - 128 / 255), about 99.6, so 100, and the falling one is about
    // 149.8, so 150.
    for (Back const& b : backs) {
        SCOPED_TRACE(b.hsv.hue);
        // Starts from a colour that matches no expected result, so a conversion that writes
        // nothing would fail.
        RgbColor colour(1, 2, 3, 9);
        Gradient::HsvToRgb(b.hsv, colour);
        EXPECT_EQ(colour, b.rgb);
    }
}

// Rows of a horizontal gradient across a 256-wide image, as RGB pixels.
Bytes horizontalRow(Gradient::EColorSpace space, std::vector<RgbColor> colours, int width = 256)
{
    // Declared before the gradient, which is given its address, and so destroyed after it.
    RgbModel const rgb;
    // The end point is the last column, so the first and last pixels fall on the first and last
    // keys. Two rows are made and only the first is returned.
    LinearGradient gradient(Size(width, 2), &rgb, Offset(0, 0), Offset(width - 1, 0), space,
                            static_cast<int>(colours.size()), colours.data());
    Bytes const image = pullAll(gradient);
    return Bytes(image.begin(), image.begin() + 4 * width);
}

TEST_F(Gradients, CarriesAndHueTurns)
{
    // Black to white: from 0 to 255 in steps of 1, never wrapping at the top.
    Bytes const ramp = horizontalRow(Gradient::kRgb, {RgbColor(0, 0, 0), RgbColor(255, 255, 255)});
    EXPECT_EQ(ramp[0], 0);
    EXPECT_EQ(ramp[4 * 255], 255);
    for (int x = 1; x < 256; ++x) {
        // The bytes are promoted to int before the subtraction, so a wrap from 255 to 0 shows up
        // as -255 instead of passing as a step of 1. The exact slope is 255 / 255 = 1 per column;
        // 0 and 2 leave room for rounding.
        int const step = ramp[4 * static_cast<std::size_t>(x)] - ramp[4 * static_cast<std::size_t>(x) - 4];
        EXPECT_TRUE(step == 0 || step == 1 || step == 2) << x;
        EXPECT_EQ(ramp[4 * static_cast<std::size_t>(x) + 3], 255);
    }

    // Red (hue 0) to green (hue 120): turning down passes 300 and 240, turning up passes 60.
    auto hues = [](Bytes const& row) {
        std::vector<int> h;
        for (std::size_t i = 0; i < row.size(); i += 4) {
            Gradient::SHsvColor hsv{};
            Gradient::RgbToHsv(RgbColor(row[i], row[i + 1], row[i + 2]), hsv);
            // Gray pixels become -1, which no real hue can equal, and 360 is folded onto 0.
            h.push_back(hsv.hue == Gradient::kNoHue ? -1 : hsv.hue % 360);
        }
        return h;
    };
    // The tolerance of 2 allows for the distance between columns: a full turn over 256 columns
    // moves about 1.4 degrees each. The difference does not wrap around at 360, so ask only for
    // hues well away from 0.
    auto passes = [](std::vector<int> const& h, int hue) {
        return std::any_of(h.begin(), h.end(), [&](int v) { return std::abs(v - hue) <= 2; });
    };
    // Going down from 0 to 120 covers 240 degrees through 300 and 240, while going up covers just
    // 120. A hue seen on one way and missing on the other tells the directions apart.
    std::vector<int> const down = hues(horizontalRow(Gradient::kHsvHueDown, {RgbColor(255, 0, 0), RgbColor(0, 255, 0)}));
    EXPECT_TRUE(passes(down, 300));
    EXPECT_TRUE(passes(down, 240));
    EXPECT_FALSE(passes(down, 60));
    std::vector<int> const up = hues(horizontalRow(Gradient::kHsvHueUp, {RgbColor(255, 0, 0), RgbColor(0, 255, 0)}));
    EXPECT_TRUE(passes(up, 60));
    EXPECT_FALSE(passes(up, 240));
    // Equal hues make a full turn.
    std::vector<int> const turn =
        hues(horizontalRow(Gradient::kHsvHueUp, {RgbColor(255, 0, 0), RgbColor(128, 0, 0)}));
    // Both keys have hue 0 and differ only in value, so 180 can appear only if the hue goes round
    // the circle.
    EXPECT_TRUE(passes(turn, 180));

    // A gray key takes the other key's hue: no other hue appears on the way.
    for (auto space : {Gradient::kHsvHueDown, Gradient::kHsvHueUp}) {
        // The gray key is tried at either end, since the hue has to be borrowed from the following
        // key in one case and from the preceding one in the other.
        for (bool grayFirst : {true, false}) {
            std::vector<RgbColor> keys = {RgbColor(128, 128, 128), RgbColor(0, 0, 255)};
            if (!grayFirst)
                std::swap(keys[0], keys[1]);
            for (int hue : hues(horizontalRow(space, keys)))
                EXPECT_TRUE(hue == 240 || hue == -1) << hue;
        }
    }
}

TEST_F(Gradients, Geometry)
{
    RgbGrayModel const gray;
    // Only red is set, and it becomes the gray level: the checks below expect 10 for key 0 and 40
    // for the last key.
    RgbColor const keys[3] = {RgbColor(10, 0, 0), RgbColor(200, 0, 0), RgbColor(40, 0, 0)};
    struct Case {
        char const* what;
        // Returns a new object that the caller owns; the loop puts it into a unique_ptr at once.
        std::function<Gradient*()> make;
        std::function<void(Bytes const&)> check;
    };
    // These must stay constants known at compile time, because the check for extreme corners uses
    // them in a lambda that captures nothing.
    int const w = 20, h = 12;
    auto all = [](unsigned char level) {
        // The level is captured by value, since the outer lambda's parameter is gone by the time
        // the check runs.
        return [level](Bytes const& image) {
            for (unsigned char v : image)
                ASSERT_EQ(v, level);
        };
    };
    // Compares each row with row 0, which is enough to show that all rows are alike.
    auto rowsEqual = [&](Bytes const& image) {
        for (int y = 1; y < h; ++y)
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + w, image.begin() + y * w)) << y;
    };
    // Compares each pixel with the first one of its own row; rows may differ from one another.
    auto columnsEqual = [&](Bytes const& image) {
        for (int y = 0; y < h; ++y)
            for (int x = 1; x < w; ++x)
                EXPECT_EQ(image[static_cast<std::size_t>(y * w + x)], image[static_cast<std::size_t>(y * w)]) << x << ", " << y;
    };
    // A flat rectangle shares a row or a column between centre and corner, so its extent in one
    // direction is 0, and key 0 is expected everywhere. The extreme corners span the whole int
    // range, where a plain int difference would overflow; only the number of bytes is checked
    // there.
    std::vector<Case> const cases = {
        {"start equal to end: key 0", [&] { return new LinearGradient(Size(w, h), &gray, Offset(5, 5), Offset(5, 5), Gradient::kRgb, 3, keys); }, all(10)},
        {"one row: every row alike", [&] { return new LinearGradient(Size(w, h), &gray, Offset(2, 3), Offset(15, 3), Gradient::kRgb, 3, keys); }, rowsEqual},
        {"one column: every row uniform", [&] { return new LinearGradient(Size(w, h), &gray, Offset(7, 1), Offset(7, 10), Gradient::kRgb, 3, keys); }, columnsEqual},
        {"flat rectangle: key 0", [&] { return new RectangularGradient(Size(w, h), &gray, Offset(10, 6), Offset(18, 6), Gradient::kRgb, 3, keys); }, all(10)},
        {"flat rectangle, corner on the column", [&] { return new RectangularGradient(Size(w, h), &gray, Offset(10, 6), Offset(10, 0), Gradient::kRgb, 3, keys); }, all(10)},
        {"rectangle far away: the last key", [&] { return new RectangularGradient(Size(w, h), &gray, Offset(-100, -100), Offset(-90, -95), Gradient::kRgb, 3, keys); }, all(40)},
        {"rectangle of extreme corners", [&] { return new RectangularGradient(Size(w, h), &gray, Offset(INT_MAX, INT_MIN), Offset(INT_MIN, INT_MAX), Gradient::kRgb, 3, keys); },
         [](Bytes const& image) { EXPECT_EQ(image.size(), static_cast<std::size_t>(w * h)); }},
        {"no colours: white to black", [&] { return new LinearGradient(Size(w, h), &gray, Offset(0, 0), Offset(w - 1, 0), Gradient::kRgb, 1, keys); },
         [&](Bytes const& image) {
             // A key count of 1 is passed here. One key cannot form a gradient, so the keys are
             // ignored and white to black is used.
             EXPECT_EQ(image[0], 255);
             EXPECT_EQ(image[static_cast<std::size_t>(w - 1)], 0);
         }},
        {"square centre is key 0, border the last",
         [&] { return new RectangularGradient(Size(w, h), &gray, Offset(6, 6), Offset(11, 11), Gradient::kRgb, 3, keys); },
         [&](Bytes const& image) {
             EXPECT_EQ(image[static_cast<std::size_t>(6 * w + 6)], 10);
             // The corner (11, 11) is 5 away from the centre (6, 6), so (6, 1) lies exactly on the
             // upper border.
             EXPECT_EQ(image[static_cast<std::size_t>(1 * w + 6)], 40);
             // Column 19 is 13 away from the centre, well outside the square, and keeps the
             // border's colour.
             EXPECT_EQ(image[static_cast<std::size_t>(6 * w + 19)], 40);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Gradient> gradient(c.make());
        ASSERT_TRUE(gradient->isValid());
        c.check(pullAll(*gradient));
    }
}

TEST_F(Gradients, TransitionTables)
{
    RgbGrayModel const gray;
    RgbColor const keys[3] = {RgbColor(0, 0, 0), RgbColor(100, 0, 0), RgbColor(200, 0, 0)};
    auto row = [&](std::vector<double> table) {
        // The gradient runs from column 0 to column 100, so a column number is a percentage: key
        // position 0.2 is column 20.
        LinearGradient gradient(Size(101, 1), &gray, Offset(0, 0), Offset(100, 0), Gradient::kRgb, 3, keys);
        if (!table.empty())
            gradient.setTransitionTable(static_cast<int>(table.size()), table.data());
        return pullAll(gradient);
    };
    Bytes const plain = row({});
    // Without a table the keys sit at 0, 0.5 and 1. Column 50 is the middle key, 100, and column
    // 20 is 20 / 50 of the way to it, 40.
    EXPECT_NEAR(plain[50], 100, 2);
    EXPECT_NEAR(plain[20], 40, 2);
    // The middle key moved to 0.2; the ends are forced to 0 and 1.
    Bytes const moved = row({0.5, 0.2, 0.5});
    EXPECT_NEAR(moved[20], 100, 2);
    // The table gave 0.5 for both ends, yet the first and last columns still show the outer keys
    // exactly.
    EXPECT_EQ(moved[0], 0);
    EXPECT_EQ(moved[100], 200);
    // Another count, or positions that do not increase, change nothing.
    EXPECT_EQ(row({0.0, 0.2, 0.4, 1.0}), plain);
    EXPECT_EQ(row({0.0, 1.0}), plain);
    EXPECT_EQ(row({0.0, 1.2, 1.0}), plain);
    EXPECT_EQ(row({0.0, 0.0, 1.0}), plain);
    // Ordered comparisons with NaN are false, so a test for positions that fall or repeat would
    // let it through; the positions have to be shown to increase.
    EXPECT_EQ(row({0.0, std::nan(""), 1.0}), plain);
}

TEST_F(Gradients, InvalidModelsProduceNothing)
{
    RgbColor const keys[2] = {RgbColor(0, 0, 0), RgbColor(255, 255, 255)};
    BitonalModel const bits;
    RgbModel16i const wide;
    DataModel const plainWide(DMA::kDataTypeUnsigned, DMA::kBits16, 16);
    DataModel const mislabelled(DMA::kRgbModel, DMA::kDataTypeUnsigned, DMA::kBits8, 8);
    // The last entry carries the RGB type on a plain 8-bit DataModel, so a type label alone must
    // not make a gradient valid.
    std::vector<DataModel const*> const models = {nullptr, &bits, &wide, &plainWide, &mislabelled};
    for (DataModel const* model : models) {
        LinearGradient gradient(Size(8, 2), model, Offset(0, 0), Offset(7, 0), Gradient::kRgb, 2, keys);
        EXPECT_FALSE(gradient.isValid());
        // Larger than the 8 * 4 = 32 bytes of an RGB row, so the refusal cannot be put down to a
        // short buffer.
        DataBuffer row(64);
        std::memset(row.dataPtr(), 7, 64);
        gradient.getNextRow(row);
        EXPECT_EQ(row.dataPtr()[0], 7);
        // The count stays at 2, so a loop that pulls rows until none remain would never end on an
        // invalid gradient; check isValid first.
        EXPECT_EQ(gradient.rowsRemaining(), 2);
    }
    RgbModel const rgb;
    // Model, size and keys are all usable here, which leaves the colour space as the only reason
    // for the gradient to be invalid.
    RectangularGradient unknownSpace(Size(8, 2), &rgb, Offset(0, 0), Offset(4, 4),
                                     static_cast<Gradient::EColorSpace>(3), 2, keys);
    EXPECT_FALSE(unknownSpace.isValid());

    // A buffer shorter than a row is left alone and the row not counted.
    RectangularGradient gradient(Size(8, 2), &rgb, Offset(0, 0), Offset(4, 4), Gradient::kRgb, 2, keys);
    EXPECT_EQ(gradient.bytesPerRow(), 32);
    // One byte less than the 32 that a row needs.
    DataBuffer shortRow(31);
    std::memset(shortRow.dataPtr(), 7, 31);
    gradient.getNextRow(shortRow);
    EXPECT_EQ(shortRow.dataPtr()[0], 7);
    EXPECT_EQ(gradient.rowsRemaining(), 2);
    // No spans: the whole row, reported as not given.
    EXPECT_FALSE(gradient.hasSpanInfo());
    EXPECT_EQ(gradient.numSpans(), 0);
    // Both start at -1 to show that the call fills them in even though it returns false: x = 0 and
    // the full width of 8.
    int x = -1, length = -1;
    EXPECT_FALSE(gradient.getNextSpan(x, length));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(gradient.size(), Size(8, 2));
}

} // namespace
