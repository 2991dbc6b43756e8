// The DEM builders: accepted header fields, required fields, profile places, local datums that keep
// raw values in their fields, minimum, maximum and percent void, read back by our own parser.
#include "InternalFormats/DEM/DEMBuilder.h"
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using DemTest::kVoid;

// Every required header field of a small UTM data set, but the one `skip` names.
void fillHeader(DEMHeaderBuilder& header, std::string const& skip = "")
{
    // Each name tested here is also used as a label in the tests below, so the spellings must
    // match. The empty default equals none of them, and every field is set.
    if (skip != "description")
        header.setDescription("builder test");
    if (skip != "reference system")
        header.setRefSystem(1, 11);
    if (skip != "ground units")
        header.setGroundUnits(2);
    if (skip != "elevation units")
        header.setElevUnits(2);
    // Corners run clockwise from the lower left: 0 is (1000, 2000), 1 is (1000, 2030), 2 is (1030,
    // 2030) and 3 is (1030, 2000). The comparison in the y term counts as 0 or 1.
    for (int corner = 0; corner < 4; ++corner)
        if (skip != "corner " + std::to_string(corner))
            header.setCornerPoint(corner, 1000.0 + 30 * (corner / 2), 2000.0 + 30 * (corner == 1 || corner == 2));
    if (skip != "xy resolution")
        header.setXYResolution(30, 30);
    if (skip != "z resolution")
        header.setZResolution(1);
}

// A one-row data set of `columns` profiles holding `elevations[c]`, finalised or not.
struct Built {
    // Owns the builder, so header and profile pointers taken from it stay usable as long as the
    // Built lives.
    std::unique_ptr<DEMBuilder> builder;
    bool finalized = false;
};

// Fills the header, then one profile per entry from left to right, runs `adjust` and finalises
// last. `adjust` therefore sees complete profiles, with the last one current, and can still change
// the header, datum or void value before they are used. The result of finalize() is stored rather
// than expected, because some tests want it to fail.
Built build(std::vector<std::vector<float>> const& elevations, std::function<void(DEMBuilder&)> const& adjust = nullptr)
{
    Built built;
    built.builder.reset(new DEMBuilder(static_cast<int>(elevations.size())));
    DEMBuilder& b = *built.builder;
    fillHeader(*b.headerBuilder());
    for (std::size_t c = 0; c < elevations.size(); ++c) {
        EXPECT_TRUE(b.nextProfileBuilder(static_cast<int>(elevations[c].size())));
        DEMProfileBuilder* profile = b.currentProfileBuilder();
        // Profiles stand 30 apart, as the header's x resolution says: column 0 at x 1015, column 1
        // at 1045.
        profile->setFirstCoord(1015.0 + 30 * c, 2015.0);
        for (std::size_t i = 0; i < elevations[c].size(); ++i)
            profile->setElev(static_cast<long long>(i), elevations[c][i]);
    }
    if (adjust)
        adjust(b);
    built.finalized = b.finalize();
    return built;
}

