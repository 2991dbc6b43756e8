// Coordinate-system texts from MrSID geo metadata: GDAL's set-up checks, conversions, EPSG codes,
// printing, the DOQ and IMG translators against GDAL's own definitions, and the numeric locale
// of other threads and of the caller kept through every conversion.

#include "CommaLocale.h"
#include "MrSidTestSupport.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_doqMetadata.h"
#include "mrsid/lti_geoMetadataUtils.h"
#include "mrsid/lti_geoTIFFMetadata.h"
#include "mrsid/lti_ifd.h"
#include "mrsid/lti_imgMetadata.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataDatabase.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace GeoMetadata_test {

using namespace DororoDire;

namespace {

// Owns the array a conversion hands back through its char*& argument, released with delete[]. p
// starts null, so a test can tell "nothing produced" from an empty text, and str() turns null into
// "" so that searching after a failed conversion is still defined. It is used only as a local; a
// copy would delete the same array twice.
struct Text {
    char* p = nullptr;
    ~Text() { delete[] p; }
    std::string str() const { return p != nullptr ? p : ""; }
};

std::string exported(OGRSpatialReferenceH srs, bool proj4)
{
    // GDAL allocates the exported text with its own allocator, so it is copied into a string and
    // then released with VSIFree, not delete[].
    char* text = nullptr;
    if (proj4)
        OSRExportToProj4(srs, &text);
    else
        OSRExportToWkt(srs, &text);
    std::string const out = text != nullptr ? text : "";
    VSIFree(text);
    return out;
}

// The WKT describes EPSG:code: GDAL takes the two as the same system, or at least writes the
// same PROJ definition for both.
::testing::AssertionResult isEPSG(std::string const& wkt, int code)
{
    // A WKT that GDAL cannot parse gives a null handle here. The null test below comes first in
    // both expressions, so nothing is compared with or exported from it, and the failure message
    // says "unreadable" instead.
    OGRSpatialReferenceH ours = OSRNewSpatialReference(wkt.c_str());
    OGRSpatialReferenceH epsg = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(epsg, code);
    // The PROJ text is compared only when OSRIsSame says no. It carries no system or datum titles,
    // so a WKT whose names differ from the EPSG entry can still match on projection, ellipsoid and
    // units.
    bool const same = ours != nullptr && (OSRIsSame(ours, epsg) || exported(ours, true) == exported(epsg, true));
    // Built while both handles are alive, because they are destroyed before the result is chosen.
    std::string const detail = ours != nullptr ? exported(ours, true) + " vs " + exported(epsg, true) : "unreadable";
    OSRDestroySpatialReference(ours);
    OSRDestroySpatialReference(epsg);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not EPSG:" << code << ": " << detail << "\n" << wkt;
}

// GDAL's own WKT for a code. It serves as the reference in comparisons and as raw material for the
// damaged texts in UtilitiesOverGDAL.
std::string epsgWKT(int code)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, code);
    std::string const wkt = exported(srs, false);
    OSRDestroySpatialReference(srs);
    return wkt;
}

class GeoMetadataTest : public ::testing::Test {
protected:
    // Runs before each test, not once for the suite, so the set-up is repeated after
    // WithoutGDALDataNothingConverts, which overrides GDAL_DATA and then clears it.
    void SetUp() override { MrSidTest::useGDALData(); }
};

