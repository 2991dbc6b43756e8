// Listings of DEM headers and profiles, units and angles as text.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMGeoCoord.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using VellTest::patched;
using DemTest::readBytes;
using DemTest::writeBytes;

TEST(DEMGeoCoordinates, DegreesMinutesAndSeconds)
{
    // An angle is split into whole degrees, whole minutes and remaining seconds: 3725.5 seconds
    // are 1 * 3600 + 2 * 60 + 5.5. The value expected on converting back has its own column
    // because it differs from the input where the sign is lost, as for -0.5.
    struct Case {
        double value;
        bool inSeconds;
        int degrees, minutes;
        double seconds;
        double backInDegrees;
        char const* text;
    } const cases[] = {
        {37.75, false, 37, 45, 0.0, 37.75, "37 45' 0.0000\""},
        {-85.25, false, -85, 15, 0.0, -85.25, "-85 15' 0.0000\""},
        {0.5, false, 0, 30, 0.0, 0.5, "0 30' 0.0000\""},
        // The degrees carry the sign: between -1 and 0 degrees it is lost.
        {-0.5, false, 0, 30, 0.0, 0.5, "0 30' 0.0000\""},
        {-367200.0, true, -102, 0, 0.0, -102.0, "-102 0' 0.0000\""},
        {3725.5, true, 1, 2, 5.5, 1 + 2 / 60.0 + 5.5 / 3600, "1 2' 5.5000\""},
        {-439198.5, true, -121, 59, 58.5, -(121 + 59 / 60.0 + 58.5 / 3600), "-121 59' 58.5000\""},
    };
    for (auto const& c : cases) {
        DEMGeoCoord angle(c.value, c.inSeconds);
        EXPECT_EQ(angle.degrees(), c.degrees) << c.value;
        EXPECT_EQ(angle.minutes(), c.minutes) << c.value;
        EXPECT_NEAR(angle.seconds(), c.seconds, 1e-9) << c.value;
        EXPECT_NEAR(angle.toDegrees(), c.backInDegrees, 1e-12) << c.value;
        // The tolerance is wider than for degrees because any rounding error is multiplied by 3600
        // as well.
        EXPECT_NEAR(angle.toSeconds(), c.backInDegrees * 3600, 1e-8) << c.value;
        EXPECT_EQ(angle.toString(), c.text) << c.value;
    }
    // Angles beyond the range of whole degrees saturate rather than overflow.
    DEMGeoCoord huge(1e300, false);
    // Converting 1e300 straight to int would be undefined behaviour, so the limit has to be
    // applied before the conversion.
    EXPECT_EQ(huge.degrees(), INT_MAX);
}

TEST(DEMListings, UnitNames)
{
    // Codes outside 0 to 3 are named as unknown on both sides of the range, so a damaged header
    // can still be listed.
    struct Case {
        int units;
        char const* text;
    } const cases[] = {{0, "radians"}, {1, "feet"}, {2, "meters"}, {3, "arc-seconds"}, {4, "unknown"}, {-1, "unknown"}};
    for (auto const& c : cases) {
        EXPECT_EQ(DEMHeader::showUnits(c.units, false), c.text);
        EXPECT_EQ(DEMHeader::showUnits(c.units, true), std::string(c.text) + "\n");
    }
}

