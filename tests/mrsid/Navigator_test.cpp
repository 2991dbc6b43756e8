// The navigator: scenes by corners, centre and ground coordinates, styles of taking a scene,
// clipping, rounding and the best fit of an image into a window.

#include "MrSidTestSupport.h"
#include "SyntheticImageReader.h"

#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_navigator.h"
#include "mrsid/lti_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <unistd.h>

namespace Navigator_test {

using namespace DororoDire;
using VellTest::SyntheticImageDesc;
using VellTest::SyntheticImageReader;

namespace {

// By default the image has the single magnification 1. The navigators keep a reference to the
// image, as getImage shows, so each test declares the image first and it outlives them.
std::unique_ptr<SyntheticImageReader> makeImage(unsigned int width, unsigned int height, double minMag = 1.0,
                                                double maxMag = 1.0)
{
    SyntheticImageDesc desc = MrSidTest::grayImage(width, height);
    desc.minMag = minMag;
    desc.maxMag = maxMag;
    return MrSidTest::syntheticReader(std::move(desc));
}

// Compares exactly, without tolerance, so the cases use values that doubles hold exactly. A
// navigator can be passed directly, since it converts to a scene.
void expectScene(LTIScene const& scene, double x, double y, double w, double h, double mag)
{
    EXPECT_EQ(scene.getX(), x);
    EXPECT_EQ(scene.getY(), y);
    EXPECT_EQ(scene.getWidth(), w);
    EXPECT_EQ(scene.getHeight(), h);
    EXPECT_EQ(scene.getMag(), mag);
}

// What the reading code sees of a navigator: a scene.
int rowsOf(LTIScene const& scene)
{
    return scene.getNumRows();
}

// One navigator is used throughout. Each setter replaces the whole scene, so the steps do not
// build on one another, except that a refused setter must leave the result of the step before.
TEST(LTINavigator, ScenesByCornersCentreAndGround)
{
    auto const image = makeImage(200, 100, 0.25, 1);
    LTINavigator nav(*image);
    expectScene(nav, 0, 0, 200, 100, 1);
    EXPECT_EQ(rowsOf(nav), 100);
    EXPECT_EQ(&nav.getImage(), image.get());

    // The lower-right corner is included: columns 0 to 99 make a width of 100.
    EXPECT_EQ(nav.setSceneAsULLR(0, 0, 99, 49, 1), 0u);
    expectScene(nav, 0, 0, 100, 50, 1);
    // Centre and size are pixels at the given magnification, so 0.5 scales nothing here: 50 - 20 /
    // 2 = 40 and 25 - 10 / 2 = 20.
    EXPECT_EQ(nav.setSceneAsCWH(50, 25, 20, 10, 0.5), 0u);
    expectScene(nav, 40, 20, 20, 10, 0.5);
    // The icon is the whole image at its minimum magnification: 200 * 0.25 by 100 * 0.25.
    EXPECT_EQ(nav.setSceneToIcon(), 0u);
    expectScene(nav, 0, 0, 50, 25, 0.25);
    EXPECT_EQ(nav.setSceneToFull(), 0u);
    expectScene(nav, 0, 0, 200, 100, 1);

    // Ground: the upper-left pixel's centre at (1000, 2000), 2 units a pixel.
    ASSERT_EQ(image->setGeoCoord(LTIGeoCoord(1000, 2000, 2, -2, 0, 0)), 0u);
    // Ground to pixels: (1020 - 1000) / 2 = 10 and (1990 - 2000) / -2 = 5, with the size divided
    // by 2 units a pixel. Unlike the pixel setters, the result is then multiplied by the
    // magnification, so at 0.5 everything halves and 2.5 stays unrounded.
    EXPECT_EQ(nav.setSceneAsGeoULWH(1020, 1990, 40, 20, 1), 0u);
    expectScene(nav, 10, 5, 20, 10, 1);
    EXPECT_EQ(nav.setSceneAsGeoULWH(1020, 1990, 40, 20, 0.5), 0u);
    expectScene(nav, 5, 2.5, 10, 5, 0.5);
    // The ground corner is a pixel centre and is included as well: 1038 is column 19 and 1972 is
    // row 14, so columns 10 to 19 and rows 5 to 14 make 10 by 10.
    EXPECT_EQ(nav.setSceneAsGeoULLR(1020, 1990, 1038, 1972, 1), 0u);
    expectScene(nav, 10, 5, 10, 10, 1);
    // The upper edge of a ground centre lies above it: Y grows upwards.
    EXPECT_EQ(nav.setSceneAsGeoCWH(1040, 1980, 40, 20, 1), 0u);
    expectScene(nav, 10, 5, 20, 10, 1);
    // The navigator's scene carries its own georeference.
    LTIGeoCoord const part = nav.getGeoCoord();
    // The origin moves with the scene's corner: 1000 + 10 * 2 and 2000 - 5 * 2.
    EXPECT_EQ(part.getX(), 1020.0);
    EXPECT_EQ(part.getY(), 1990.0);

    // A singular georeference: the ground setters fail and the scene stays.
    ASSERT_EQ(image->setGeoCoord(LTIGeoCoord(0, 0, 1, 1, 1, 1)), 0u);
    EXPECT_EQ(nav.setSceneAsGeoULWH(1, 1, 1, 1, 1), 1u);
    EXPECT_EQ(nav.setSceneAsGeoULLR(1, 1, 2, 2, 1), 1u);
    expectScene(nav, 10, 5, 20, 10, 1);
}

// A refused scene is still stored: in the failing cases the navigator ends up holding the scene as
// given, not the earlier one. Callers have to look at the status, not at the scene. The ground
// setters differ, as they keep the old scene when the georeference cannot be inverted.
TEST(LTINavigator, StylesOfTakingAScene)
{
    auto const image = makeImage(100, 50, 0.5, 1);
    struct Case {
        char const* what;
        LTIScene scene;
        // An int rather than the enum, so that the table can also hold a style that does not
        // exist.
        int style;
        LT_STATUS status;
        LTIScene result;
    };
    // The bounds are those of the image at the scene's own magnification. At 1, 10 + 90 = 100 just
    // fits and 91 does not. At 0.5 the image is 50 by 25, so clipping (40, 20) leaves 10 by 5.
    // Clipping a corner at -10 takes the lost part off the width: 50 - 10 = 40.
    Case const cases[] = {
        {"as is, outside", {500, 500, 10, 10, 1}, 1, 0, {500, 500, 10, 10, 1}},
        {"valid", {10, 10, 90, 40, 1}, 2, 0, {10, 10, 90, 40, 1}},
        {"valid at half size", {0, 0, 50, 25, 0.5}, 2, 0, {0, 0, 50, 25, 0.5}},
        {"one column too wide", {10, 10, 91, 40, 1}, 2, 50013u, {10, 10, 91, 40, 1}},
        {"magnification outside the range", {0, 0, 10, 10, 0.25}, 2, 50013u, {0, 0, 10, 10, 0.25}},
        {"negative corner", {-1, 0, 10, 10, 1}, 2, 50013u, {-1, 0, 10, 10, 1}},
        {"clipped", {-10, 40, 50, 50, 1}, 3, 0, {0, 40, 40, 10, 1}},
        {"clipped at half size", {40, 20, 50, 50, 0.5}, 3, 0, {40, 20, 10, 5, 0.5}},
        {"nothing left to clip", {100, 0, 10, 10, 1}, 3, 50013u, {100, 0, 10, 10, 1}},
        {"unknown style", {1, 2, 3, 4, 1}, 7, 2u, {1, 2, 3, 4, 1}},
    };
    for (Case const& c : cases) {
        // A new navigator for each case, since the scene left by a refused one would carry over.
        LTINavigator nav(*image);
        EXPECT_EQ(nav.setScene(c.scene, static_cast<LTINavigator::Style>(c.style)), c.status) << c.what;
        EXPECT_TRUE(nav.getScene() == c.result) << c.what;
    }
}

TEST(LTINavigator, ZoomsAndMoves)
{
    auto const image = makeImage(100, 50, 0.25, 2);
    LTINavigator nav(*image, LTIScene(10, 5, 20, 16, 1));
    // Zooming changes the magnification alone; corner and size keep their numbers and therefore
    // cover another part of the image. At 0.5 the image is 50 by 25, and the scene ending at (30,
    // 21) is still inside.
    EXPECT_EQ(nav.zoomTo(0.5, LTINavigator::STYLE_VALIDATE), 0u);
    expectScene(nav, 10, 5, 20, 16, 0.5);
    EXPECT_EQ(nav.zoomBy(4, LTINavigator::STYLE_AS_IS), 0u);
    expectScene(nav, 10, 5, 20, 16, 2);
    // 2 * 4 = 8 is above the maximum of 2. The refused magnification is kept, so the next step
    // sets it back to 1 explicitly.
    EXPECT_EQ(nav.zoomBy(4, LTINavigator::STYLE_VALIDATE), 50013u);
    EXPECT_EQ(nav.getMag(), 8.0);
    EXPECT_EQ(nav.zoomTo(1, LTINavigator::STYLE_AS_IS), 0u);
    // The scene would end at row 56 of 50, so its height is cut from 16 to 10.
    EXPECT_EQ(nav.moveTo(80, 40, LTINavigator::STYLE_CLIP), 0u);
    expectScene(nav, 80, 40, 20, 10, 1);

    // Moving the way a codec walks down an image: a step past the bottom is refused, and the
    // navigator holds the moved, unclipped scene.
    LTINavigator rows(*image, LTIScene(0, 0, 100, 16, 1));
    EXPECT_EQ(rows.moveBy(0, 16, LTINavigator::STYLE_CLIP), 0u);
    EXPECT_EQ(rows.moveBy(0, 16, LTINavigator::STYLE_CLIP), 0u);
    expectScene(rows, 0, 32, 100, 16, 1);
    EXPECT_EQ(rows.moveBy(0, 16, LTINavigator::STYLE_CLIP), 0u);
    expectScene(rows, 0, 48, 100, 2, 1);
    EXPECT_EQ(rows.moveBy(0, 16, LTINavigator::STYLE_CLIP), 50013u);
    // The clipped height of 2 is kept for later moves and does not grow back to 16. A walk that
    // needs full strips again has to set the scene anew.
    expectScene(rows, 0, 64, 100, 2, 1);
}

TEST(LTINavigator, ClippingAndRounding)
{
    // The scene below covers columns and rows 10 to 30, and every refused clip must leave exactly
    // that.
    auto const image = makeImage(100, 50);
    LTINavigator nav(*image, LTIScene(10, 10, 20, 20, 1));
    // Touching along an edge only leaves nothing; the scene stays.
    EXPECT_FALSE(nav.clipToScene(LTIScene(30, 0, 10, 50, 1)));
    EXPECT_FALSE(nav.clipToScene(LTIScene(0, 30, 100, 5, 1)));
    // An overlap of 5e-9 pixels counts as none, so rounding noise does not yield a sliver of a
    // scene.
    EXPECT_FALSE(nav.clipToScene(LTIScene(30 - 5e-9, 0, 10, 50, 1)));
    EXPECT_FALSE(nav.clipToScene(LTIScene(40, 40, 5, 5, 1)));
    EXPECT_FALSE(nav.clipToScene(LTIScene(std::nan(""), 0, 10, 10, 1)));
    expectScene(nav, 10, 10, 20, 20, 1);
    // The overlap takes the navigator's magnification.
    EXPECT_TRUE(nav.clipToScene(LTIScene(25, 5, 100, 10, 0.5)));
    expectScene(nav, 25, 10, 5, 5, 1);

    // A scene whose coordinates are not numbers never clips to the image.
    LTINavigator bad(*image, LTIScene(0, 0, std::numeric_limits<double>::infinity(), 10, 1));
    // The infinite right edge is simply cut to the image's. In the next case -infinity + infinity
    // is not a number, so there is no right edge to cut.
    EXPECT_TRUE(bad.clipToImage());
    LTINavigator worse(*image, LTIScene(-std::numeric_limits<double>::infinity(), 0,
                                        std::numeric_limits<double>::infinity(), 10, 1));
    EXPECT_FALSE(worse.clipToImage());

    // Each value rounds by itself: the width is not made from rounded corners.
    LTINavigator r(*image, LTIScene(0.4, 0.6, 10.5, 2.4, 0.5));
    r.roundScene();
    expectScene(r, 0, 1, 11, 2, 0.5);
    // Halves round upwards, not away from zero: -1.5 becomes -1, where std::round would give -2. A
    // width of 0.49 may become 0, and 1e10 + 0.5 shows that values beyond 32 bits survive.
    LTINavigator n(*image, LTIScene(-0.5, -1.5, 0.49, 1e10 + 0.5, 1));
    n.roundScene();
    expectScene(n, 0, -1, 0, 1e10 + 1, 1);
}

TEST(LTINavigator, ValidityNeedsTheImageAndTheMagnificationRange)
{
    auto const image = makeImage(101, 33, 0.25, 1);
    struct Case {
        LTIScene scene;
        bool valid;
    };
    // The image's size at a magnification is rounded up: 101 by 33 at 0.5 is 50.5 by 16.5, so 51
    // by 17 is valid and 51.5 is not. The 13 by 5 scene would fit at 0.125, but that is below the
    // minimum. NaN must be refused although it compares false with both limits.
    Case const cases[] = {
        {{0, 0, 101, 33, 1}, true},   {{0, 0, 51, 17, 0.5}, true},  {{0, 0, 51.5, 17, 0.5}, false},
        {{0, 0, 26, 9, 0.25}, true},  {{0, 0, 13, 5, 0.125}, false}, {{0, 0, 1, 1, 2}, false},
        {{-0.1, 0, 1, 1, 1}, false},  {{0, 0, 1, 1, -1}, false},    {{0, 0, 1, 1, std::nan("")}, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(LTINavigator(*image, c.scene).isSceneValid(), c.valid) << c.scene.getWidth() << " at "
                                                                         << c.scene.getMag();
}

TEST(LTINavigator, BestFitHalvesUntilTheImageFits)
{
    struct Case {
        char const* what;
        unsigned int width, height;
        double minMag, maxMag;
        double windowW, windowH;
        LT_STATUS status;
        double mag;
        double w, h;
    };
    // The search starts at the largest magnification, capped at 256, and halves. The width may
    // equal the window's but the height must be smaller. For the 3 by 3 window, 1/256 gives 4 by
    // 2, too wide, and 1/512 gives 2 by 1. In the last case even the minimum leaves 128 columns
    // for a window of 100.
    Case const cases[] = {
        {"an equal width fits", 1024, 512, 0.125, 1, 512, 512, 0, 0.5, 512, 256},
        {"an equal height does not", 1024, 512, 0.125, 1, 1024, 512, 0, 0.5, 512, 256},
        {"fits at once", 1024, 512, 0.125, 1, 2000, 2000, 0, 1, 1024, 512},
        {"larger magnifications tried first", 100, 50, 0.125, 4, 250, 150, 0, 2, 200, 100},
        {"at most 256", 2, 2, 0.125, 1024, 1e9, 1e9, 0, 256, 512, 512},
        {"rounding up at small sizes", 1024, 512, 1.0 / 1024, 1, 3, 3, 0, 1.0 / 512, 2, 1},
        {"nothing down to the minimum", 1024, 512, 0.125, 1, 100, 100, 1u, 0, 0, 0},
    };
    for (Case const& c : cases) {
        auto const image = makeImage(c.width, c.height, c.minMag, c.maxMag);
        LTINavigator const nav(*image, LTIScene(1, 2, 3, 4, 1));
        LTIScene out(-1, -1, -1, -1, -1);
        EXPECT_EQ(nav.bestFit(c.windowW, c.windowH, out), c.status) << c.what;
        // On failure the size and magnification in the table are only fillers, so the output is
        // not compared.
        if (c.status == 0)
            expectScene(out, 0, 0, c.w, c.h, c.mag);
        // The search works from the image alone and leaves the navigator's own scene as it was.
        expectScene(nav, 1, 2, 3, 4, 1);
    }
}

TEST(LTINavigator, BestFitEndsWhenTheMagnificationStopsBeingANumber)
{
    // A window no image fits, a minimum magnification of 0 or not a number, a maximum that is
    // not positive and finite: the halving must end all the same.
    struct Case {
        double minMag, maxMag;
    };
    // Halving infinity gives infinity again, and any comparison with NaN is false, so a loop that
    // only waits to pass the minimum might never stop. With a minimum of 0, halving goes on until
    // the value underflows to 0.
    Case const cases[] = {{0, 1}, {std::nan(""), 1}, {-1, 1}, {0, std::nan("")}, {0, 0}, {0, -4},
                          {0, std::numeric_limits<double>::infinity()}};
    ::alarm(5);
    for (Case const& c : cases) {
        auto const image = makeImage(100, 100, c.minMag, c.maxMag);
        LTINavigator const nav(*image);
        LTIScene out;
        // A window height of 0 fits no image, as the height must be smaller than the window's, so
        // each case has to run out of magnifications and return 1.
        EXPECT_EQ(nav.bestFit(100, 0, out), 1u) << c.minMag << " .. " << c.maxMag;
    }
    ::alarm(0);
}

} // namespace

} // namespace Navigator_test