TEST_F(GeoMetadataTest, DOQCodeBecomesItsEPSGSystem)
{
    LTIMetadataDatabase database;
    LTIMetadataAcc acc(database);
    // 26911 is NAD83 / UTM zone 11N. The first conversion fails with only this tag present, and
    // the same database converts once datum and units are added.
    ASSERT_EQ(acc.set_pcs(26911), 0u);
    EXPECT_TRUE(LTIDOQMetadata::hasDOQTags(database));
    Text wkt;
    // The datum and units are needed though unused.
    EXPECT_EQ(LTIDOQMetadata::getWKT(database, wkt.p), 50503u);
    EXPECT_EQ(wkt.p, nullptr);
    ASSERT_EQ(acc.set_datum(4269), 0u);
    ASSERT_EQ(acc.set_units(1), 0u);
    ASSERT_EQ(LTIDOQMetadata::getWKT(database, wkt.p), 0u);
    EXPECT_TRUE(isEPSG(wkt.str(), 26911));

    Text none;
    // This overload takes the three numbers directly. Code 1 names no projected system, so it
    // answers 51305 and the output stays null.
    EXPECT_EQ(LTIDOQMetadata::getWKT(1, 0, 0, none.p), 51305u);
    EXPECT_EQ(none.p, nullptr);

    EXPECT_EQ(LTIDOQMetadata::removeDOQTags(database), 0u);
    EXPECT_FALSE(LTIDOQMetadata::hasDOQTags(database));
}

// IMG tags as an ERDAS file carries them.
struct ImgTags {
    char const* projection;
    char const* units;
    // Null stands for a file with map info only: store() then writes the name and units and leaves
    // out everything below, so the spheroid may be null too.
    char const* type;
    short number;
    // A UTM zone or a State Plane code, depending on number; for State Plane the sign matters as
    // well.
    short zone;
    // Empty means the parameter tag is not written at all, which differs from a record full of
    // zeros.
    std::vector<double> params;
    char const* spheroid;
    double a, b;
};

// An ASSERT inside this helper returns from the helper only. The calling test is marked as failed
// but carries on with whatever tags were stored up to then.
void store(LTIMetadataDatabase& database, ImgTags const& t)
{
    LTIMetadataAcc acc(database);
    ASSERT_EQ(acc.set_string(LTI_METADATA_TAG_IMG__PROJECTION_NAME, t.projection), 0u);
    ASSERT_EQ(acc.set_string(LTI_METADATA_TAG_IMG__HORIZONTAL_UNITS, t.units), 0u);
    if (t.type == nullptr)
        return;
    ASSERT_EQ(acc.set_string(LTI_METADATA_TAG_IMG__PROJECTION_TYPE, t.type), 0u);
    ASSERT_EQ(acc.set_sint16(LTI_METADATA_TAG_IMG__PROJECTION_NUMBER, t.number), 0u);
    ASSERT_EQ(acc.set_sint16(LTI_METADATA_TAG_IMG__PROJECTION_ZONE, t.zone), 0u);
    if (!t.params.empty()) {
        ASSERT_EQ(acc.set_double(LTI_METADATA_TAG_IMG__PROJECTION_PARAMETERS, t.params.data(),
                                 static_cast<unsigned int>(t.params.size())),
                  0u);
    }
    ASSERT_EQ(acc.set_string(LTI_METADATA_TAG_IMG__SPHEROID_NAME, t.spheroid), 0u);
    ASSERT_EQ(acc.set_double(LTI_METADATA_TAG_IMG__SPHEROID_SEMI_MAJOR_AXIS, t.a), 0u);
    ASSERT_EQ(acc.set_double(LTI_METADATA_TAG_IMG__SPHEROID_SEMI_MINOR_AXIS, t.b), 0u);
    // Eccentricity and radius are stored as 0 in each full record, so an expected flattening has
    // to come from the two axes or from the spheroid's name.
    ASSERT_EQ(acc.set_double(LTI_METADATA_TAG_IMG__SPHEROID_ECCENTRICITY_SQUARED, 0.0), 0u);
    ASSERT_EQ(acc.set_double(LTI_METADATA_TAG_IMG__SPHEROID_RADIUS, 0.0), 0u);
}