TEST(DEMListings, HeaderOfAUtmFile)
{
    DEMDataSet dataSet(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    // The checks below go through the header, so the test ends here if the fixture could not be
    // read.
    ASSERT_TRUE(dataSet.isValid());
    EXPECT_EQ(dataSet.header()->listing(), "PYTHON FIXTURE\n"
                                           "record C and staggered profiles\n"
                                           "DEM Level: DEM-1\n"
                                           "Regular elevation pattern\n"
                                           "Ground reference system: UTM\n"
                                           "Ground reference system zone: 11\n"
                                           "Horizontal units: meters\n"
                                           "Elevation units: meters\n"
                                           "Number of boundary sides: 4\n"
                                           "Corners:\n"
                                           "SW  500010.00   4099710.00\n"
                                           "NW  500010.00   4112070.00\n"
                                           "NE  500070.00   4112070.00\n"
                                           "SE  500070.00   4099710.00\n"
                                           "Min. elevation: -12.50 meters\n"
                                           "Max. elevation: 1500.25 meters\n"
                                           "Has accuracy code in Record Type C\n"
                                           "Horizontal resolution: x = 30, y = 30 meters\n"
                                           "Vertical resolution: 0.25 meters\n"
                                           "DEM Size: 1 rows, 3 cols\n"
                                           "Source date: 1987\n"
                                           "Revision date: 1999\n"
                                           "Suspect/Void flag: suspect areas\n"
                                           "Vertical datum: NGVD 29\n"
                                           "Horizontal datum: NAD 27\n"
                                           "Percent void: 0\n");
    // A header that was never read gives this one sentence, without a line end, in place of a
    // listing full of defaults.
    EXPECT_EQ(DEMHeader().listing(), "DEM Header is not valid");
}

TEST(DEMListings, HeaderLinesThatDependOnFields)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    // A geographic header in arc-seconds, its south-west corner at 102 W, 33 N.
    std::string geographic = patched(patched(base, 0, 156, "     0"), 0, 528, "     3");
    // The corner is stored in arc-seconds: -367200 / 3600 = -102 degrees and 118800 / 3600 = 33
    // degrees.
    geographic = patched(patched(geographic, 0, 546, "  -0.367200000000000D+06"), 0, 570, "   0.118800000000000D+06");
    // The expected text is a fragment that may span several lines, which also pins their order and
    // shows what is left out: for the geographic header the units must follow the reference system
    // directly, with no zone between. The void cases show that void areas are reported from the
    // percentage at 896, not from the flag at 886: flag 0 with 3 percent lists void areas, while
    // flag 2 with 0 percent lists none.
    struct Case {
        char const* name;
        std::string bytes;
        char const* line;
    } const cases[] = {
        {"corners as angles", geographic, "SW  -102 0' 0.0000\" lon   33 0' 0.0000\" lat\n"},
        {"no zone for geographic", geographic, "Ground reference system: geographic (lat/lon)\nHorizontal units: arc-seconds\n"},
        {"other reference system", patched(base, 0, 156, "     5"), "Ground reference system:  5\nGround reference system zone: 11\n"},
        {"SE corner", patched(base, 0, 109, "-121 558.5000  37 045.2500"),
         "SE Corner: -121 5' 58.5000\" lon   37 0' 45.2500\" lat\n"},
        {"section and origin", patched(base, 0, 137, "F07EROS"), "Section indicator: F07\nOrigin code: EROS\n"},
        {"level 2, random pattern", patched(patched(base, 0, 144, "     2"), 0, 150, "     2"),
         "DEM Level: DEM-2\nRandom elevation pattern\n"},
        {"no accuracy record", patched(base, 0, 810, "     0"), "Does not have accuracy code in Record Type C\n"},
        {"no suspect flag", patched(base, 0, 886, "  "), "Does not have suspect/void flag\n"},
        {"void areas", patched(patched(base, 0, 886, " 0"), 0, 896, "   3"), "Suspect/Void flag: void areas\nVertical"},
        {"suspect and void areas", patched(base, 0, 896, "  40"), "Suspect/Void flag: suspect and void areas\n"},
        {"stored void bit alone", patched(base, 0, 886, " 2"), "Suspect/Void flag: no suspect or void areas\n"},
        {"vertical datum 4", patched(base, 0, 888, " 4"), "Vertical datum: unknown (4)\n"},
        {"no vertical datum", patched(base, 0, 888, "  "), "Does not have vertical datum info\n"},
        {"NAVD 88", patched(base, 0, 888, " 3"), "Vertical datum: NAVD 88\n"},
        {"Old Hawaii", patched(base, 0, 890, " 5"), "Horizontal datum: Old Hawaii Datum\n"},
        {"horizontal datum 9", patched(base, 0, 890, " 9"), "Horizontal datum: unknown (9)\n"},
        {"no horizontal datum", patched(base, 0, 890, "  "), "Does not have horizontal datum info\n"},
        {"feet", patched(patched(base, 0, 528, "     1"), 0, 534, "     1"), "Min. elevation: -12.50 feet\n"},
    };
    VellTest::TempDir dir;
    std::string path = dir.file("listing.dem");
    // One path serves all cases. Each data set is local to its pass and is gone before the file is
    // written again.
    for (auto const& c : cases) {
        writeBytes(path, c.bytes);
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid()) << c.name;
        std::string listing = dataSet.header()->listing();
        // On failure the whole listing is printed, because a missing fragment alone would not show
        // what came in its place.
        EXPECT_NE(listing.find(c.line), std::string::npos) << c.name << ":\n" << listing;
    }
    // A blank percentage means the field is absent, which differs from the stored 0 that is listed
    // as "Percent void: 0".
    writeBytes(path, patched(base, 0, 896, "    "));
    DEMDataSet noPercent(path.c_str(), false);
    EXPECT_EQ(noPercent.header()->listing().find("Percent void"), std::string::npos);
    // The fixture gives no separate south-east corner and no section, so their lines are omitted,
    // not printed empty.
    EXPECT_EQ(noPercent.header()->listing().find("SE Corner"), std::string::npos);
    EXPECT_EQ(noPercent.header()->listing().find("Section"), std::string::npos);

    writeBytes(path, geographic);
    DEMDataSet geo(path.c_str(), false);
    ASSERT_TRUE(geo.isValid());
    // The profile takes its units from the header, so its unpatched metre coordinates are now
    // listed as arc-seconds: 500070 = 138 * 3600 + 54 * 60 + 30. The latitude of 1142 degrees
    // shows that listing does no range check.
    EXPECT_NE(geo.getProfile(2)->listing(false).find("First coord: 138 54' 30.0000\" lon   1142 13' 30.0000\" lat\n"),
              std::string::npos);
}

