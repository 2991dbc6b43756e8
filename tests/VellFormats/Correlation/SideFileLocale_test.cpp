// Side-file numbers keep their "." whatever locale the host process runs in.
#include "SideFileTestSupport.h"
#include "VellFormats/Correlation/FormatCodecTabCorrelation.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Runs the test body in a thread locale whose decimal separator is ",", compiled for the test.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const command = "localedef -i de_DE -f UTF-8 " + locales.file("de_DE.UTF-8") + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "no German locale source to compile";
        char const* previous = std::getenv("LOCPATH");
        if (previous != nullptr)
            savedPath = previous;
        setenv("LOCPATH", locales.path().c_str(), 1);
        {
#if defined(__SANITIZE_ADDRESS__)
            // The C library keeps a copy of the locale path it never frees.
            __lsan::ScopedDisabler libraryLeak;
#endif
            comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
        }
        if (comma == static_cast<locale_t>(nullptr))
            GTEST_SKIP() << "the compiled locale does not load";
        previousLocale = uselocale(comma);
        ASSERT_STREQ(localeconv()->decimal_point, ",");
    }

    void TearDown() override
    {
        if (comma != static_cast<locale_t>(nullptr)) {
            uselocale(previousLocale);
            freelocale(comma);
        }
        if (savedPath.empty())
            unsetenv("LOCPATH");
        else
            setenv("LOCPATH", savedPath.c_str(), 1);
    }

    VellTest::TempDir locales;
    VellTest::TempDir dir;
    VellTest::FakeCodec codec;
    std::string savedPath;
    locale_t comma = static_cast<locale_t>(nullptr);
    locale_t previousLocale = static_cast<locale_t>(nullptr);
};

TEST_F(CommaLocale, WorldAndTabNumbersUseADecimalPoint)
{
    FormatCodecWorldCorrelation writer(VellTest::pathSpec(dir.file("img.tif")));
    writer.setInsertionPoint(Vell::Point3d(100.25, 200.5, 0.0));
    writer.setResolution(Vell::Vector2d(0.5, 0.5));
    writer.setImageDimensions(10, 20);
    writer.writeCorrelation();
    std::string const written = VellTest::readFile(dir.file("img.tfw"));
    EXPECT_EQ(written.find(','), std::string::npos) << written;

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
    EXPECT_EQ(VellTest::placementOf(tab).insertion.x, 1000.0);
}

} // namespace