TEST_F(GeoMetadataTest, IMGProjectionsMatchGDALsOwn)
{
    // The -1 in p[3] marks the southern hemisphere; the last two values are the false easting of
    // 500000 and the false northing of 10000000. With zone 11 on WGS 84 that is EPSG:32711,
    // whereas the UTM records elsewhere use 0 or 1 there.
    std::vector<double> const southern = {0, 0, 0, -1, 0, 0, 500000, 10000000};
    struct Case {
        char const* what;
        ImgTags tags;
        int epsg;
    };
    // The sign of a State Plane zone selects its numbering. 3101 is translated and ends at
    // EPSG:26929 (Alabama East, zone 0101), while -5101 is used as 5101, Hawaii zone 1, which is
    // EPSG:26961.
    Case const cases[] = {
        {"UTM 11 south", {"UTM", "meters", "Eprj", 1, 11, southern, "WGS 84", 6378137, 6356752.314245}, 32711},
        {"State Plane 3101 on NAD83", {"State Plane", "meters", "Eprj", 2, 3101, {}, "GRS 1980", 6378137, 6356752.31414},
         26929},
        {"State Plane -5101 as is", {"State Plane", "meters", "Eprj", 2, -5101, {}, "GRS 1980", 6378137, 6356752.31414},
         26961},
    };
    for (Case const& c : cases) {
        // A new database for each case, so that a tag one case leaves out is not inherited from
        // the case before.
        LTIMetadataDatabase database;
        store(database, c.tags);
        EXPECT_TRUE(LTIIMGMetadata::hasIMGTags(database)) << c.what;
        Text wkt;
        ASSERT_EQ(LTIIMGMetadata::getWKT(database, wkt.p), 0u) << c.what;
        EXPECT_TRUE(isEPSG(wkt.str(), c.epsg)) << c.what;
        EXPECT_EQ(LTIGeoMetadataUtils::validateWKT(wkt.p), 0u) << c.what;
    }
}