// Leaves out one required field at a time, first on a header builder alone and then on a whole
// data set, and ends with a complete header.
TEST(DEMHeaderBuilder, FinalizeNeedsEveryRequiredField)
{
    char const* const fields[] = {"description", "reference system", "ground units", "elevation units", "corner 0",
                                  "corner 1", "corner 2", "corner 3", "xy resolution", "z resolution"};
    for (char const* field : fields) {
        SCOPED_TRACE(field);
        DEMHeaderBuilder header(1);
        fillHeader(header, field);
        // Set here because fillHeader does not set them; otherwise the header would fail for this
        // reason and not for the field under test.
        header.setMinAndMaxElevation(1, 2);
        EXPECT_FALSE(header.finalize());
        EXPECT_FALSE(header.isValid());
        // One missing corner is enough to make the four count as not set.
        EXPECT_EQ(header.hasCornerPoints(), std::string(field).find("corner") == std::string::npos);

        DEMBuilder dataSet(1);
        fillHeader(*dataSet.headerBuilder(), field);
        ASSERT_TRUE(dataSet.nextProfileBuilder(2));
        // A profile without a first coordinate cannot finalise, so it is given one and the header
        // field remains the thing missing.
        dataSet.currentProfileBuilder()->setFirstCoord(0, 0);
        EXPECT_FALSE(dataSet.finalize());
        EXPECT_FALSE(dataSet.isValid());
    }
    DEMHeaderBuilder header(1);
    fillHeader(header);
    EXPECT_FALSE(header.finalize()) << "the minimum and maximum are required too";
    header.setMinAndMaxElevation(1, 2);
    EXPECT_TRUE(header.finalize());
    EXPECT_TRUE(header.isValid());
    EXPECT_FALSE(header.hasAccuracy());
    // The accuracy figures are optional: the header was valid without them, and it can be
    // finalised again after they are added.
    header.setLocalRMSE(1, 2, 3, 4);
    EXPECT_TRUE(header.finalize());
    EXPECT_TRUE(header.hasAccuracy());
}

