// The EPSG tables of DEM coordinate systems: look-ups, first-row-wins and table integrity.
#include "TestSupport.h"
#include "VellFormats/Correlation/CorrelationCSInfo.h"

#include <ogr_srs_api.h>

#include <map>
#include <set>
#include <string>

namespace {

using CS = CorrelationCSInfo;

// Casts without a range check, so the tests can also form values the table lacks, such as
// zone(139), one past the last.
CS::StatePlaneZone zone(int z) { return static_cast<CS::StatePlaneZone>(z); }

// Each count takes in the table's end row, so the rows with data are those below count - 1. A row
// added to a table changes the numbers here.
TEST(CoordinateSystemTables, RowCountsAndEndRows)
{
    int count = 0;
    CS::HorizontalEPSGRow const* horizontal = CS::getHorizontalEPSGMap(count);
    ASSERT_EQ(count, 551);
    EXPECT_EQ(horizontal[550].epsg, -1);
    EXPECT_EQ(horizontal[550].datum, CS::kUnknownDatum);
    EXPECT_EQ(horizontal[550].zone, -1);

    std::map<int, int> perSystem;
    std::map<int, int> statePlanePerDatum;
    // The end row is left out. The sums checked below account for all the other rows: 10
    // geographic, 282 UTM and 126 + 124 + 5 + 3 = 258 state plane make 550.
    for (int i = 0; i < count - 1; ++i) {
        ++perSystem[horizontal[i].system];
        if (horizontal[i].system == CS::kStatePlane)
            ++statePlanePerDatum[horizontal[i].datum];
    }
    EXPECT_EQ(perSystem[CS::kGeographic], 10);
    EXPECT_EQ(perSystem[CS::kUTM], 20 + 21 + 120 + 120 + 1);
    EXPECT_EQ(statePlanePerDatum[CS::kNAD27], 126);
    EXPECT_EQ(statePlanePerDatum[CS::kNAD83], 124);
    EXPECT_EQ(statePlanePerDatum[CS::kOldHawaii], 5);
    EXPECT_EQ(statePlanePerDatum[CS::kPuertoRico], 3);

    // The call overwrites count, so whatever needs the horizontal table's size has to come before
    // it.
    CS::StatePlaneZoneRow const* zones = CS::getStatePlaneZoneMap(count);
    ASSERT_EQ(count, 139);
    EXPECT_EQ(zones[138].usgsNumber, -1);
    std::set<int> numbers;
    std::set<int> enums;
    for (int i = 0; i < 138; ++i) {
        numbers.insert(zones[i].usgsNumber);
        enums.insert(zones[i].zone);
    }
    EXPECT_EQ(numbers.size(), 138u);   // one row per number
    EXPECT_EQ(enums.size(), 138u);     // and per zone, 1 to 138
    // 138 different values, the least 1 and the greatest 138, leave no gap: every whole number
    // between them is a zone exactly once.
    EXPECT_EQ(*enums.begin(), 1);
    EXPECT_EQ(*enums.rbegin(), 138);

    CS::VerticalEPSGRow const* vertical = CS::getVerticalEPSGMap(count);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(vertical[4].epsg, -1);
}

// The horizontal table keeps state plane zones as USGS numbers, while getStatePlaneEPSG and
// getStatePlaneEPSGInfo take and give enum values. A number without a row in the zone table would
// have no enum value to stand for it.
TEST(CoordinateSystemTables, EveryStatePlaneNumberOfTheTableIsAZone)
{
    int count = 0;
    CS::HorizontalEPSGRow const* horizontal = CS::getHorizontalEPSGMap(count);
    for (int i = 0; i < count - 1; ++i) {
        if (horizontal[i].system != CS::kStatePlane)
            continue;
        CS::StatePlaneZone z = CS::kNoStatePlaneZone;
        // EXPECT rather than ASSERT, so that one run names every number that has no zone.
        EXPECT_TRUE(CS::getStatePlaneEnumFromUSGSNum(horizontal[i].zone, z)) << horizontal[i].zone;
    }
}

TEST(CoordinateSystemTables, TheFirstRowWinsForDuplicates)
{
    int count = 0;
    CS::HorizontalEPSGRow const* horizontal = CS::getHorizontalEPSGMap(count);
    // Each code describes its first row, and that row's description leads back to the code
    // unless an earlier row already holds the description.
    std::map<int, int> firstOfCode;
    // emplace leaves an entry that is already there, so a code listed twice keeps its lower index.
    // Assigning with [] would keep the last row instead.
    for (int i = 0; i < count - 1; ++i)
        firstOfCode.emplace(horizontal[i].epsg, i);
    for (auto const& [code, row] : firstOfCode) {
        CS::ReferenceDatum datum = CS::kUnknownDatum;
        CS::ReferenceSystem system = CS::kUnknownSystem;
        int z = 0;
        ASSERT_TRUE(CS::getHorizontalEPSGInfo(code, datum, system, z)) << code;
        EXPECT_EQ(datum, horizontal[row].datum) << code;
        EXPECT_EQ(system, horizontal[row].system) << code;
        EXPECT_EQ(z, horizontal[row].zone) << code;
    }
    // The listed duplicates.
    int code = 0;
    EXPECT_TRUE(CS::getHorizontalEPSG(CS::kNAD27, CS::kStatePlane, 4100, CS::kNorth, code));
    EXPECT_EQ(code, 32036);
    CS::ReferenceDatum datum = CS::kUnknownDatum;
    CS::ReferenceSystem system = CS::kUnknownSystem;
    int z = 0;
    // 2204 describes the same datum, system and zone that gave 32036 above. Two codes share one
    // description, so going from 2204 to its description and back ends at 32036.
    EXPECT_TRUE(CS::getHorizontalEPSGInfo(2204, datum, system, z));
    EXPECT_EQ(datum, CS::kNAD27);
    EXPECT_EQ(system, CS::kStatePlane);
    EXPECT_EQ(z, 4100);
    EXPECT_TRUE(CS::getHorizontalEPSG(CS::kNAD83, CS::kStatePlane, 1601, CS::kNorth, code));
    EXPECT_EQ(code, 26979);
    EXPECT_TRUE(CS::getStatePlaneEPSG(CS::kNAD83, zone(55), code));   // USGS 1703
    EXPECT_EQ(code, 26982);
    CS::StatePlaneZone sp = CS::kNoStatePlaneZone;
    // The opposite kind of duplicate: one code for two zones. Zone 55 led to 26982 just above, but
    // 26982 leads back to zone 54, whose row comes first.
    EXPECT_TRUE(CS::getStatePlaneEPSGInfo(26982, datum, sp));
    EXPECT_EQ(datum, CS::kNAD83);
    EXPECT_EQ(sp, zone(54));                                          // USGS 1702
    EXPECT_TRUE(CS::getStatePlaneEPSGInfo(26782, datum, sp));
    EXPECT_EQ(datum, CS::kNAD27);
    EXPECT_EQ(sp, zone(54));
}

TEST(CoordinateSystemTables, ForwardLookups)
{
    struct Case {
        CS::ReferenceDatum datum;
        CS::ReferenceSystem system;
        int zone;
        CS::UTM_Hemisphere hemisphere;
        // -1 marks a look-up that must fail. The loop takes both expectations from it: the
        // returned bool, and the -1 that the call must write to its output.
        int code;
    };
    // The last case repeats the end row's datum and zone. As that row's code is -1 too, only the
    // returned false shows that the search did not take it for a match.
    Case const cases[] = {
        {CS::kNAD83, CS::kGeographic, 0, CS::kEitherHemisphere, 4152},   // the first NAD83 row, not 4269
        {CS::kWGS84, CS::kGeographic, 0, CS::kEitherHemisphere, 4326},
        {CS::kOldHawaii, CS::kGeographic, 0, CS::kEitherHemisphere, 4135},
        {CS::kWGS84, CS::kUTM, 33, CS::kEitherHemisphere, 32633},        // north comes first
        {CS::kWGS84, CS::kUTM, 33, CS::kSouth, 32733},
        {CS::kWGS72, CS::kUTM, 60, CS::kSouth, 32360},
        {CS::kNAD27, CS::kUTM, 22, CS::kNorth, 26722},
        {CS::kNAD83, CS::kUTM, 23, CS::kNorth, 26923},
        {CS::kPuertoRico, CS::kUTM, 20, CS::kNorth, 3920},
        {CS::kPuertoRico, CS::kStatePlane, 5300, CS::kEitherHemisphere, 2155},
        {CS::kOldHawaii, CS::kStatePlane, 5105, CS::kEitherHemisphere, 3565},
        {CS::kNAD83, CS::kStatePlane, 5200, CS::kEitherHemisphere, 32161},
        {CS::kNAD27, CS::kUTM, 23, CS::kNorth, -1},
        {CS::kNAD27, CS::kUTM, 3, CS::kSouth, -1},
        {CS::kNAD83, CS::kStatePlane, 407, CS::kEitherHemisphere, -1},   // NAD27 only
        {CS::kWGS84, static_cast<CS::ReferenceSystem>(4), 0, CS::kEitherHemisphere, -1},
        {CS::kUnknownDatum, CS::kUnknownSystem, -1, CS::kEitherHemisphere, -1},
    };
    for (Case const& c : cases) {
        // Starts at 0, which no case expects, so a call that leaves its output alone fails the
        // check.
        int code = 0;
        EXPECT_EQ(CS::getHorizontalEPSG(c.datum, c.system, c.zone, c.hemisphere, code), c.code != -1)
            << c.datum << " " << c.system << " " << c.zone;
        EXPECT_EQ(code, c.code) << c.datum << " " << c.system << " " << c.zone;
    }
    int code = 0;
    EXPECT_TRUE(CS::getGeographicEPSG(CS::kNAD27, code));
    EXPECT_EQ(code, 4267);
    // code still holds 4267 from the look-up before, so the -1 shows that a failed call overwrites
    // an old result.
    EXPECT_FALSE(CS::getGeographicEPSG(CS::kUnknownDatum, code));
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(CS::getUTM_EPSG(CS::kNAD27, 23, CS::kNorth, code));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(CS::getStatePlaneEPSG(CS::kNAD27, zone(1), code));
    EXPECT_EQ(code, 26729);
    // Zones end at 138, so this is the first value past them.
    EXPECT_FALSE(CS::getStatePlaneEPSG(CS::kNAD27, zone(139), code));
    EXPECT_EQ(code, -1);

    int number = 0;
    EXPECT_TRUE(CS::getStatePlaneUSGSNumFromEnum(zone(107), number));
    EXPECT_EQ(number, 3902);
    EXPECT_FALSE(CS::getStatePlaneUSGSNumFromEnum(CS::kNoStatePlaneZone, number));
    EXPECT_EQ(number, -1);
    CS::StatePlaneZone sp = CS::kNoStatePlaneZone;
    EXPECT_TRUE(CS::getStatePlaneEnumFromUSGSNum(2500, sp));
    EXPECT_EQ(sp, zone(78));
    // A failed search by number gives kNoStatePlaneZone, where the search by zone above gives -1:
    // each output has its own value for nothing found.
    EXPECT_FALSE(CS::getStatePlaneEnumFromUSGSNum(9999, sp));
    EXPECT_EQ(sp, CS::kNoStatePlaneZone);

    EXPECT_TRUE(CS::getVerticalEPSG(CS::kNAVD88, code));
    EXPECT_EQ(code, 5103);
    EXPECT_FALSE(CS::getVerticalEPSG(CS::kUnknownVerticalDatum, code));
    EXPECT_EQ(code, -1);
    CS::VerticalDatum vd = CS::kUnknownVerticalDatum;
    EXPECT_TRUE(CS::getVerticalEPSGInfo(5773, vd));
    EXPECT_EQ(vd, CS::kEGM96Geoid);
    EXPECT_FALSE(CS::getVerticalEPSGInfo(5101, vd));
    EXPECT_EQ(vd, CS::kUnknownVerticalDatum);
}

TEST(CoordinateSystemTables, ReverseLookupsOfUnknownAndForeignCodes)
{
    // The outputs start with values that a failed look-up must not leave, so the checks below
    // prove that all three are reset.
    CS::ReferenceDatum datum = CS::kNAD27;
    CS::ReferenceSystem system = CS::kUTM;
    int z = 7;
    EXPECT_FALSE(CS::getHorizontalEPSGInfo(9999, datum, system, z));
    EXPECT_EQ(datum, CS::kUnknownDatum);
    EXPECT_EQ(system, CS::kUnknownSystem);
    EXPECT_EQ(z, -1);
    // -1 is the end row's own code, yet it must not be found as if that row held data.
    EXPECT_FALSE(CS::getHorizontalEPSGInfo(-1, datum, system, z));   // the end row
    // Zone 0 goes with a successful geographic look-up and -1 with a failed one, so a caller must
    // not take 0 for a failure.
    EXPECT_TRUE(CS::getHorizontalEPSGInfo(4326, datum, system, z));  // geographic: zone 0
    EXPECT_EQ(z, 0);

    EXPECT_TRUE(CS::getGeographicEPSGInfo(32633, datum));            // any system
    EXPECT_EQ(datum, CS::kWGS84);
    EXPECT_FALSE(CS::getGeographicEPSGInfo(1, datum));

    // Starts as the opposite of the expected kSouth, so the check fails unless the call sets it.
    CS::UTM_Hemisphere hemisphere = CS::kNorth;
    EXPECT_TRUE(CS::getUTM_EPSGInfo(32733, datum, z, hemisphere));
    EXPECT_EQ(z, 33);
    EXPECT_EQ(hemisphere, CS::kSouth);
    EXPECT_FALSE(CS::getUTM_EPSGInfo(12, datum, z, hemisphere));
    EXPECT_EQ(z, -1);
    EXPECT_EQ(hemisphere, CS::kEitherHemisphere);

    CS::StatePlaneZone sp = zone(3);
    // The code is in the table, and getGeographicEPSGInfo gives WGS84 for it above. Here the wrong
    // system makes the whole look-up fail, and the datum is not passed on either.
    EXPECT_FALSE(CS::getStatePlaneEPSGInfo(32633, datum, sp));       // a UTM code
    EXPECT_EQ(datum, CS::kUnknownDatum);
    EXPECT_EQ(sp, CS::kNoStatePlaneZone);
}

// Compares the 10 geographic and 282 UTM rows with the EPSG definitions that GDAL loads, so the
// test needs that database to be found at run time.
TEST(CoordinateSystemTables, UtmAndGeographicRowsAgreeWithTheEpsgDatabase)
{
    // Indexed by the ReferenceDatum value, so the order must follow the enum, and a new datum
    // needs its name at its own place.
    char const* const datumNames[] = {"", "NAD27", "NAD83", "WGS 72", "WGS 84", "Old Hawaiian", "Puerto Rico"};
    int count = 0;
    CS::HorizontalEPSGRow const* horizontal = CS::getHorizontalEPSGMap(count);
    for (int i = 0; i < count - 1; ++i) {
        CS::HorizontalEPSGRow const& row = horizontal[i];
        if (row.system == CS::kStatePlane)
            continue;
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRImportFromEPSG(srs, row.epsg), OGRERR_NONE) << row.epsg;
        if (row.system == CS::kUTM) {
            int north = 0;
            // OSRGetUTMZone returns 0 for a system that is not UTM, so a matching zone also shows
            // that the code is a UTM one.
            EXPECT_EQ(OSRGetUTMZone(srs, &north), row.zone) << row.epsg;
            EXPECT_EQ(north != 0, row.hemisphere == CS::kNorth) << row.epsg;
        } else {
            EXPECT_TRUE(OSRIsGeographic(srs)) << row.epsg;
        }
        // A projected system holds its geographic one as a nested GEOGCS node, so the same query
        // serves both kinds of row.
        char const* geogcs = OSRGetAttrValue(srs, "GEOGCS", 0);
        ASSERT_NE(geogcs, nullptr) << row.epsg;
        // Looks for the name as a part only, since the database's name may say more: 4152 is
        // NAD83(HARN) and counts as NAD83.
        EXPECT_NE(std::string(geogcs).find(datumNames[row.datum]), std::string::npos) << row.epsg << " " << geogcs;
        OSRDestroySpatialReference(srs);
    }
}