TEST_F(GeoMetadataTest, IMGEdgesGiveValidOrNoText)
{
    struct Case {
        char const* what;
        ImgTags tags;
        // Selects the expected status: 0 when a text is produced, 1 when none is.
        bool produced;
        char const* contains;
    };
    // Worked values: a mile is 1609.344 metres, and the upper-case "MILES" is recognised too.
    // Clarke 1866 gives 6378206.4 / (6378206.4 - 6356583.8) = 294.97..., its inverse flattening.
    // For the sphere both axes are equal and that division would be by zero, so 0 is written
    // instead.
    Case const cases[] = {
        {"local system named by the map info, unknown unit keeps its name with factor 1",
         {"My grid", "furlongs", nullptr, 0, 0, {}, nullptr, 0, 0}, true, "UNIT[\"furlongs\",1"},
        {"miles", {"My grid", "MILES", nullptr, 0, 0, {}, nullptr, 0, 0}, true, "1609.344"},
        {"internal projection is a local system", {"Inner", "feet", "Internal", 0, 0, {}, "Clarke 1866", 0, 0}, true,
         "LOCAL_CS[\"Inner\""},
        {"sphere: inverse flattening 0", {"Merc", "meters", "Eprj", 5, 0, {0, 0, 0, 0, 0, 0, 0, 0}, "Sphere", 6370997,
                                          6370997},
         true, "6370997,0"},
        {"parameters missing count as 0", {"TM", "meters", "Eprj", 9, 0, {}, "WGS 84", 0, 0}, true, "Transverse_Mercator"},
        {"oblique Mercator without p[12] sets no projection", {"HOM", "meters", "Eprj", 20, 0, {1, 2}, "WGS 84", 0, 0},
         true, "PROJCS[\"HOM\""},
        {"the record's spheroid under a projection", {"UTM", "meters", "Eprj", 1, 17, {0, 0, 0, 1}, "Clarke 1866",
                                                      6378206.4, 6356583.8},
         true, "SPHEROID[\"Clarke 1866\",6378206.4,294.97"},
        {"geographic", {"Geographic (Lat/Lon)", "degrees", "Eprj", 0, 0, {}, "WGS 84", 6378137, 6356752.314245}, true,
         "DATUM[\"WGS_1984\""},
    };
    for (Case const& c : cases) {
        LTIMetadataDatabase database;
        store(database, c.tags);
        Text wkt;
        EXPECT_EQ(LTIIMGMetadata::getWKT(database, wkt.p), c.produced ? 0u : 1u) << c.what;
        EXPECT_NE(wkt.str().find(c.contains), std::string::npos) << c.what << "\n" << wkt.str();
    }

    // The second tag set alone: texts absent are empty, and nothing reads through them.
    LTIMetadataDatabase database;
    // Both names are stored and then removed, which leaves the projection and spheroid records
    // without map info. The tags still count as IMG tags and a text still comes out.
    store(database, {"x", "y", "Eprj", 1, 11, {0, 0, 0, 0}, "WGS 84", 0, 0});
    ASSERT_EQ(database.remove(LTI_METADATA_TAG_IMG__PROJECTION_NAME), 0u);
    ASSERT_EQ(database.remove(LTI_METADATA_TAG_IMG__HORIZONTAL_UNITS), 0u);
    EXPECT_TRUE(LTIIMGMetadata::hasIMGTags(database));
    Text wkt, none;
    EXPECT_EQ(LTIIMGMetadata::getWKT(database, wkt.p), 0u);
    EXPECT_NE(wkt.p, nullptr);
    // No records at all: nothing.
    EXPECT_EQ(LTIIMGMetadata::getWKT(nullptr, nullptr, nullptr, none.p), 1u);
    EXPECT_EQ(none.p, nullptr);
    EXPECT_EQ(LTIIMGMetadata::removeIMGTags(database), 0u);
    EXPECT_FALSE(LTIIMGMetadata::hasIMGTags(database));

    // A datum record renames the datum and shifts it.
    double const shift[7] = {1, 2, 3, 0, 0, 0, 0};
    LTIIMGDatum datum = {"NAD27", 0, shift};
    LTIIMGSpheroid spheroid = {8, "Clarke 1866", 6378206.4, 6356583.8, 0, 0};
    // The records only point at each other and at the arrays above, so spheroid and shift have to
    // outlive the getWKT call. The parameter pointer is null here, and zone 17 alone describes the
    // UTM projection.
    LTIIMGProjection projection = {0, 1, nullptr, nullptr, 4, "UTM", 17, 0, nullptr, &spheroid};
    Text shifted;
    ASSERT_EQ(LTIIMGMetadata::getWKT(&datum, &projection, nullptr, shifted.p), 0u);
    EXPECT_NE(shifted.str().find("North_American_Datum_1927"), std::string::npos) << shifted.str();
    EXPECT_NE(shifted.str().find("TOWGS84[1,2,3"), std::string::npos) << shifted.str();
}