// Each setter keeps the field as it was for a value outside its range.
TEST(DEMHeaderBuilder, SettersIgnoreValuesOutsideTheirRange)
{
    struct Case {
        char const* what;
        std::function<void(DEMHeaderBuilder&)> set;
        // Null in the table of refused values, where the written record is compared instead.
        std::function<bool(DEMHeaderBuilder const&)> taken;
    };
    // Accepted values, several of them at the end of their range: level 4, percent void 100,
    // sample size 0. Zone 0 goes with system 0, while systems 1 and 2 are given a zone of their
    // own.
    Case const cases[] = {
        {"system 0 zone 0", [](DEMHeaderBuilder& h) { h.setRefSystem(0, 0); }, [](DEMHeaderBuilder const& h) { return h.refSystem() == 0 && h.zone() == 0; }},
        {"system 1 zone 10", [](DEMHeaderBuilder& h) { h.setRefSystem(1, 10); }, [](DEMHeaderBuilder const& h) { return h.refSystem() == 1 && h.zone() == 10; }},
        {"system 2 zone 3101", [](DEMHeaderBuilder& h) { h.setRefSystem(2, 3101); }, [](DEMHeaderBuilder const& h) { return h.refSystem() == 2 && h.zone() == 3101; }},
        {"level 4", [](DEMHeaderBuilder& h) { h.setLevelIndicator(4); }, [](DEMHeaderBuilder const& h) { return h.hasLevelIndicator() && h.levelIndicator() == 4; }},
        {"ground units 3", [](DEMHeaderBuilder& h) { h.setGroundUnits(3); }, [](DEMHeaderBuilder const& h) { return h.groundUnits() == 3; }},
        {"elevation units 1", [](DEMHeaderBuilder& h) { h.setElevUnits(1); }, [](DEMHeaderBuilder const& h) { return h.elevUnits() == 1; }},
        {"vertical datum 3", [](DEMHeaderBuilder& h) { h.setVerticalDatum(3); }, [](DEMHeaderBuilder const& h) { return h.hasVerticalDatum() && h.verticalDatum() == 3; }},
        {"horizontal datum 6", [](DEMHeaderBuilder& h) { h.setHorizontalDatum(6); }, [](DEMHeaderBuilder const& h) { return h.hasHorizontalDatum() && h.horizontalDatum() == 6; }},
        {"validation 9", [](DEMHeaderBuilder& h) { h.setValidationFlag(9); }, [](DEMHeaderBuilder const& h) { return h.hasValidationFlag(); }},
        {"contour 20 feet", [](DEMHeaderBuilder& h) { h.setLargestContour(20, 1); }, [](DEMHeaderBuilder const& h) { return h.hasLargestContour() && h.largestContourUnits() == 1; }},
        {"source date 1999", [](DEMHeaderBuilder& h) { h.setSourceDate(1999); }, [](DEMHeaderBuilder const& h) { return h.hasSourceDate(); }},
        {"percent void 100", [](DEMHeaderBuilder& h) { h.setPercentVoid(100); }, [](DEMHeaderBuilder const& h) { return h.hasPercentVoid() && h.percentVoid() == 100; }},
        {"xy resolution 10, 20", [](DEMHeaderBuilder& h) { h.setXYResolution(10, 20); }, [](DEMHeaderBuilder const& h) { return h.xResolution() == 10 && h.profileStepY() == 20; }},
        {"z resolution 0.5", [](DEMHeaderBuilder& h) { h.setZResolution(0.5f); }, [](DEMHeaderBuilder const& h) { return h.zResolution() == 0.5f; }},
        {"sample size 0", [](DEMHeaderBuilder& h) { h.setAbsoluteRMSE(1, 1, 1, 0); }, [](DEMHeaderBuilder const& h) { return h.hasAbsoluteRMSE(); }},
    };
    // Mostly values just outside the range, such as level 5 beside the accepted 4, or percent void
    // 101 beside 100. The last loop of this test picks entries 0, 1, 16 and 19 by position, so a
    // row added or moved here must keep those numbers in step.
    Case const refused[] = {
        {"system 0 zone 5", [](DEMHeaderBuilder& h) { h.setRefSystem(0, 5); }, nullptr},
        {"system 3", [](DEMHeaderBuilder& h) { h.setRefSystem(3, 1); }, nullptr},
        {"system -1", [](DEMHeaderBuilder& h) { h.setRefSystem(-1, 0); }, nullptr},
        {"level 0", [](DEMHeaderBuilder& h) { h.setLevelIndicator(0); }, nullptr},
        {"level 5", [](DEMHeaderBuilder& h) { h.setLevelIndicator(5); }, nullptr},
        {"ground units 4", [](DEMHeaderBuilder& h) { h.setGroundUnits(4); }, nullptr},
        {"elevation units 0", [](DEMHeaderBuilder& h) { h.setElevUnits(0); }, nullptr},
        {"elevation units 3", [](DEMHeaderBuilder& h) { h.setElevUnits(3); }, nullptr},
        {"vertical datum 4", [](DEMHeaderBuilder& h) { h.setVerticalDatum(4); }, nullptr},
        {"horizontal datum 7", [](DEMHeaderBuilder& h) { h.setHorizontalDatum(7); }, nullptr},
        {"validation 10", [](DEMHeaderBuilder& h) { h.setValidationFlag(10); }, nullptr},
        {"contour units 3", [](DEMHeaderBuilder& h) { h.setLargestContour(20, 3); }, nullptr},
        {"negative contour", [](DEMHeaderBuilder& h) { h.setSmallestContour(-1, 2); }, nullptr},
        {"negative date", [](DEMHeaderBuilder& h) { h.setRevisionDate(-1); }, nullptr},
        {"percent void 101", [](DEMHeaderBuilder& h) { h.setPercentVoid(101); }, nullptr},
        {"suspect flag 4", [](DEMHeaderBuilder& h) { h.setSuspectVoidFlag(4); }, nullptr},
        {"xy resolution 0", [](DEMHeaderBuilder& h) { h.setXYResolution(0, 30); }, nullptr},
        {"xy resolution negative", [](DEMHeaderBuilder& h) { h.setXYResolution(30, -30); }, nullptr},
        {"xy resolution NaN", [](DEMHeaderBuilder& h) { h.setXYResolution(NAN, 30); }, nullptr},
        {"z resolution 0", [](DEMHeaderBuilder& h) { h.setZResolution(0); }, nullptr},
        {"z resolution infinite", [](DEMHeaderBuilder& h) { h.setZResolution(INFINITY); }, nullptr},
        {"sample size -1", [](DEMHeaderBuilder& h) { h.setLocalRMSE(1, 1, 1, -1); }, nullptr},
        {"corner 4", [](DEMHeaderBuilder& h) { h.setCornerPoint(4, 1, 1); }, nullptr},
        {"null description", [](DEMHeaderBuilder& h) { h.setDescription(nullptr); }, nullptr},
    };
    for (auto const& c : cases) {
        DEMHeaderBuilder header(1);
        c.set(header);
        EXPECT_TRUE(c.taken(header)) << c.what;
    }
    // A refused value changes nothing: record A comes out as from an untouched builder.
    auto recordA = [](DEMHeaderBuilder& header) {
        // Completes the header with the same values each time, so two records can differ only
        // through what was set on the builder beforehand.
        fillHeader(header);
        header.setMinAndMaxElevation(0, 0);
        EXPECT_TRUE(header.finalize());
        std::FILE* out = std::tmpfile();
        EXPECT_TRUE(header.writeToFile(nullptr, out));
        // Record A is 1024 bytes; the read below must deliver them all, so a shorter record is
        // noticed.
        std::string record(1024, '\0');
        std::rewind(out);
        EXPECT_EQ(std::fread(&record[0], 1, record.size(), out), record.size());
        std::fclose(out);
        return record;
    };
    DEMHeaderBuilder untouched(1);
    std::string const expected = recordA(untouched);
    for (auto const& c : refused) {
        DEMHeaderBuilder header(1);
        // The refused value goes in first, on a fresh builder. fillHeader then sets the required
        // fields, so the reference system and the resolutions are looked at again in the next
        // loop, which leaves them unset.
        c.set(header);
        fillHeader(header);
        EXPECT_EQ(recordA(header), expected) << c.what;
        EXPECT_FALSE(header.hasLevelIndicator() || header.hasVerticalDatum() || header.hasHorizontalDatum() ||
                     header.hasPercentVoid() || header.hasLocalRMSE() || header.hasSuspectVoidFlag())
            << c.what;
    }
    // An unset reference system or resolution leaves the header incomplete.
    for (auto const& c : {refused[0], refused[1], refused[16], refused[19]}) {
        DEMHeaderBuilder header(1);
        std::string const what = c.what;
        // Derives the field to leave out from the label: "system 3" gives the reference system,
        // "xy resolution 0" the xy resolution, and the rest the z resolution. The refused call is
        // then the only attempt to set it.
        fillHeader(header, what.find("system") != std::string::npos ? "reference system"
                           : what.find("xy") != std::string::npos ? "xy resolution" : "z resolution");
        c.set(header);
        // With minimum and maximum given, the refused field is the one reason left for finalize()
        // to fail.
        header.setMinAndMaxElevation(0, 0);
        EXPECT_FALSE(header.finalize()) << c.what;
    }
}

