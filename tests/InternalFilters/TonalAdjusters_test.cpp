// Gamma, linear and user-table adjusters: their tables, levels, channel selector and copies.
#include "InternalFilters/GammaAdjuster.h"
#include "InternalFilters/LinearAdjuster.h"
#include "InternalFilters/UserTableAdjuster.h"

#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Vell;
using namespace InternalFilters;

namespace {

using DMA = DataModelAttributes;

std::vector<int> tableOf(TonalTableAdjuster const& adjuster)
{
    std::vector<int> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(adjuster.functionValue(i));
    return table;
}

TEST(GammaAdjuster, Tables)
{
    GammaAdjuster fresh;
    EXPECT_FALSE(fresh.hasAdjustment());
    // 255 t + 0.5 rounds to even: even levels stay, odd ones go up by one.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(fresh.functionValue(i), i % 2 == 0 || i == 255 ? i : i + 1) << i;

    struct Case {
        double gamma;
        int low, high;
        std::vector<std::pair<int, int>> entries;
    };
    std::vector<Case> const cases = {
        {2.2, 0, 255, {{0, 0}, {1, 21}, {64, 137}, {128, 187}, {255, 255}}},
        {1.0, 50, 200, {{0, 0}, {49, 0}, {50, 0}, {125, 128}, {199, 254}, {200, 255}, {255, 255}}},
        // Equal levels: below is 0, the rest 255.
        {1.0, 90, 90, {{89, 0}, {90, 255}, {91, 255}}},
        // Levels beyond the sample range and odd gammas saturate rather than wrap.
        {1.0, -1000, 2000000000, {{0, 1}, {255, 1}}},
        {0.0, 0, 255, {{0, 0}, {254, 0}, {255, 255}}},
        {-1.0, 0, 255, {{0, 255}, {128, 255}}},
        {std::numeric_limits<double>::quiet_NaN(), 0, 255, {{0, 0}, {100, 0}, {255, 255}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.gamma);
        GammaAdjuster gamma;
        gamma.setGamma(c.gamma);
        gamma.setLevels(c.low, c.high);
        for (auto const& [level, value] : c.entries)
            EXPECT_EQ(gamma.functionValue(level), value) << level;
        EXPECT_TRUE(gamma.hasAdjustment());
    }
    EXPECT_EQ(fresh.functionValue(-1), 0);
    EXPECT_EQ(fresh.functionValue(256), 0);
}

TEST(LinearAdjuster, Tables)
{
    LinearAdjuster none;
    none.setLevels(50, 100);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(none.functionValue(i), i);
    EXPECT_TRUE(none.hasAdjustment());

    Point2d const curve[3] = {Point2d(0, 0), Point2d(128, 64), Point2d(255, 255)};
    LinearAdjuster three;
    three.setPoints(3, curve);
    EXPECT_EQ(three.functionValue(64), 32);
    EXPECT_EQ(three.functionValue(128), 64);
    EXPECT_EQ(three.functionValue(191), 159);
    EXPECT_EQ(three.functionValue(255), 255);
    EXPECT_TRUE(three.hasAdjustment());

    // Before the first point the line runs with slope 0.5; levels cut the ends.
    Point2d const late[2] = {Point2d(100, 50), Point2d(200, 250)};
    LinearAdjuster cut;
    cut.setPoints(2, late);
    cut.setLevels(20, 220);
    EXPECT_EQ(cut.functionValue(19), 0);
    EXPECT_EQ(cut.functionValue(20), 10);
    EXPECT_EQ(cut.functionValue(150), 150);
    EXPECT_EQ(cut.functionValue(219), 250);
    EXPECT_EQ(cut.functionValue(220), 255);

    // Results beyond a byte saturate instead of wrapping.
    Point2d const steep[2] = {Point2d(0, -100), Point2d(10, 400)};
    LinearAdjuster saturated;
    saturated.setPoints(2, steep);
    EXPECT_EQ(saturated.functionValue(1), 0);
    EXPECT_EQ(saturated.functionValue(9), 255);
}

TEST(LinearAdjuster, LastPointHoldsItsOutput)
{
    // 32 points ending below high: there is no 33rd point to aim at, so the curve stays at the
    // last point's output up to high - 1.
    std::vector<Point2d> points;
    for (int k = 0; k < 32; ++k)
        points.emplace_back(4.0 * k, 2.0 * k);
    LinearAdjuster full;
    full.setPoints(32, points.data());
    EXPECT_EQ(full.functionValue(62), 31);
    EXPECT_EQ(full.functionValue(124), 62);
    for (int i = 125; i < 255; ++i)
        ASSERT_EQ(full.functionValue(i), 62) << i;
    EXPECT_EQ(full.functionValue(255), 255);

    // Slots beyond the points in use are not read, even when an earlier call filled them.
    std::vector<Point2d> many(32, Point2d(5, 200));
    LinearAdjuster reused;
    reused.setPoints(32, many.data());
    Point2d const two[2] = {Point2d(0, 0), Point2d(100, 100)};
    reused.setPoints(2, two);
    EXPECT_EQ(reused.functionValue(50), 50);
    EXPECT_EQ(reused.functionValue(180), 100);

    // More than 32 points: the first 32 are used.
    std::vector<Point2d> extra = points;
    extra.emplace_back(200.0, 255.0);
    LinearAdjuster capped;
    capped.setPoints(33, extra.data());
    EXPECT_EQ(capped.functionValue(200), 62);
}

TEST(UserTableAdjuster, LevelsCutTheTable)
{
    UserTableAdjuster user;
    EXPECT_FALSE(user.hasAdjustment());
    user.setLevels(10, 200);
    EXPECT_TRUE(user.hasAdjustment());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(user.functionValue(i), i < 10 ? 0 : (i < 200 ? i : 255)) << i;

    std::vector<unsigned char> table(256, 42);
    UserTableAdjuster constant;
    constant.setTable(table.data());
    EXPECT_TRUE(constant.hasAdjustment());
    EXPECT_EQ(constant.functionValue(0), 42);
    constant.setTable(nullptr);
    EXPECT_EQ(constant.functionValue(0), 42);
    // High below low: 255 from high on.
    constant.setLevels(100, 50);
    EXPECT_EQ(constant.functionValue(49), 0);
    EXPECT_EQ(constant.functionValue(50), 255);
}

TEST(TonalAdjusters, ChannelSelectorAndCopies)
{
    std::vector<unsigned char> table(256, 7);
    UserTableAdjuster user;
    user.setTable(table.data());
    EXPECT_EQ(user.rgbChannel(), TonalAdjustInterface::kAll);

    struct Case {
        int channel;
        RgbColor expected;
    };
    std::vector<Case> const cases = {{0, RgbColor(7, 20, 30, 40)},
                                     {1, RgbColor(10, 7, 30, 40)},
                                     {2, RgbColor(10, 20, 7, 40)},
                                     {3, RgbColor(7, 7, 7, 40)},
                                     {4, RgbColor(10, 20, 30, 40)},
                                     {-1, RgbColor(10, 20, 30, 40)}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.channel);
        user.setRgbChannel(static_cast<TonalAdjustInterface::Channel>(c.channel));
        RgbColor colour(10, 20, 30, 40);
        user.adjustColors(1, &colour);
        EXPECT_EQ(colour, c.expected);

        ImagePixel in(DMA::kPixelRgba);
        in.data()[0] = 10;
        in.data()[1] = 20;
        in.data()[2] = 30;
        in.data()[3] = 40;
        ImagePixel out(DMA::kPixel8);
        user.adjustColor(in, out);
        EXPECT_EQ(RgbColor(out.data()[0], out.data()[1], out.data()[2], out.data()[3]), c.expected);

        // Gray levels go through the table whatever the selector.
        unsigned char level = 99;
        user.adjustColors(1, &level);
        EXPECT_EQ(level, 7);
    }

    // A copy keeps every setting and is independent of the original.
    GammaAdjuster gamma;
    gamma.setGamma(2.2);
    gamma.setLevels(5, 250);
    gamma.setRgbChannel(TonalAdjustInterface::kBlue);
    std::unique_ptr<VellFilters::ColorAdjustInterface> copy(gamma.clone());
    gamma.setGamma(1.0);
    auto const& copied = dynamic_cast<GammaAdjuster const&>(*copy);
    EXPECT_EQ(copied.gamma(), 2.2);
    EXPECT_EQ(copied.rgbChannel(), TonalAdjustInterface::kBlue);
    EXPECT_NE(tableOf(copied), tableOf(gamma));
    int low = 0, high = 0;
    dynamic_cast<GammaAdjuster&>(*copy).getLevels(low, high);
    EXPECT_EQ(low, 5);
    EXPECT_EQ(high, 250);

    // Pixels of other types pass unchanged; nothing happens for counts of 0 or less.
    ImagePixel palette(DMA::kPixelPaletteIndex);
    palette.data()[0] = 3;
    ImagePixel out(DMA::kPixel8);
    user.adjustColor(palette, out);
    EXPECT_TRUE(out == palette);
    unsigned char level = 3;
    user.adjustColors(0, &level);
    user.adjustColors(-5, &level);
    EXPECT_EQ(level, 3);
}

} // namespace