TEST(DEMListings, Profiles)
{
    DEMDataSet dataSet(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    // Index 2 is the third profile, listed as column 3 because the file counts columns from one.
    std::string const head = "Profile: row 1, col 3\n"
                             "Number of: rows 3, cols 1\n"
                             "First coord: 500070.00   4112010.00\n"
                             "Local datum elevation: 500.00\n"
                             "Min. elevation: 1500.00\n"
                             "Max. elevation: 1500.50\n";
    EXPECT_EQ(dataSet.getProfile(2)->listing(false), head);
    // Each elevation is followed by its stored integer. The value is that integer times the
    // vertical resolution of 0.25 plus the local datum elevation: 4000 * 0.25 + 500 = 1500.
    EXPECT_EQ(dataSet.getProfile(2)->listing(true),
              head + "Elevations:\n1500.00 (4000)  1500.25 (4001)  1500.50 (4002)  \n");
    std::string first = dataSet.getProfile(0)->listing(true);
    EXPECT_NE(first.find("\nElevations:\n100.00 (400)  100.25 (401)  "), std::string::npos) << first;
    // Void samples are listed in words, while the low stored value after them is still an ordinary
    // elevation: -9998 * 0.25 = -2499.50.
    EXPECT_NE(first.find("  VOID (no data)  VOID (no data)  -2499.50 (-9998)  "), std::string::npos) << first;
    // The list of elevations has to end its line even when the profile is long.
    EXPECT_EQ(first.back(), '\n');
    // A profile that knows its data set but has not been read is reported as invalid, even when
    // elevations are asked for.
    EXPECT_EQ(DEMProfile(&dataSet).listing(true), "DEM Profile is not valid");
}

} // namespace