// The first 40 characters become the file name and up to 69 more the free text; the title is both
// together. Fifty characters split into 40 and 10. Of 120, the last 11 are dropped, since 40 + 69
// = 109.
TEST(DEMHeaderBuilder, DescriptionFillsFileNameFreeTextAndTitle)
{
    std::string const fifty = "0123456789012345678901234567890123456789ABCDEFGHIJ";
    // One repeated letter, so any 69 characters of it equal the free text wherever the cut falls.
    std::string const long120(120, 'x');
    struct {
        std::string text;
        std::string fileName;
        std::string freeText;
    } const cases[] = {
        {"short", "short", ""},
        {fifty.substr(0, 40), fifty.substr(0, 40), ""},
        {fifty, fifty.substr(0, 40), "ABCDEFGHIJ"},
        {long120, long120.substr(0, 40), long120.substr(0, 69)},
    };
    for (auto const& c : cases) {
        DEMHeaderBuilder header(1);
        header.setDescription(c.text.c_str());
        EXPECT_EQ(header.fileName(), c.fileName) << c.text;
        EXPECT_EQ(header.freeText(), c.freeText) << c.text;
        EXPECT_EQ(header.title(), c.fileName + c.freeText) << c.text;
    }
}

// The percent void sets the suspect and void flag; a stored flag without its suspect bit is
// written as 0 with no voids.
TEST(DEMHeaderBuilder, PercentVoidMarksTheSuspectAndVoidFlag)
{
    // Bit 1 of the flag means suspect areas, bit 2 voids. 12 percent with no flag gives 2, and 3
    // with 40 percent stays 3. A stored 2 with 0 percent drops to 0, while a stored 1 keeps its
    // suspect bit.
    struct {
        int suspect;   // -1: not set
        int percent;
        int written;
    } const cases[] = {{-1, 0, 0}, {-1, 12, 2}, {2, 0, 0}, {1, 0, 1}, {3, 40, 3}};
    for (auto const& c : cases) {
        DEMHeaderBuilder header(1);
        // The flag goes in before the percentage, because it is the later call that adjusts it.
        if (c.suspect >= 0)
            header.setSuspectVoidFlag(c.suspect);
        header.setPercentVoid(c.percent);
        EXPECT_TRUE(header.hasSuspectVoidFlag());
        EXPECT_EQ(header.suspectVoidFlag(), c.written) << c.suspect << " " << c.percent;
    }
}