TEST_F(GeoMetadataTest, UtilitiesOverGDAL)
{
    Text wkt;
    ASSERT_EQ(LTIGeoMetadataUtils::convertSRSToWKT("EPSG:26911", wkt.p), 0u);
    EXPECT_TRUE(isEPSG(wkt.str(), 26911));
    Text none;
    EXPECT_EQ(LTIGeoMetadataUtils::convertSRSToWKT("no such system", none.p), 51304u);
    EXPECT_EQ(none.p, nullptr);

    EXPECT_EQ(LTIGeoMetadataUtils::validateWKT(wkt.p), 0u);
    EXPECT_EQ(LTIGeoMetadataUtils::validateWKT("PROJCS[\"broken\""), 51312u);
    EXPECT_TRUE(LTIGeoMetadataUtils::wktsAreEqual(wkt.p, epsgWKT(26911).c_str()));
    EXPECT_FALSE(LTIGeoMetadataUtils::wktsAreEqual(wkt.p, epsgWKT(26912).c_str()));

    struct EpsgCase {
        char const* what;
        std::string wkt;
        unsigned int status;
        int epsg;
    };
    std::string const utm = epsgWKT(32611);
    std::string wrong = utm;
    // The root's AUTHORITY comes last in GDAL's WKT, so rfind hits the root code and not an inner
    // one. The result still defines zone 11 but claims 32612, which is zone 12; the code is
    // rejected with -1 while the status stays 0.
    wrong.replace(wrong.rfind("32611"), 5, "32612");
    // Cuts from the last ",AUTHORITY" to the end, which also removes the root's closing bracket;
    // the "]" puts it back. The nested elements keep their authorities, and these do not count as
    // the root's code.
    std::string bare = utm.substr(0, utm.rfind(",AUTHORITY")) + "]";
    EpsgCase const cases[] = {
        {"EPSG:32611 as GDAL writes it", utm, 0, 32611},
        {"authority disagreeing with the definition", wrong, 0, -1},
        {"no authority", bare, 0, -1},
        {"no bracket", "EPSG:32611", 51312, -1},
        {"root keyword over 30 characters", std::string(31, 'K') + "[\"x\"]", 51312, -1},
        {"unreadable", "PROJCS[", 51312, -1},
    };
    for (EpsgCase const& c : cases) {
        // Starts at 0, a value no case expects, so the -1 of the failing cases shows that the
        // output is written on errors too.
        int epsg = 0;
        EXPECT_EQ(LTIGeoMetadataUtils::getEPSGForWKT(c.wkt.c_str(), epsg), c.status) << c.what;
        EXPECT_EQ(epsg, c.epsg) << c.what;
    }

    // Messages of one call only.
    char* first = nullptr;
    char* second = nullptr;
    EXPECT_EQ(LTIGeoMetadataUtils::debugWKT("PROJCS[\"x\",FOO[]]", first), 0u);
    EXPECT_EQ(LTIGeoMetadataUtils::debugWKT("PROJCS[\"x\",FOO[]]", second), 0u);
    EXPECT_EQ(std::string(first != nullptr ? first : ""), std::string(second != nullptr ? second : ""));
    delete[] first;
    delete[] second;
    char* quiet = nullptr;
    EXPECT_EQ(LTIGeoMetadataUtils::debugWKT(wkt.p, quiet), 0u);
    delete[] quiet;
}

TEST_F(GeoMetadataTest, PrintsOneElementPerLine)
{
    std::string const deep = std::string(100, '[') + std::string(100, ']');
    struct Case {
        std::string wkt, printed;
    };
    // A nested element at depth d is indented by 3d - 1 spaces: GEOGCS by 2, DATUM by 5, SPHEROID
    // by 8.
    Case const cases[] = {
        {"no brackets at all", "no brackets at all\n"},
        {"PROJCS[\"P\",GEOGCS[\"G\",DATUM[\"D\",SPHEROID[\"S\",1,2]],PRIMEM[\"Greenwich\",0]],UNIT[\"metre\",1]]",
         "PROJCS[\"P\",\n  GEOGCS[\"G\",\n     DATUM[\"D\",\n        SPHEROID[\"S\",1,2]],\n     PRIMEM[\"Greenwich\",0]],"
         "\n  UNIT[\"metre\",1]]\n"},
        // A keyword with digits is split at its bracket.
        {"DATUM[\"D\",SPHEROID[\"S\",1,2],TOWGS84[0,0,0]]", "DATUM[\"D\",\n  SPHEROID[\"S\",1,2],TOWGS84\n  [0,0,0]]\n"},
    };
    for (Case const& c : cases) {
        LTIODynamicMemStream stream;
        ASSERT_EQ(stream.initialize(64, 1.5f), 0u);
        ASSERT_EQ(stream.open(), 0u);
        EXPECT_EQ(LTIGeoMetadataUtils::printWKT(c.wkt.c_str(), stream), 0u);
        // After printing, the position equals the number of bytes written, so it sizes the buffer.
        // It has to be taken before the seek back to the start.
        std::string out(static_cast<std::size_t>(stream.tell()), '\0');
        stream.seek(0, LTIO_SEEK_DIR_BEG);
        stream.read(reinterpret_cast<unsigned char*>(&out[0]), static_cast<unsigned int>(out.size()));
        EXPECT_EQ(out, c.printed);
    }

    // Deeper than the indentation reaches: clamped, never past the spaces.
    LTIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(64, 1.5f), 0u);
    ASSERT_EQ(stream.open(), 0u);
    EXPECT_EQ(LTIGeoMetadataUtils::printWKT(deep.c_str(), stream), 0u);
    // The bound is 10650 bytes, while the input has only 200 brackets, so the output must consist
    // mostly of indentation: clamping limits the indent but does not drop it.
    EXPECT_GT(stream.tell(), 100 * 213 / 2);
}

