// Side-file numbers keep their "." whatever locale the host process runs in.
#include "SideFileTestSupport.h"
#include "VellFormats/Correlation/FormatCodecTabCorrelation.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"

#include "CommaLocale.h"

#include <string>

namespace {

// Runs the test body in a thread locale whose decimal separator is ",".
class CommaLocale : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running at all; without the comma locale it would
    // pass while proving nothing.
    void SetUp() override
    {
        if (!comma.active())
            GTEST_SKIP() << comma.whyNot();
    }

    // Constructed before SetUp runs, and destroyed after the two members below it.
    VellTest::CommaLocale comma;
    VellTest::TempDir dir;
    VellTest::FakeCodec codec;
};

TEST_F(CommaLocale, WorldAndTabNumbersUseADecimalPoint)
{
    FormatCodecWorldCorrelation writer(VellTest::pathSpec(dir.file("img.tif")));
    // Fractions are needed here, since whole numbers could be written without any separator.
    writer.setInsertionPoint(Vell::Point3d(100.25, 200.5, 0.0));
    writer.setResolution(Vell::Vector2d(0.5, 0.5));
    writer.setImageDimensions(10, 20);
    writer.writeCorrelation();
    std::string const written = VellTest::readFile(dir.file("img.tfw"));
    EXPECT_EQ(written.find(','), std::string::npos) << written;

    // The reading runs in the same locale, so a parser that expected a comma could stop at the
    // point and lose the .25.
    FormatCodecWorldCorrelation world(codec, VellTest::pathSpec(dir.file("img.tif")), nullptr);
    world.setImageDimensions(10, 20);
    world.readCorrelation();
    ASSERT_TRUE(world.isValid());
    EXPECT_EQ(VellTest::placementOf(world).insertion.x, 100.25);
    EXPECT_EQ(VellTest::placementOf(world).resolution.x, 0.5);

    VellTest::writeFile(dir.file("img.tab"), "(1000.5, 2000) (0, 0)\n(1100.5, 1900) (100, 100)\n");
    FormatCodecTabCorrelation tab(codec, VellTest::pathSpec(dir.file("img.tif")), nullptr);
    tab.setImageDimensions(100, 100);
    tab.readCorrelation();
    ASSERT_TRUE(tab.isValid());
    // The points give one unit per pixel, (1100.5 - 1000.5) / 100, and the corner lies half a
    // pixel before the first: 1000.5 - 0.5. Reading just 1000 would give 999.5.
    EXPECT_EQ(VellTest::placementOf(tab).insertion.x, 1000.0);
}

} // namespace