// Follows the cursor of nextProfileBuilder() beside the direct access of getProfileBuilder(). Both
// take the number of elevations for a new profile, and -1 to use only a builder that is already
// there.
TEST(DEMBuilder, ProfilePlaces)
{
    DEMBuilder b(3);
    ASSERT_TRUE(b.isReady());
    EXPECT_EQ(b.currentProfileBuilder(), nullptr);
    EXPECT_FALSE(b.nextProfileBuilder(-1)) << "no builder held at the cursor";
    // The refused call above did not move the cursor: this one still fills the first place.
    ASSERT_TRUE(b.nextProfileBuilder(4));
    DEMProfileBuilder* first = b.currentProfileBuilder();
    ASSERT_NE(first, nullptr);
    // Column and row numbers start at 1, places at 0.
    EXPECT_EQ(first->column(), 1);
    EXPECT_EQ(first->row(), 1);
    EXPECT_EQ(first->m(), 4);
    EXPECT_EQ(first->n(), 1);
    EXPECT_TRUE(first->isVoid(3)) << "elevations start void";
    EXPECT_TRUE(b.hasProfileBuilder(0));
    EXPECT_FALSE(b.hasProfileBuilder(1));
    EXPECT_FALSE(b.hasProfileBuilder(3));

    // Fills the last place directly and leaves the cursor on the first, which is why the next step
    // below lands on column 2.
    DEMProfileBuilder* third = b.getProfileBuilder(2, 5);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->column(), 3);
    // With -1 the held builder comes back; an empty place or one outside 0 to 2 gives null.
    EXPECT_EQ(b.getProfileBuilder(2, -1), third);
    EXPECT_EQ(b.getProfileBuilder(1, -1), nullptr);
    EXPECT_EQ(b.getProfileBuilder(3, 2), nullptr);
    EXPECT_EQ(b.getProfileBuilder(-1, 2), nullptr);

    ASSERT_TRUE(b.nextProfileBuilder(6));
    EXPECT_EQ(b.currentProfileBuilder()->column(), 2);
    EXPECT_TRUE(b.nextProfileBuilder(-1)) << "a held builder is stepped over";
    EXPECT_EQ(b.currentProfileBuilder(), third);
    EXPECT_FALSE(b.nextProfileBuilder(2)) << "past the last place";

    // A replaced builder is a new one.
    DEMProfileBuilder* again = b.getProfileBuilder(0, 7);
    ASSERT_NE(again, nullptr);
    // Seven elevations instead of four: a count of 0 or more makes a new builder even where one is
    // held, unlike -1.
    EXPECT_EQ(again->m(), 7);

    // Points step without the profile being valid.
    again->setFirstCoord(100, 200);
    again->setElev(1, 42);
    // The first step goes to point 0, the second to point 1, where 42 was stored.
    EXPECT_TRUE(again->nextPointBuilder());
    EXPECT_TRUE(again->nextPointBuilder());
    EXPECT_EQ(again->currentElev(), 42);
    EXPECT_EQ(again->currentX(), 100);
    EXPECT_EQ(again->currentY(), 200);

    // These two builders stand alone and fill no place in the data set. The first has no
    // elevations, so there is no point to step to and nothing to finalise.
    DEMProfileBuilder empty(&b, 0, 4);
    EXPECT_FALSE(empty.hasElevations());
    EXPECT_FALSE(empty.nextPointBuilder());
    EXPECT_FALSE(empty.finalize());
    DEMProfileBuilder noStart(&b, 1, 4);
    EXPECT_FALSE(noStart.finalize()) << "no first coordinate";
    // A void x counts as no first coordinate, even with a valid y.
    noStart.setFirstCoord(DEMProfile::voidValueDouble(), 0);
    EXPECT_FALSE(noStart.finalize());
}

