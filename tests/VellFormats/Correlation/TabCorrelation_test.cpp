// Tab files: control points, the lines passed over, and files without points.
#include "SideFileTestSupport.h"
#include "VellFormats/Correlation/FormatCodecTabCorrelation.h"

#include <memory>
#include <string>
#include <unistd.h>

namespace {

using VellTest::placementOf;
using VellTest::writeFile;

// Each test gets its own directory and codec. The image named beside the tab file is not created;
// its name serves to find "img.tab".
class TabFiles : public ::testing::Test {
protected:
    // Runs the steps in the order they depend on each other: the tab file must exist before the
    // constructor looks for it, and dimensions and any resolution must be set before
    // readCorrelation() uses them. The object is valid once the file is found, and the caller
    // checks whether it still is after reading.
    std::unique_ptr<FormatCodecTabCorrelation> read(std::string const& text, Vell::Vector2d const* resolution = nullptr)
    {
        writeFile(dir.file("img.tab"), text);
        auto tab = std::make_unique<FormatCodecTabCorrelation>(codec, VellTest::pathSpec(dir.file("img.tif")), nullptr);
        EXPECT_TRUE(tab->isValid());
        // The first argument is the height: the corner expected in the tests lies 100 rows below
        // the top edge.
        tab->setImageDimensions(100, 60);
        if (resolution != nullptr)
            tab->setResolution(*resolution);
        tab->readCorrelation();
        return tab;
    }