TEST(CoordinateSystemTexts, IdentifiersAndDescriptions)
{
    EXPECT_EQ(CS::datumResIDLookup(CS::kNAD27), 15111u);
    EXPECT_EQ(CS::datumResIDLookup(CS::kPuertoRico), 15116u);
    // The datum identifiers are 15110 plus the enum value, 1 to 6. A value outside the enum gets
    // 15110 itself.
    EXPECT_EQ(CS::datumResIDLookup(static_cast<CS::ReferenceDatum>(7)), 15110u);
    // A zone's identifier is 15399 plus its value: 107 gives 15506, 1 gives 15400 and 138 gives
    // 15537. No zone does not follow the sum, which would give 15399, but has 15301.
    EXPECT_EQ(CS::statePlaneResIDLookup(zone(107)), 15506u);
    EXPECT_EQ(CS::statePlaneResIDLookup(zone(1)), 15400u);
    EXPECT_EQ(CS::statePlaneResIDLookup(zone(138)), 15537u);
    EXPECT_EQ(CS::statePlaneResIDLookup(CS::kNoStatePlaneZone), 15301u);

    Vell::StringBuffer text;
    EXPECT_TRUE(getEmbeddedString(15114, text));
    EXPECT_EQ(VellTest::text(text), "WGS84");
    EXPECT_TRUE(getEmbeddedString(15300, text));
    EXPECT_EQ(VellTest::text(text), "Geographic (latitude && longitude)");
    // 15117 is one past the last datum identifier. The call returns false but still replaces the
    // text, so a caller that ignores the result shows "Unknown Datum" and not the string from
    // before.
    EXPECT_FALSE(getEmbeddedString(15117, text));
    EXPECT_EQ(VellTest::text(text), "Unknown Datum");

    // With no message formatter, the descriptions leave what the caller gave.
    Vell::AsciiStringBuffer const given("given");
    // One buffer goes through all five calls with no reset between them, so the single comparison
    // at the end covers them all.
    Vell::StringBuffer out = given;
    CS::getDescGeo(out, CS::kWGS84);
    CS::getDescUnknown(out, CS::kNAD27);
    CS::getDescZoneNum(out, CS::kNAD83, CS::kUTM, 17);
    CS::getDescUTM_NS(out, CS::kWGS84, 33, CS::kSouth);
    CS::getDescStatePlane(out, CS::kNAD27, zone(1));
    EXPECT_EQ(out, given);
}

} // namespace