// The local datum keeps every raw value between -9998 and 999999; the values written read back.
TEST(DEMBuilder, LocalDatumKeepsRawValuesInTheirFields)
{
    struct Case {
        char const* what;
        std::vector<float> elevations;
        float zResolution;
        float setDatum;   // the void elevation: none set
        bool fits;
        float datum;
    };
    // The raw value is (elevation - datum) / z resolution. For 490003 to 1500000 the datum 500001
    // gives exactly -9998 and 999999; one metre lower at the bottom and no datum can hold both
    // ends. In half-metre steps 600000 would be 1200000, so the datum becomes 100000.5 and the top
    // raw value 999999. A datum set by the caller is kept or fails, never replaced: 1001000 over 0
    // is too large, 1000 over 20000 gives -19000.
    Case const cases[] = {
        {"100 to 200", {100, 150, 200}, 1, kVoid, true, 0},
        {"up to 1,500,000", {490003, 1500000}, 1, kVoid, true, 500001},
        {"a range one too wide", {490002, 1500000}, 1, kVoid, false, 0},
        {"down to -20,000", {-20000, -100}, 1, kVoid, true, -10002},
        {"-9998 to 999999", {-9998, 999999}, 1, kVoid, true, 0},
        {"half-metre steps", {100000, 600000}, 0.5f, kVoid, true, 100000.5f},
        {"a datum that fits", {1000, 2000}, 1, 500, true, 500},
        {"a datum too low", {1000, 1001000}, 1, 0, false, 0},
        {"a datum too high", {1000, 2000}, 1, 20000, false, 0},
        {"all void", {kVoid, kVoid}, 1, kVoid, true, 0},
        {"far from zero", {1.0e9f, 1.0e9f + 512}, 1, kVoid, true, 1.0e9f - 999999 + 512},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs before finalize(), when the datum is chosen, and overrides the resolution of 1 from
        // fillHeader. The current profile is the only one.
        Built const built = build({c.elevations}, [&c](DEMBuilder& b) {
            b.headerBuilder()->setZResolution(c.zResolution);
            if (c.setDatum != kVoid)
                b.currentProfileBuilder()->setLocalDatum(c.setDatum);
        });
        ASSERT_EQ(built.finalized, c.fits);
        if (!c.fits)
            continue;
        DEMProfile const* profile = built.builder->getProfile(0);
        ASSERT_NE(profile, nullptr);
        // Near 1.0e9 neighbouring floats are 64 apart, so the exact datum depends on rounding; for
        // this case only the elevations read back are checked.
        if (std::string(c.what) != "far from zero") {
            EXPECT_EQ(profile->localDatum(), c.datum);
        }

        VellTest::TempDir dir;
        std::string const path = dir.file("datum.dem");
        ASSERT_TRUE(built.builder->writeToFile(path.c_str(), false));
        // Reads the file with the parser, so datum, resolution and raw values have to combine to
        // the original elevations. The comparison allows a few units in the last place for the
        // rounding on the way, and void points must come back void.
        DEMDataSet back(path.c_str(), false);
        ASSERT_TRUE(back.isValid());
        DEMProfile const* read = back.getProfile(0);
        ASSERT_NE(read, nullptr);
        ASSERT_TRUE(read->isValid());
        for (std::size_t i = 0; i < c.elevations.size(); ++i)
            EXPECT_FLOAT_EQ(read->getElev(static_cast<long long>(i)), c.elevations[i]) << i;
    }
}