TEST_F(GeoMetadataTest, WithoutGDALDataNothingConverts)
{
    VellTest::TempDir dir;
    std::string const notADirectory = dir.file("file");
    // Opening for writing and closing leaves an empty regular file. It serves as an existing
    // PROJSO path and, further down, as a GDAL_DATA that exists but is no directory.
    std::fclose(std::fopen(notADirectory.c_str(), "w"));
    // Read before the test sets its own value, to learn whether PROJSO is already configured.
    // Setting an option to null only drops the override and GDAL then looks at the environment
    // again, so the expected answer below depends on the machine.
    char const* proj = CPLGetConfigOption("PROJSO", nullptr);
    CPLSetConfigOption("PROJSO", notADirectory.c_str());
    // An empty file is accepted, although no library could be loaded from it.
    EXPECT_EQ(LTIGeoMetadataUtils::isPROJEnvValid(), 0u);
    CPLSetConfigOption("PROJSO", nullptr);
    EXPECT_EQ(LTIGeoMetadataUtils::isPROJEnvValid(), proj != nullptr ? 0u : 51307u);

    for (char const* value : {notADirectory.c_str(), "", "/no/such/dir"}) {
        CPLSetConfigOption("GDAL_DATA", value);
        EXPECT_EQ(LTIGeoMetadataUtils::isGDALEnvValid(), 51306u) << value;
        // The GDAL failure is the one reported here, even where PROJSO is unset and would by
        // itself give 51307.
        EXPECT_EQ(LTIGeoMetadataUtils::isPROJEnvValid(), 51306u) << value;
        Text a, b, c, d;
        EXPECT_EQ(LTIGeoMetadataUtils::convertSRSToWKT("EPSG:4326", a.p), 51306u);
        EXPECT_EQ(LTIDOQMetadata::getWKT(26911, 0, 0, b.p), 51306u);
        LTIMetadataDatabase database;
        store(database, {"UTM", "meters", "Eprj", 1, 11, {}, "WGS 84", 0, 0});
        EXPECT_EQ(LTIIMGMetadata::getWKT(database, c.p), 51306u);
        // The directory carries no tags, yet the answer is the environment's error: the set-up is
        // checked before the absence of tags matters.
        IFD ifd;
        EXPECT_EQ(LTIGeoTIFFMetadata::getWKT(static_cast<IFD const&>(ifd), d.p), 51306u);
        EXPECT_EQ(LTIGeoTIFFMetadata::putWKT("GEOGCS[\"x\"]", ifd), 51306u);
        EXPECT_TRUE(a.p == nullptr && b.p == nullptr && c.p == nullptr && d.p == nullptr);
    }
    CPLSetConfigOption("GDAL_DATA", nullptr);
    EXPECT_EQ(LTIGeoMetadataUtils::isGDALEnvValid(), 0u);
}