    VellTest::TempDir dir;
    VellTest::FakeCodec codec;
};

// Map position first, then column and row. The second point is 100 columns and rows further and
// 100 units away on both axes, so the spacing is 1.
std::string const kTwoPoints = "(1000, 2000) (0, 0)\n(1100, 1900) (100, 100)\n";

TEST_F(TabFiles, ControlPointsGiveTheCornerAndResolution)
{
    std::string hundredAndOne;
    // Builds one hundred points on a single line with spacing 1. The extra point after the loop
    // does not fit that line and would change the spacing if it were read.
    for (int i = 0; i < 100; ++i)
        hundredAndOne += "(" + std::to_string(1000 + i) + ", " + std::to_string(2000 - i) + ") (" + std::to_string(i) +
                         ", " + std::to_string(i) + ")\n";
    hundredAndOne += "(5000, 5000) (1, 999)\n";
    struct Case {
        char const* what;
        std::string text;
        // The corner is the outer lower-left one of the image, and the resolution is in map units
        // per pixel.
        double x, y, resolutionX, resolutionY;
    };
    // With two points the left edge is 1000 - 0.5 = 999.5 and the bottom edge is 2000 + 0.5 - 100
    // = 1900.5. Position 100.5 rounds to 100, giving 200 / 100 = 2, and 101.5 rounds to 102,
    // giving 204 / 102 = 2. For points at column and row 0, spacing 1 comes from the first and
    // third lines, 100 / 100; the second and third would give 103 / 110. In the headers case the
    // point line led by a tab is passed over, while those led by spaces count.
    Case const cases[] = {
        {"two points", kTwoPoints, 999.5, 1900.5, 1.0, 1.0},
        {"pixel positions as decimals", "(1000, 2000) (0.0, 0.0)\n(1100, 1900) (100.0, 100.0)\n", 999.5, 1900.5, 1.0, 1.0},
        {"a half rounds to even, down", "(1000,2000) (0,0)\n(1200,1800) (100.5,100.5)\n", 999.0, 1801.0, 2.0, 2.0},
        {"a half rounds to even, up", "(1000,2000) (0,0)\n(1204,1796) (101.5,101.5)\n", 999.0, 1801.0, 2.0, 2.0},
        // The last position is rounded like the others, not cut to its whole part.
        {"fractions round", "(1000,2000) (0,0)\n(1200,1800) (100,100.7)\n", 999.0, 2000.0 - 99.5 * 200.0 / 101.0, 2.0,
         200.0 / 101.0},
        {"one point", "(1000, 2000) (10, 20)\n", 989.5, 2079.5, 1.0, 1.0},
        // Column and row 0 fix the upper-left centre wherever they stand; the last pair with
        // both differences sets the spacing.
        {"points at column and row 0", "(1000,2000) (10,10)\n(997,2003) (0,0)\n(1100,1900) (110,110)\n", 996.5, 1903.5,
         1.0, 1.0},
        {"headers, labels and blanks",
         "!table\n!version 300\n\nDefinition Table\n  File \"img.tif\"\n  Type \"RASTER\"\nTYPE x (1,2) (3,4)\n   \n"
         "\t(5000, 5000) (1, 1)\n  (1000 , 2000 ) ( 0 , 0 ) Label \"a\",\r\n  (1100,1900)(100,100) Label \"b\"\r\n"
         "  CoordSys Earth Projection 8, 104\n  Units \"m\"\n",
         999.5, 1900.5, 1.0, 1.0},
        {"points after the hundredth are ignored", hundredAndOne, 999.5, 1900.5, 1.0, 1.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const tab = read(c.text);
        ASSERT_TRUE(tab->isValid());
        VellTest::Placement const p = placementOf(*tab);
        EXPECT_DOUBLE_EQ(p.insertion.x, c.x);
        EXPECT_DOUBLE_EQ(p.insertion.y, c.y);
        EXPECT_DOUBLE_EQ(p.resolution.x, c.resolutionX);
        EXPECT_DOUBLE_EQ(p.resolution.y, c.resolutionY);
        EXPECT_EQ(p.scale.x, 1.0);
        EXPECT_EQ(p.scale.y, 1.0);
        EXPECT_EQ(p.rotation, 0.0);
    }
}

// The resolution goes in as pixels per unit and comes back as units per pixel: 4 becomes 0.25, and
// half a pixel is 0.125. The y axis still takes its spacing from the points, 100 / 100 = 1.
TEST_F(TabFiles, SpacingMissingFromThePointsComesFromTheResolutionSetBefore)
{
    // The same x for two columns says nothing about x: the 4 pixels per unit given stay.
    Vell::Vector2d const density(4.0, 4.0);
    auto const tab = read("(1000, 2000) (0, 0)\n(1000, 1900) (100, 100)\n", &density);
    ASSERT_TRUE(tab->isValid());
    VellTest::Placement const p = placementOf(*tab);
    EXPECT_DOUBLE_EQ(p.insertion.x, 1000.0 - 0.125);
    EXPECT_DOUBLE_EQ(p.insertion.y, 1900.5);
    EXPECT_DOUBLE_EQ(p.resolution.x, 0.25);
    EXPECT_DOUBLE_EQ(p.resolution.y, 1.0);
}

TEST_F(TabFiles, FilesWithoutUsablePointsLeaveTheCorrelationInvalid)
{
    struct Case {
        char const* what;
        std::string text;
    };
    // 1e999 overflows a double to infinity, and 99999999999 is above 2147483647, the largest
    // signed 32-bit value. The mebibyte case holds two good points padded with blanks, so its size
    // alone makes it fail.
    Case const cases[] = {
        {"empty", ""},
        {"headers only", "!table\nDefinition Table\n  Type \"RASTER\"\n"},
        {"not finite", "(1e999, 2000) (0, 0)\n"},
        {"column beyond 32 bits", "(1000, 2000) (99999999999, 0)\n"},
        {"incomplete", "(1000, 2000) (0\n"},
        {"one mebibyte", kTwoPoints + std::string(1048576 - kTwoPoints.size(), ' ')},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // read() has already expected the object to be valid after construction, so it is
        // readCorrelation() that makes it invalid.
        EXPECT_FALSE(read(c.text)->isValid());
    }
    // One byte less than the rejected size, with the same points, is accepted. The two checks pin
    // the limit from both sides.
    EXPECT_TRUE(read(kTwoPoints + std::string(1048575 - kTwoPoints.size(), ' '))->isValid());
}

TEST_F(TabFiles, TabCorrelationsAreReadOnly)
{
    // No tab file exists here, so the object starts invalid, yet it still reports the name it
    // looked for.
    FormatCodecTabCorrelation tab(codec, VellTest::pathSpec(dir.file("img.tif")), nullptr);
    EXPECT_FALSE(tab.isValid());
    EXPECT_EQ(VellTest::fileOf(tab), dir.file("img.tab"));
    tab.setResolution(Vell::Vector2d(2.0, 2.0));
    EXPECT_FALSE(tab.isValid());   // setting values does not make a tab file
    tab.setImageBitsPerPixel(8);
    tab.writeCorrelation();
    // writeCorrelation() returns without an exception and leaves no file behind, even with
    // resolution and bits per pixel set.
    EXPECT_NE(access(dir.file("img.tab").c_str(), F_OK), 0);
}

} // namespace