// Minimum, maximum and percent void over all profiles, halves of a percent going up.
TEST(DEMBuilder, MinimumMaximumAndPercentVoid)
{
    struct Case {
        char const* what;
        std::vector<std::vector<float>> elevations;
        float customVoid;   // the void elevation: none set
        float minimum;
        float maximum;
        int percent;
    };
    float const v = kVoid;
    // Voids count in the percentage but not in the minimum and maximum: -32767 lies below the
    // data, yet the minimum is 40000. One void in eight is 12.5 percent and becomes 13; three in
    // six over two profiles is 50. With no real elevation at all, minimum and maximum are the void
    // value itself.
    Case const cases[] = {
        {"one of four", {{1, 2}, {v, 4}}, v, 1, 4, 25},
        {"one of eight", {{v, 2, 3, 4}, {5, 6, 7, 8}}, v, 2, 8, 13},
        {"none of four", {{10, 20}, {-5, 40}}, v, -5, 40, 0},
        {"all void", {{v, v}, {v, v}}, v, v, v, 100},
        {"all of a custom void", {{-32767, -32767}}, -32767, -32767, -32767, 100},
        {"a custom void below the data", {{40000, -32767}, {50000, 45000}}, -32767, 40000, 50000, 25},
        {"an all-void profile beside data", {{v, v, v}, {7, 9, 8}}, v, 7, 9, 50},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Built const built = build(c.elevations, [&c](DEMBuilder& b) {
            if (c.customVoid == kVoid)
                return;
            // The data set and each profile hold a void value of their own, so both are set. The
            // profiles exist by now, and -1 fetches them without replacing them.
            b.setVoid(c.customVoid);
            for (std::size_t p = 0; p < c.elevations.size(); ++p)
                b.getProfileBuilder(static_cast<int>(p), -1)->setVoid(c.customVoid);
        });
        ASSERT_TRUE(built.finalized);
        DEMHeader const* header = built.builder->header();
        EXPECT_TRUE(built.builder->isValid());
        EXPECT_EQ(header->minElevation(), c.minimum);
        EXPECT_EQ(header->maxElevation(), c.maximum);
        EXPECT_TRUE(header->hasPercentVoid());
        EXPECT_EQ(header->percentVoid(), c.percent);
        // fillHeader sets no suspect flag, so the value comes from the computed percentage alone.
        EXPECT_EQ(header->suspectVoidFlag(), c.percent > 0 ? 2 : 0);
    }
}

// Elevations that are no numbers have no raw value: the profile does not finalise.
TEST(DEMBuilder, NonFiniteElevationsFailToFinalize)
{
    // The bad value sits between two finite ones, so neither the first nor the last elevation
    // gives it away.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        Built const built = build({{1, bad, 3}});
        EXPECT_FALSE(built.finalized) << bad;
        EXPECT_FALSE(built.builder->isValid());
        std::FILE* out = std::tmpfile();
        // Writing is refused as well after the failed finalize().
        EXPECT_FALSE(built.builder->writeToFile(out));
        std::fclose(out);
    }
    Built const missing = build({{1, 2}, {}});
    EXPECT_FALSE(missing.finalized) << "a profile place left empty";
}

} // namespace