// snprintf takes the decimal separator from the calling thread's current locale, so 1.5 gives
// "1,5" under a German one. This makes it a probe for a locale changed behind the caller's back.
std::string formatted(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

TEST_F(GeoMetadataTest, ThreadsKeepTheirDecimalComma)
{
    std::atomic<bool> stop(false), ready(false);
    std::atomic<int> wrong(0), checks(0);
    // Needs no lock: the other thread writes it before it ends, and this one reads it only after
    // join().
    std::string skipped;
    // Another thread formats numbers all the while, in the process's own locale made German.
    std::thread other([&] {
        VellTest::CommaLocale comma;
        // Copied at once, because a later setlocale call may overwrite the string it returned.
        std::string const saved = std::setlocale(LC_NUMERIC, nullptr);
        if (!comma.active() || std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
            skipped = comma.active() ? "the German locale cannot be the process's" : comma.whyNot();
            // Has to be set on this path as well, or the main thread would wait for ever.
            ready = true;
            return;
        }
        // Puts this thread on the process-wide locale. A conversion that switched that locale with
        // setlocale, even briefly, would then show up here as "1.5" and be counted in wrong.
        locale_t const previous = uselocale(LC_GLOBAL_LOCALE);
        // Set only after the locale is in place, so the conversions start with the observer ready.
        ready = true;
        while (!stop) {
            if (formatted(1.5) != "1,5")
                ++wrong;
            ++checks;
        }
        // Undone in reverse order: first the thread's own locale, then the process's numeric
        // category.
        uselocale(previous);
        std::setlocale(LC_NUMERIC, saved.c_str());
    });
    while (!ready)
        std::this_thread::yield();
    {
        // The caller in a comma locale of its own: its numbers go out with points and its
        // locale stays.
        VellTest::CommaLocale comma;
        // Repeated so that the conversions overlap with many of the other thread's checks; one
        // pass could fall between two of them.
        for (int i = 0; i < 20; ++i) {
            Text wkt;
            ASSERT_EQ(LTIGeoMetadataUtils::convertSRSToWKT("EPSG:26911", wkt.p), 0u);
            EXPECT_TRUE(isEPSG(wkt.str(), 26911));
            // The inverse flattening of GRS 1980, the ellipsoid of NAD83. With a decimal comma it
            // would read 298,257222101 and split into two WKT values.
            EXPECT_NE(wkt.str().find("298.257222101"), std::string::npos);
            if (comma.active()) {
                EXPECT_EQ(formatted(1.5), "1,5");
            }
        }
    }
    stop = true;
    other.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    // Without at least one check, a wrong count of 0 would prove nothing.
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(GeoMetadataTest, RemovesEveryKindOfGeoTag)
{
    LTIMetadataDatabase database;
    LTIMetadataAcc acc(database);
    unsigned short const one = 1;
    ASSERT_EQ(acc.set_uint16("GEOTIFF_NUM::1024::GTModelTypeGeoKey", &one, 1), 0u);
    ASSERT_EQ(acc.set_string("GEOTIFF_CHAR::GTModelTypeGeoKey", "ModelTypeProjected"), 0u);
    ASSERT_EQ(acc.set_pcs(26911), 0u);
    store(database, {"UTM", "meters", "Eprj", 1, 11, {0, 0, 0, 1}, "WGS 84", 6378137, 6356752.314245});
    // The width is the one tag here that is not georeference data, and so the one that must
    // survive.
    ASSERT_EQ(acc.set_width(7), 0u);
    ASSERT_EQ(acc.set_string(LTI_METADATA_TAG_IMG__SPHEROID_NAME, "WGS 84"), 0u);
    EXPECT_EQ(LTIGeoMetadataUtils::removeGeoMetadataTags(database), 0u);
    // The count alone would also be satisfied by a single leftover geo tag, so the survivor is
    // checked by name as well.
    EXPECT_EQ(database.getIndexCount(), 1u);
    EXPECT_TRUE(database.has(LTI_METADATA_TAG_IMAGE__WIDTH));
}

} // namespace

} // namespace GeoMetadata_test
