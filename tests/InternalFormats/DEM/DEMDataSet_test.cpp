// DEM data sets against GDAL's USGSDEM driver, re-saved files, the accuracy record, written
// files and hostile headers.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMFileIO.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"

#include "GdalDem.h"
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Declared weak, so the program still links without the sanitizer runtime. The function's address
// is then null, which allocationsTracked tests before calling it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*)) __attribute__((weak));

namespace {

using VellTest::patched;
using DemTest::readBytes;
using VellTest::summary;
using VellTest::summaryOf;
using DemTest::writeBytes;

// The raw elevation that stands for a void, both in the rasters given to GDAL and in the values
// GDAL reads back. A float holds it exactly, so comparisons with == are sound.
int const kVoidRaw = -32767;

// One raster for GDAL to write as a DEM: a column becomes a profile, and a row becomes one point
// in each profile.
struct GdalCase {
    char const* name;
    int epsg;
    int width;
    // Points per profile, which decides the record count: the first record of a profile holds 146
    // elevations and later ones 170, so 12 take one record, 180 two and 330 three.
    int height;
    // In GDAL's order: west edge, column width, 0, north edge, 0, negative row height. The edges
    // lie half a cell outside the centres, so a west edge of 499995 with 30 m cells puts the first
    // centre at 500010, a multiple of 30.
    double geoTransform[6];
    bool nodata;
};

// Pixel centres on multiples of the resolution, as in published DEMs; the profiles take one,
// two and three records.
GdalCase const kGdalCases[] = {
    {"UTM zone 11, NAD 27, nodata", 26711, 37, 180, {499995.0, 30.0, 0.0, 4100025.0, 0.0, -30.0}, true},
    {"geographic NAD 27, 3 arc-seconds", 4267, 31, 330, {-122.0, 1 / 1200.0, 0.0, 38.0, 0.0, -1 / 1200.0}, false},
    {"UTM, one short profile record", 26711, 5, 12, {599985.0, 10.0, 0.0, 4000005.0, 0.0, -10.0}, true},
};

// Builds elevations that reveal a misplaced point: a step of one column changes the value by 97
// and a step of one row by 31, modulo 4000. Values stay within -300 to 3699 and so never collide
// with kVoidRaw. Column 2, row 3 gives 194 + 93 - 300 = -13.
VellTest::GdalRaster sourceRaster(GdalCase const& c)
{
    return VellTest::gdalRaster(c.width, c.height, c.geoTransform, [&c](int column, int row) {
        // Scatters voids over about one cell in eleven, along slanting lines. Column 1, row 5
        // gives 7 + 15 = 22, a multiple of 11, so it is void.
        bool const none = c.nodata && (column * 7 + row * 3) % 11 == 0;
        return none ? kVoidRaw : (column * 97 + row * 31) % 4000 - 300;
    });
}

// Writes the case through GDAL and returns the path. A failed write is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value; the reader's own check then
// stops the test.
std::string makeGdalDem(VellTest::TempDir const& dir, GdalCase const& c)
{
    // The name is built from the EPSG code and the width, so two cases in one directory must
    // differ in one of them or the later file replaces the earlier.
    std::string path = dir.file(std::string("gdal") + std::to_string(c.epsg) + "_" + std::to_string(c.width) + ".dem");
    EXPECT_TRUE(VellTest::writeGdalDem(path, sourceRaster(c), c.epsg, c.nodata)) << c.name;
    return path;
}

// Arc-seconds for geographic files, ground units otherwise.
double geographicScale(GdalCase const& c) { return c.epsg == 4267 ? 3600.0 : 1.0; }

// Takes the ground coordinate of each profile point, turns it into a GDAL column and row, and
// compares the elevations there. Positions are thus checked along with values, without assuming
// how profiles map to rows.
TEST(DEMDataSetFromGdal, EveryElevationMatchesGdalAtTheSameGroundPoint)
{
    VellTest::TempDir dir;
    for (auto const& c : kGdalCases) {
        std::string path = makeGdalDem(dir, c);
        VellTest::GdalRaster gdal;
        ASSERT_TRUE(VellTest::readGdalDem(path, gdal)) << c.name;
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid()) << c.name;
        ASSERT_EQ(dataSet.numProfiles(), c.width) << c.name;
        // The data set answers in arc-seconds for geographic files while GDAL answers in degrees,
        // so coordinates are divided by 3600 before they meet GDAL's and GDAL's are multiplied by
        // it further down.
        double const scale = geographicScale(c);
        // Counts the points visited. Comparing it with GDAL's cell count at the end catches
        // profiles that came out short, which the loop alone would pass over.
        long long compared = 0;
        for (int p = 0; p < dataSet.numProfiles(); ++p) {
            DEMProfile const* profile = dataSet.getProfile(p);
            ASSERT_TRUE(profile != nullptr && profile->isValid()) << c.name << " profile " << p;
            for (long long i = 0; i < profile->numPoints(); ++i) {
                double x = 0, y = 0;
                ASSERT_TRUE(profile->getCoord(i, x, y));
                // The half is taken off because the geotransform starts at the cell's edge: x =
                // 500010 gives (500010 - 499995) / 30 - 0.5 = 0.
                double column = (x / scale - gdal.geoTransform[0]) / gdal.geoTransform[1] - 0.5;
                // The row height is negative, so rows count down from the north edge while the
                // points of a profile run northwards.
                double row = (y / scale - gdal.geoTransform[3]) / gdal.geoTransform[5] - 0.5;
                // The position must be a whole cell before it is rounded; otherwise rounding would
                // hide a shift of up to half a cell.
                ASSERT_NEAR(column, std::round(column), 1e-6) << c.name;
                ASSERT_NEAR(row, std::round(row), 1e-6) << c.name;
                float expected = gdal.at(static_cast<int>(std::round(column)), static_cast<int>(std::round(row)));
                // Voids are checked through isVoid, since GDAL hands back the raw marker where the
                // profile has its own void value.
                if (expected == kVoidRaw)
                    EXPECT_TRUE(profile->isVoid(i)) << c.name << " profile " << p << " point " << i;
                else
                    EXPECT_EQ(profile->getElev(i), expected) << c.name << " profile " << p << " point " << i;
                ++compared;
            }
        }
        EXPECT_EQ(compared, static_cast<long long>(gdal.width) * gdal.height) << c.name;

        int rows = 0, columns = 0;
        ASSERT_TRUE(dataSet.rasterSize(rows, columns));
        EXPECT_EQ(rows, gdal.height) << c.name;
        EXPECT_EQ(columns, gdal.width) << c.name;
        double minX, minY, maxX, maxY;
        ASSERT_TRUE(dataSet.rasterBounds(minX, minY, maxX, maxY));
        // Raster bounds are the outer edges of the cells, as in GDAL, and not the centres of the
        // outer points.
        double const* g = gdal.geoTransform;
        // The tolerance grows with the scale, so it remains a millionth of a degree for geographic
        // files and a millionth of a metre for the others.
        double const tolerance = 1e-6 * scale;
        EXPECT_NEAR(minX, g[0] * scale, tolerance) << c.name;
        EXPECT_NEAR(maxY, g[3] * scale, tolerance) << c.name;
        EXPECT_NEAR(maxX, (g[0] + gdal.width * g[1]) * scale, tolerance) << c.name;
        EXPECT_NEAR(minY, (g[3] + gdal.height * g[5]) * scale, tolerance) << c.name;
    }
}

TEST(DEMDataSetFromGdal, PointsOffTheResolutionGridStandOnItAsGdalPlacesThem)
{
    // Pixel centres at 4099865 + 30 i: the rows lie on whole multiples of 30 from below the
    // lowest corner to above the highest, each profile starting on the row nearest its first y,
    // 5 m lower; a void row is left above.
    GdalCase const offGrid = {"off grid", 26711, 7, 5, {500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0}, true};
    VellTest::TempDir dir;
    std::string path = makeGdalDem(dir, offGrid);
    VellTest::GdalRaster gdal;
    ASSERT_TRUE(VellTest::readGdalDem(path, gdal));
    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    int rows = 0, columns = 0;
    ASSERT_TRUE(dataSet.rasterSize(rows, columns));
    // The centres run from 4099865 to 4099985. The multiples of 30 that enclose them are 4099860
    // and 4100010, and 150 / 30 + 1 = 6 rows for five points.
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(columns, 7);
    EXPECT_EQ(rows, gdal.height);
    EXPECT_EQ(columns, gdal.width);
    double bounds[4];
    ASSERT_TRUE(dataSet.rasterBounds(bounds[0], bounds[1], bounds[2], bounds[3]));
    // Half a cell beyond the outer rows: 4099860 - 15 and 4100010 + 15. All these numbers are
    // whole, so exact comparison of doubles holds.
    EXPECT_EQ(std::vector<double>(bounds, bounds + 4), (std::vector<double>{500000.0, 4099845.0, 500210.0, 4100025.0}));
    double const* g = gdal.geoTransform;
    EXPECT_EQ(std::vector<double>(bounds, bounds + 4),
              (std::vector<double>{g[0], g[3] + gdal.height * g[5], g[0] + gdal.width * g[1], g[3]}));
    DEMRowPlacement const placement = dataSet.rowPlacement();
    for (int p = 0; p < columns; ++p) {
        DEMProfile const* profile = dataSet.getProfile(p);
        ASSERT_NE(profile, nullptr);
        // The placement counts rows from the south. The first y, 4099865, is nearest to the row at
        // 4099860, so the profile starts in row 0 and leaves row 5 empty.
        long long const start = placement.startOf(profile->firstY());
        EXPECT_EQ(start, 0);
        for (int i = 0; i < profile->m(); ++i) {
            // GDAL's row 0 is the northernmost, so the southern count is turned round: the first
            // point, at start 0, is found in GDAL row 5.
            float const expected = gdal.at(p, rows - 1 - static_cast<int>(start) - i);
            EXPECT_EQ(profile->isVoid(i) ? float(kVoidRaw) : profile->getElev(i), expected) << p << " " << i;
        }
    }
}

// A D24.15 field.
std::string realField(double value)
{
    // The value must be finite: the replacement below needs an E in the printed text, which NaN
    // and infinity may lack. 500010 prints as 5.000100000000000E+05, padded on the left to 24
    // characters, and its E becomes D.
    char field[64];
    std::snprintf(field, sizeof field, "%24.15E", value);
    std::string text(field);
    text[text.find('E')] = 'D';
    return text;
}

// The fixture with its corners' x moved `shift` east.
std::string withCornersShifted(std::string bytes, double shift)
{
    // The x of the four corners in file order: south-west, north-west, north-east, south-east. A
    // corner takes 48 characters, x then y, so the x fields start at 546, 594, 642 and 690.
    double const xs[] = {500010.0, 500010.0, 500070.0, 500070.0};
    for (int i = 0; i < 4; ++i)
        bytes = patched(bytes, 0, 546 + 48 * i, realField(xs[i] + shift));
    return bytes;
}

// The fixture with its south corners' y, then its north corners' y, replaced.
std::string withCornersY(std::string bytes, std::string const& south, std::string const& north)
{
    // The y field follows its x by 24 characters. The southern corners are the first and the last,
    // hence 570 and 714; the northern ones stand between them at 618 and 666.
    for (int start : {570, 714})
        bytes = patched(bytes, 0, start, south);
    for (int start : {618, 666})
        bytes = patched(bytes, 0, start, north);
    return bytes;
}

// Changes the header corners while the profiles stay as they are, to show which of the two decides
// the raster rows. GDAL reads the same bytes, and its result is compared in full where it can read
// them sensibly.
TEST(DEMDataSetFromGdal, RowsComeFromTheCornersAsGdalLaysThem)
{
    // Three profiles of four points 30 m apart, starting at 4100010, 4100070 and 4100040; the
    // corners at 4100010 and 4100160.
    std::string const three = readBytes(VellTest::dataFile("dem/three_profiles.dem"));
    // Sets the reference system to geographic. The coordinates are unchanged but now count as
    // arc-seconds, and the rows are then laid out by another rule.
    std::string const geographic = patched(three, 0, 156, "     0");
    // What GDAL makes of the same bytes: the same raster, no raster at all, or an empty one.
    enum class Gdal {
        kSame,
        kRefuses,
        // One row at y 0, every elevation dropped.
        kEmpty,
    };
    struct Case {
        char const* name;
        std::string bytes;
        // Rows span the corners, both ends included: (4100160 - 4100010) / 30 + 1 = 6 as written,
        // and 9 with the south at 4099920. The geographic case off the grid steps down from
        // 4100175 and reaches 4099995 as its seventh row, without going past 4099985 as the
        // projected case does.
        int rows;
        // Half a cell below the lowest row, so a lowest row at 4100010 gives 4099995.
        double bottom;   // the raster's south edge
        Gdal gdal;
    } const cases[] = {
        {"as written", three, 6, 4099995, Gdal::kSame},
        {"south corners three rows lower", withCornersY(three, realField(4099920), realField(4100160)), 9, 4099905,
         Gdal::kSame},
        // Out to 4099980 and 4100190.
        {"corners off the grid", withCornersY(three, realField(4099985), realField(4100175)), 8, 4099965, Gdal::kSame},
        // Rows from the highest corner down, as they are: a profile half a row off stands on
        // the row GDAL's arithmetic gives it.
        {"geographic corners off the grid", withCornersY(geographic, realField(4099985), realField(4100175)), 7,
         4099980, Gdal::kSame},
        // Columns from the west corners, whatever the first profile's x.
        {"geographic corners a column west", withCornersShifted(geographic, -30.0), 6, 4099995, Gdal::kSame},
        // The profiles alone.
        {"north corners below the south ones", withCornersY(three, realField(4100160), realField(4100010)), 6,
         4099995, Gdal::kRefuses},
        {"corners that are no numbers", withCornersY(three, "                     NaN", "                     NaN"),
         6, 4099995, Gdal::kRefuses},
        {"blank corners", withCornersY(three, std::string(24, ' '), std::string(24, ' ')), 6, 4099995, Gdal::kEmpty},
    };
    VellTest::TempDir dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("corners.dem");
        writeBytes(path, c.bytes);
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid());
        int rows = 0, columns = 0;
        ASSERT_TRUE(dataSet.rasterSize(rows, columns));
        EXPECT_EQ(rows, c.rows);
        double bounds[4];
        ASSERT_TRUE(dataSet.rasterBounds(bounds[0], bounds[1], bounds[2], bounds[3]));
        EXPECT_NEAR(bounds[1], c.bottom, 1e-6);
        // With the bottom and the row count already checked, this fixes the top: 4099995 + 30 * 6
        // = 4100175.
        EXPECT_NEAR(bounds[3], c.bottom + 30.0 * rows, 1e-6);

        VellTest::GdalRaster gdal;
        // GDAL is expected to complain about some cases. The result is kept in a variable and
        // checked after the pop, so that no assertion can leave the test with the quiet handler
        // still installed.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        bool const gdalRead = VellTest::readGdalDem(path, gdal);
        CPLPopErrorHandler();
        EXPECT_EQ(gdalRead, c.gdal != Gdal::kRefuses);
        // Blank corners leave GDAL one row of three columns, all void, while the data set falls
        // back on its profiles.
        if (c.gdal == Gdal::kEmpty) {
            EXPECT_EQ(gdal.height, 1);
            EXPECT_EQ(std::count(gdal.values.begin(), gdal.values.end(), float(kVoidRaw)), 3);
        }
        if (c.gdal != Gdal::kSame)
            continue;
        EXPECT_EQ(gdal.height, rows);
        // Read from the patched bytes, as the case has no field for it: a 0 in the reference
        // system means GDAL's degrees must become arc-seconds.
        double const scale = c.bytes.compare(156, 6, "     0") == 0 ? 3600.0 : 1.0;
        EXPECT_NEAR(bounds[0], gdal.geoTransform[0] * scale, 1e-6);
        EXPECT_NEAR(bounds[1], (gdal.geoTransform[3] + gdal.height * gdal.geoTransform[5]) * scale, 1e-6);
        // Every elevation where GDAL has it.
        DEMRowPlacement const placement = dataSet.rowPlacement();
        for (int p = 0; p < columns; ++p) {
            DEMProfile const* profile = dataSet.getProfile(p);
            ASSERT_NE(profile, nullptr);
            // The profiles are staggered. As written they start at 4100010, 4100070 and 4100040,
            // which are rows 0, 2 and 1 from the south.
            long long const start = placement.startOf(profile->firstY());
            for (int i = 0; i < profile->m(); ++i)
                EXPECT_EQ(profile->getElev(i), gdal.at(p, rows - 1 - static_cast<int>(start) - i)) << p << " " << i;
        }
    }
}

// A file of 1024-character records re-saved as text.
std::string resaved(std::string const& bytes, char const* lineEnd, bool stripSpaces)
{
    std::string out;
    // substr stops at the end of the text, so a last piece shorter than 1024 characters is kept as
    // it is.
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        std::string record = bytes.substr(at, 1024);
        // For a record of spaces alone the search returns npos, and npos + 1 wraps to 0, so the
        // whole record is erased and an empty line remains.
        if (stripSpaces)
            record.erase(record.find_last_not_of(' ') + 1);
        out += record + lineEnd;
    }
    return out;
}

// Each original is rewritten with three line endings, at full width and with trailing spaces
// removed, and must give the same summary as the untouched file.
TEST(DEMDataSetFromGdal, ResavedFilesParseIdentically)
{
    VellTest::TempDir dir;
    std::vector<std::string> originals = {makeGdalDem(dir, kGdalCases[0]), makeGdalDem(dir, kGdalCases[1]),
                                          VellTest::dataFile("dem/accuracy.dem"), VellTest::dataFile("dem/cded.dem")};
    struct Variant {
        char const* name;
        char const* lineEnd;
        bool strip;
    } const variants[] = {
        {"LF", "\n", false},          {"CR LF", "\r\n", false},     {"CR", "\r", false},
        {"short lines, LF", "\n", true}, {"short lines, CR LF", "\r\n", true}, {"short lines, CR", "\r", true},
    };
    for (auto const& original : originals) {
        std::string const expected = summaryOf(original);
        // An original that cannot be parsed would match variants that cannot be parsed either, and
        // the comparison would then prove nothing.
        ASSERT_NE(expected, "not valid") << original;
        std::string const bytes = readBytes(original);
        for (auto const& v : variants) {
            std::string path = dir.file("resaved.dem");
            writeBytes(path, resaved(bytes, v.lineEnd, v.strip));
            EXPECT_EQ(summaryOf(path), expected) << original << ", " << v.name;
        }
    }
}

// Compares the copy with the original twice: through the data set's own summary, and through GDAL,
// which would notice an error that reading and writing have in common.
TEST(DEMDataSetWriting, AParsedDataSetWrittenBackReadsTheSame)
{
    VellTest::TempDir dir;
    std::vector<std::string> originals = {makeGdalDem(dir, kGdalCases[0]), makeGdalDem(dir, kGdalCases[1]),
                                          VellTest::dataFile("dem/accuracy.dem"), VellTest::dataFile("dem/cded.dem")};
    for (auto const& original : originals) {
        DEMDataSet dataSet(original.c_str(), false);
        ASSERT_TRUE(dataSet.isValid());
        // Writing keeps the profile cursor.
        dataSet.nextProfile();
        // The cursor is moved off its starting position first. Otherwise a writer that simply
        // reset it would go unnoticed.
        DEMProfile const* current = dataSet.currentProfile();
        std::string copy = dir.file("copy.dem");
        ASSERT_TRUE(dataSet.writeToFile(copy.c_str(), false)) << original;
        EXPECT_EQ(dataSet.currentProfile(), current);
        // The copy is made of full 1024-byte records with no line ends between them.
        EXPECT_EQ(readBytes(copy).size() % 1024, 0u);
        EXPECT_EQ(summaryOf(copy), summary(dataSet)) << original;

        VellTest::GdalRaster before, after;
        ASSERT_TRUE(VellTest::readGdalDem(original, before));
        ASSERT_TRUE(VellTest::readGdalDem(copy, after)) << original;
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        // The tolerance is relative, with a small absolute part for the coefficients that are 0.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(after.geoTransform[i], before.geoTransform[i], 1e-9 * std::fabs(before.geoTransform[i]) + 1e-12)
                << original << " coefficient " << i;
        // Raw -9999 is void here and a value to GDAL: written back, it becomes -32767.
        float const oldVoid = -9999 * dataSet.header()->zResolution();
        // The loop below indexes both rasters with one counter, so the sizes must agree first.
        ASSERT_EQ(after.values.size(), before.values.size());
        for (std::size_t i = 0; i < before.values.size(); ++i) {
            if (after.values[i] != before.values[i]) {
                // The one change allowed. GDAL scales a raw -9999 like an elevation, to -2499.75
                // at a z resolution of 0.25, but reports -32767 unscaled.
                EXPECT_TRUE(before.values[i] == oldVoid && after.values[i] == kVoidRaw)
                    << original << " at " << i << ": " << before.values[i] << " became " << after.values[i];
            }
        }
    }
    // From here on the writes must report failure: a data set with no file, a directory that does
    // not exist, no stream, and a handle that is no stream.
    DEMDataSet empty;
    EXPECT_FALSE(empty.writeToFile(dir.file("never.dem").c_str(), false));
    DEMDataSet dataSet(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    EXPECT_FALSE(dataSet.writeToFile((dir.path() + "/missing/x.dem").c_str(), false));
    // The casts here and below choose between the overloads that take a stream and those that take
    // an untyped handle.
    EXPECT_FALSE(dataSet.writeToFile(static_cast<std::FILE*>(nullptr)));
    int handle = 0;
    EXPECT_FALSE(dataSet.writeToFile(static_cast<void*>(&handle)));
    // A device without room: the records cannot all be stored.
    EXPECT_FALSE(dataSet.writeToFile("/dev/full", false));
}

// Writing by name replaces a file only once the records are all stored: without room the old
// file stays byte for byte and nothing is left beside it.
TEST(DEMDataSetWriting, ByNameKeepsTheOldFileWhenTheRecordsDoNotFit)
{
    VellTest::TempDir dir;
    DEMDataSet dataSet(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    std::string const target = dir.file("old.dem");
    {
        std::FILE* old = std::fopen(target.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        std::fputs("the old file", old);
        std::fclose(old);
    }

    // The child reads a data set of its own: a forked one would share the parent's file offset.
    int const status = VellTest::withFileSizeLimit(2048, [&] {
        DEMDataSet own(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
        return own.writeToFile(target.c_str(), false) ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "2 KiB cannot hold the records";
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the old file");
    // A listing with the old name alone shows that no partly written file was left in the
    // directory.
    EXPECT_EQ(VellTest::directoryNames(dir.path()), std::vector<std::string>{"old.dem"});

    // Without the limit the same call replaces the same file, so the failure above came from the
    // lack of room and not from the path.
    ASSERT_TRUE(dataSet.writeToFile(target.c_str(), false));
    DEMDataSet written(target.c_str(), false);
    EXPECT_TRUE(written.isValid());
    EXPECT_EQ(written.numProfiles(), dataSet.numProfiles());
}

// The accuracy record is the last 1024 bytes of the file. It is read field by field, copied byte
// for byte, and then removed to check the opposite case.
TEST(DEMDataSetAccuracyRecord, IsReadAndWrittenBack)
{
    std::string const path = VellTest::dataFile("dem/accuracy.dem");
    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    DEMHeader const& header = *dataSet.header();
    ASSERT_TRUE(header.hasAccuracy());
    int x, y, z, samples;
    ASSERT_TRUE(header.hasAbsoluteRMSE());
    header.absoluteRMSE(x, y, z, samples);
    EXPECT_EQ((std::vector<int>{x, y, z, samples}), (std::vector<int>{3, 4, 5, 20}));
    ASSERT_TRUE(header.hasLocalRMSE());
    header.localRMSE(x, y, z, samples);
    EXPECT_EQ((std::vector<int>{x, y, z, samples}), (std::vector<int>{1, 2, 3, 10}));

    VellTest::TempDir dir;
    std::string copy = dir.file("copy.dem");
    ASSERT_TRUE(dataSet.writeToFile(copy.c_str(), false));
    std::string const original = readBytes(path);
    std::string const written = readBytes(copy);
    // The sizes must match before the last records are compared, as both are located from the end
    // of their files.
    ASSERT_EQ(written.size(), original.size());
    EXPECT_EQ(written.substr(written.size() - 1024), original.substr(original.size() - 1024));

    // Without the record the file ends after the profiles, and the header says so.
    std::string noAccuracy = patched(original, 0, 810, "     0").substr(0, original.size() - 1024);
    // This version has the accuracy field in the header set to 0 and the last record cut off. The
    // two changes belong together, since the header announces the record.
    writeBytes(dir.file("none.dem"), noAccuracy);
    DEMDataSet reread(dir.file("none.dem").c_str(), false);
    ASSERT_TRUE(reread.isValid());
    EXPECT_FALSE(reread.header()->hasAccuracy());
    ASSERT_TRUE(reread.writeToFile(copy.c_str(), false));
    // Six records and no seventh: the writer does not add an accuracy record that the header
    // denies.
    EXPECT_EQ(readBytes(copy).size(), noAccuracy.size());
}

// Pins the fixture's header fields, elevations and raster to known values, including what indices
// beyond the end return.
TEST(DEMDataSetAccuracyRecord, FixtureFieldsProfilesAndRaster)
{
    DEMDataSet dataSet(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    DEMHeader const& h = *dataSet.header();
    EXPECT_STREQ(h.fileName(), "PYTHON FIXTURE");
    EXPECT_STREQ(h.freeText(), "record C and staggered profiles");
    EXPECT_FALSE(h.hasSECorner());
    EXPECT_TRUE(h.hasLevelIndicator());
    EXPECT_EQ(h.levelIndicator(), 1);
    EXPECT_EQ(h.fillerChar(), '0');
    EXPECT_EQ(h.refSystem(), 1);
    EXPECT_EQ(h.zone(), 11);
    EXPECT_EQ(h.zResolution(), 0.25f);
    EXPECT_EQ(h.profileStepY(), 30.0);
    EXPECT_EQ(h.cornerPoint(2).y, 4112070.0);
    // A corner index beyond the four gives the same x as corner 0 instead of reading past the
    // array.
    EXPECT_EQ(h.cornerPoint(9).x, h.cornerPoint(0).x);
    // The header has fifteen projection parameters, 0 to 14, so index 15 is the first one outside
    // and answers with the void value.
    EXPECT_EQ(h.mapProjParam(15), DEMProfile::voidValueDouble());
    EXPECT_TRUE(h.hasLargestContour() && h.largestContour() == 50 && h.largestContourUnits() == 2);
    EXPECT_TRUE(h.hasSmallestContour() && h.smallestContour() == 10 && h.smallestContourUnits() == 1);
    EXPECT_TRUE(h.hasSourceDate() && h.sourceDate() == 1987);
    EXPECT_TRUE(h.hasRevisionDate() && h.revisionDate() == 1999);
    EXPECT_TRUE(h.hasInspectionFlag() && h.inspectionFlag() == 'F');
    EXPECT_TRUE(h.hasValidationFlag() && h.validationFlag() == 1);
    EXPECT_TRUE(h.hasSuspectVoidFlag());
    EXPECT_EQ(h.suspectVoidFlag(), 1);
    EXPECT_TRUE(h.hasVerticalDatum() && h.verticalDatum() == 2);
    EXPECT_TRUE(h.hasHorizontalDatum() && h.horizontalDatum() == 1);
    EXPECT_TRUE(h.hasDataEdition() && h.dataEdition() == 2);
    EXPECT_TRUE(h.hasPercentVoid() && h.percentVoid() == 0);
    ASSERT_TRUE(h.hasEdgeMatchFlags());
    // Packs the four flags into one number so that a single comparison covers them: 1, 0, 1, 0
    // gives 1010.
    EXPECT_EQ(h.edgeMatchFlag(0) * 1000 + h.edgeMatchFlag(1) * 100 + h.edgeMatchFlag(2) * 10 + h.edgeMatchFlag(3), 1010);
    EXPECT_TRUE(h.hasVerticalDatumShift() && h.verticalDatumShift() == -0.05f);

    // 147 elevations take a second record holding one field; 316 fill two records exactly.
    DEMProfile const* first = dataSet.getProfile(0);
    ASSERT_TRUE(first != nullptr && first->isValid());
    EXPECT_EQ(first->numPoints(), 147);
    EXPECT_EQ(first->getElev(0), 100.0f);
    // Raw values are multiplied by the z resolution: 546 * 0.25 = 136.5. This is the elevation
    // that stands alone in the profile's second record.
    EXPECT_EQ(first->getElev(146), (400 + 146) * 0.25f);
    EXPECT_TRUE(first->isVoid(5));  // -32767
    EXPECT_TRUE(first->isVoid(6));  // -9999
    EXPECT_FALSE(first->isVoid(7)); // -9998 is an elevation
    // One above the raw -9999 that counts as void: -9998 * 0.25 = -2499.5.
    EXPECT_EQ(first->getElev(7), -2499.5f);
    // The index just past the last point counts as void.
    EXPECT_TRUE(first->isVoid(147));
    DEMProfile const* second = dataSet.getProfile(1);
    ASSERT_TRUE(second != nullptr && second->isValid());
    EXPECT_EQ(second->numPoints(), 316);
    // This profile adds 1000 after scaling. For point 314 the raw value is 11618 % 5000 - 50 =
    // 1568, and 1568 * 0.25 + 1000 = 1392.
    EXPECT_EQ(second->getElev(314), ((314 * 37) % 5000 - 50) * 0.25f + 1000.0f);
    EXPECT_TRUE(second->isVoid(315));
    EXPECT_EQ(dataSet.getProfile(3), nullptr);

    // Staggered starts: the raster is taller than the longest profile.
    int rows = 0, columns = 0;
    ASSERT_TRUE(dataSet.rasterSize(rows, columns));
    // From the lowest point at 4099710 to the highest at 4112070: 12360 / 30 + 1 = 413 rows,
    // though the longest profile has 316 points.
    EXPECT_EQ(rows, 413);
    EXPECT_EQ(columns, 3);
    double bounds[4];
    ASSERT_TRUE(dataSet.rasterBounds(bounds[0], bounds[1], bounds[2], bounds[3]));
    EXPECT_EQ(std::vector<double>(bounds, bounds + 4), (std::vector<double>{499995.0, 4099695.0, 500085.0, 4112085.0}));
    double originX = 0, originY = 0;
    ASSERT_TRUE(dataSet.rasterOrigin(originX, originY));
    // The origin is the centre of the south-west cell, 15 m inside the bounds on both axes.
    EXPECT_EQ(originX, 500010.0);
    EXPECT_EQ(originY, 4099710.0);
}

// Both cursors start before the first element, so nextProfile or nextPoint must be called before
// anything is current.
TEST(DEMDataSetProfiles, CursorsOfTheDataSetAndOfAProfile)
{
    DEMDataSet dataSet(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    // atEnd is true before the first step as well as on the last profile. A loop should therefore
    // test the result of nextProfile, not atEnd.
    EXPECT_TRUE(dataSet.atEnd());
    EXPECT_EQ(dataSet.currentProfile(), nullptr);
    ASSERT_TRUE(dataSet.nextProfile());
    EXPECT_FALSE(dataSet.atEnd());
    DEMProfile* first = dataSet.currentProfile();
    ASSERT_TRUE(dataSet.nextProfile());
    ASSERT_TRUE(dataSet.nextProfile());
    EXPECT_TRUE(dataSet.atEnd());
    EXPECT_FALSE(dataSet.nextProfile());
    dataSet.reset();
    ASSERT_TRUE(dataSet.nextProfile());
    // The same pointer comes back after reset, so the profile object outlives the movement of the
    // cursor.
    EXPECT_EQ(dataSet.currentProfile(), first);

    DEMProfile* third = dataSet.getProfile(2);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->atEnd());
    std::vector<double> ys;
    std::vector<float> zs;
    while (third->nextPoint()) {
        ys.push_back(third->currentY());
        zs.push_back(third->currentElev());
        EXPECT_EQ(third->currentX(), 500070.0);
    }
    EXPECT_EQ(ys, (std::vector<double>{4112010.0, 4112040.0, 4112070.0}));
    EXPECT_EQ(zs, (std::vector<float>{1500.0f, 1500.25f, 1500.5f}));
    EXPECT_TRUE(third->atEnd());
    third->reset();
    // Off the points, the forms without an index answer with void and do not fail.
    EXPECT_TRUE(third->isVoid());
    EXPECT_EQ(third->currentX(), DEMProfile::voidValueDouble());
    double x = 0, y = 0;
    // Index 3 is one past the three points: the call returns false and overwrites x with the void
    // value, so the 0 set above does not survive.
    EXPECT_FALSE(third->getCoord(3, x, y));
    EXPECT_EQ(x, DEMProfile::voidValueDouble());

    // A custom void value answers for points outside the profile and marks equal elevations.
    third->setVoid(1500.25f);
    // An index outside the profile returns the void value set just before.
    EXPECT_EQ(third->getElev(-1), 1500.25f);
    EXPECT_TRUE(third->isVoid(1));
    EXPECT_FALSE(third->isVoid(0));

    // A profile tied to a data set but never filled: its queries and its writer must cope with
    // having no points and no streams.
    DEMProfile empty(&dataSet);
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.nextPoint());
    EXPECT_TRUE(empty.isVoid());
    EXPECT_FALSE(empty.writeToFile(nullptr, nullptr));
}

// Sizes of the allocations made while a test runs, where the sanitizer runtime can report them.
std::atomic<bool> tracking{false};
// The largest size seen since the last reset. It is atomic because the hook runs on whichever
// thread allocates.
std::atomic<std::size_t> largestAllocation{0};

// Runs inside the allocator, so it must not allocate itself or it would be entered again. It uses
// the two atomics and nothing else.
void noteAllocation(const volatile void*, std::size_t size)
{
    if (!tracking)
        return;
    // An atomic maximum: when the exchange fails, seen is reloaded with the current value, and the
    // loop ends once size is stored or is no longer the larger.
    std::size_t seen = largestAllocation;
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}

// The hooks are installed as a pair, so a function for frees is passed even though it has nothing
// to do.
void noteFree(const volatile void*) {}

bool allocationsTracked()
{
    // A static local is initialised once, so the hooks are installed a single time however often
    // this is called. They stay for the life of the process, and the tracking flag switches their
    // effect on and off. The null test comes first, as calling an absent weak function would
    // crash.
    static bool const installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
    return installed;
}

// Parses a file whole, the way every reader of a data set may: header, profiles, raster, listings
// and writing.
void exercise(std::string const& path)
{
    DEMDataSet dataSet(path.c_str(), false);
    if (!dataSet.isValid())
        return;
    std::string text = dataSet.header()->listing();
    for (int p = 0; p < dataSet.numProfiles(); ++p)
        if (DEMProfile const* profile = dataSet.getProfile(p))
            text += profile->listing(true);
    // The results are ignored because a damaged file may rightly fail these calls. What matters is
    // that they return without a crash or a sanitizer report.
    int rows, columns;
    dataSet.rasterSize(rows, columns);
    double a, b, c, d;
    dataSet.rasterBounds(a, b, c, d);
    std::FILE* sink = std::fopen("/dev/null", "w");
    dataSet.writeToFile(sink);
    std::fclose(sink);
}

// Overwrites one field of a sound file at a time and checks two things: which level rejects it,
// header or profile, and that no allocation follows the size the file claims.
TEST(DEMDataSetHostile, HeadersAndProfilesThatCannotHoldTheirCounts)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    struct Case {
        char const* name;
        // Records count from 0. Record 0 is the header, and the first two profiles take two
        // records each, so record 1 opens the first profile and record 3 the second.
        int record, start;
        // The text may cover neighbouring fields: twelve digits at column 852 fill two
        // six-character counts, as they do at column 12 of a profile.
        char const* text;
        bool headerValid;
        bool firstProfileValid;
    } const cases[] = {
        {"999999 x 999999 profiles", 0, 852, "999999999999", false, false},
        {"1000 profiles in a file of seven records", 0, 858, "  1000", false, false},
        {"negative columns of profiles", 0, 858, "    -3", false, false},
        {"x resolution 0", 0, 816, "0.000000E+00", false, false},
        {"y resolution NaN", 0, 828, "         NaN", false, false},
        {"x resolution negative", 0, 816, "-0.30000E+02", false, false},
        {"y resolution infinite", 0, 828, "         inf", false, false},
        {"x resolution blank", 0, 816, "            ", false, false},
        {"level 5", 0, 144, "     5", false, false},
        {"blank elevation pattern", 0, 150, "      ", false, false},
        {"blank ground units", 0, 528, "      ", false, false},
        {"ground units 4", 0, 528, "     4", false, false},
        {"profile m = n = 999999", 1, 12, "999999999999", true, false},
        {"profile of 100000 elevations", 1, 12, "100000", true, false},
        {"profile with n = 0", 1, 18, "     0", true, false},
        {"profile with m negative", 1, 12, "    -5", true, false},
        {"z resolution 0", 0, 840, "0.000000E+00", true, true},
        {"first y far away", 3, 48, "  0.100000000000000D+301", true, true},
    };
    // The hooks go in before the first case, so that the readings of all cases are taken alike.
    bool const measured = allocationsTracked();
    VellTest::TempDir dir;
    for (auto const& c : cases) {
        std::string path = dir.file("hostile.dem");
        writeBytes(path, patched(base, c.record, c.start, c.text));
        // The file is written before the counter is cleared and tracking starts, so the test's own
        // buffers for it are not counted.
        largestAllocation = 0;
        tracking = true;
        {
            // The inner block destroys the data set before tracking stops, so allocations made
            // while closing count too.
            DEMDataSet dataSet(path.c_str(), false);
            EXPECT_EQ(dataSet.isValid(), c.headerValid) << c.name;
            DEMProfile const* first = dataSet.getProfile(0);
            EXPECT_EQ(first != nullptr && first->isValid(), c.firstProfileValid) << c.name;
            exercise(path);
        }
        tracking = false;
        if (measured) {
            // Proves that the hook really ran; a reading of 0 would also pass the limit below.
            EXPECT_GT(largestAllocation.load(), 0u) << c.name;
            // The file is 7168 bytes long, so 64 KiB leaves ample room for buffers and listings,
            // while an array for 999999 elevations would need megabytes.
            EXPECT_LT(largestAllocation.load(), 64u * 1024u) << c.name;
        }
    }
    // Without the hooks the validity checks above have still run, so the test reports the gap and
    // does not fail.
    if (!measured)
        std::printf("allocation sizes not tracked without the sanitizer runtime\n");
}

// The header is valid in these cases, yet the raster cannot be laid out because a profile is
// missing, broken or out of reach.
TEST(DEMDataSetHostile, RastersThatCannotBeMeasured)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    VellTest::TempDir dir;
    struct Case {
        char const* name;
        // The offsets follow the record layout: record 5 opens the third profile, record 3 the
        // second, and 1024 + 700 bytes stop inside the first record after the header.
        std::string bytes;
    } const cases[] = {
        // The third profile starts 1e300 metres up: no raster row can be given to it.
        {"first y far away", patched(base, 5, 48, "  0.100000000000000D+301")},
        {"cut in the first record of the first profile", base.substr(0, 1024 + 700)},
        {"second profile not valid", patched(base, 3, 12, "    -5")},
    };
    for (auto const& c : cases) {
        std::string path = dir.file("raster.dem");
        writeBytes(path, c.bytes);
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid()) << c.name;
        int rows = 0, columns = 0;
        EXPECT_FALSE(dataSet.rasterSize(rows, columns)) << c.name;
        // Failure overwrites the results, so a caller that ignores the return value gets -1 and
        // not the 0 set above.
        EXPECT_EQ(rows, -1);
        EXPECT_EQ(columns, -1);
        double bounds[4];
        EXPECT_FALSE(dataSet.rasterBounds(bounds[0], bounds[1], bounds[2], bounds[3]));
        EXPECT_EQ(bounds[0], DEMProfile::voidValueDouble());
        EXPECT_EQ(bounds[3], DEMProfile::voidValueDouble());
    }
}

// A file cut short is never taken for one that contradicts itself.
void expectCutShort(std::string const& path, std::size_t length)
{
    // Asks for all profiles before the check, so that a verdict reached while loading them is seen
    // as well. The value -1 means that no profile was found to contradict the file.
    DEMDataSet dataSet(path.c_str(), false);
    for (int p = 0; p < dataSet.numProfiles(); ++p)
        dataSet.getProfile(p);
    EXPECT_EQ(dataSet.inconsistentProfile(), -1) << length;
}

// Cuts several files at many lengths, starting from empty, and runs the full set of readers over
// each piece.
TEST(DEMDataSetHostile, FilesCutAnywhereAreReadWithoutFault)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    VellTest::TempDir dir;
    std::string path = dir.file("cut.dem");
    // The step is odd and shares no factor with 1024, so successive cuts fall at different places
    // within the records.
    for (std::size_t length = 0; length < base.size(); length += 61) {
        writeBytes(path, base.substr(0, length));
        exercise(path);
        expectCutShort(path, length);
        DEMDataSet dataSet(path.c_str(), false);
        // Until its second record, the rest of the file cannot hold the first profile.
        if (dataSet.isValid() && length < 2048) {
            // The first profile has 147 elevations and needs the two records after the header.
            // Below 2048 bytes the second of them is wholly absent, so the profile must be
            // refused.
            EXPECT_EQ(dataSet.getProfile(0) != nullptr && dataSet.getProfile(0)->isValid(), false) << length;
        }
    }
    // Through the text variants and the CDED layouts too.
    std::string const cded = readBytes(VellTest::dataFile("dem/cded.dem"));
    // Each text is paired with its own step. The stripped variants have lines of unequal length,
    // so their cuts do not line up with records of fixed size.
    std::pair<std::string, std::size_t> const texts[] = {{resaved(base, "\r\n", true), 53},
                                                         {cded, 211},
                                                         {resaved(cded, "\n", true), 211},
                                                         {VellTest::distributedCded(base), 29}};
    for (auto const& [text, step] : texts) {
        for (std::size_t length = 0; length < text.size(); length += step) {
            writeBytes(path, text.substr(0, length));
            exercise(path);
            expectCutShort(path, length);
        }
    }
}

TEST(DEMHeaderParsing, OptionalFieldsAndUnits)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    VellTest::TempDir dir;
    std::string path = dir.file("header.dem");
    // Writes to the same path each time. A data set returned earlier must be used up before the
    // next call, which replaces the file beneath it.
    auto parse = [&](std::string const& bytes) {
        writeBytes(path, bytes);
        return std::make_unique<DEMDataSet>(path.c_str(), false);
    };
    auto blankLevel = parse(patched(base, 0, 144, "      "));
    ASSERT_TRUE(blankLevel->isValid());
    EXPECT_FALSE(blankLevel->header()->hasLevelIndicator());

    // An elevation unit of 1 or 2 is taken as given. Any other code tried here falls back on the
    // ground units: feet give 1, while arc-seconds and radians give 2, metres.
    struct Units {
        char const* ground;
        char const* elevation;
        int expected;
    } const units[] = {
        {"     1", "     0", 1}, {"     3", "     0", 2}, {"     2", "     1", 1}, {"     0", "     7", 2},
    };
    for (auto const& u : units) {
        auto dataSet = parse(patched(patched(base, 0, 528, u.ground), 0, 534, u.elevation));
        ASSERT_TRUE(dataSet->isValid());
        EXPECT_EQ(dataSet->header()->elevUnits(), u.expected) << u.ground << u.elevation;
    }

    // Blank optional tail fields are absent, and stay absent when written back.
    auto bare = parse(patched(base, 0, 864, std::string(51, ' ')));
    // The 51 blanks cover the optional fields from column 864 up to 914.
    ASSERT_TRUE(bare->isValid());
    DEMHeader const& h = *bare->header();
    EXPECT_FALSE(h.hasLargestContour() || h.hasSmallestContour() || h.hasSourceDate() || h.hasRevisionDate() ||
                 h.hasInspectionFlag() || h.hasValidationFlag() || h.hasSuspectVoidFlag() || h.hasVerticalDatum() ||
                 h.hasHorizontalDatum() || h.hasDataEdition() || h.hasPercentVoid() || h.hasEdgeMatchFlags() ||
                 h.hasVerticalDatumShift());
    std::string copy = dir.file("copy.dem");
    ASSERT_TRUE(bare->writeToFile(copy.c_str(), false));
    // Absent fields are written as spaces. Zeros would turn them into present fields on the next
    // reading.
    EXPECT_EQ(readBytes(copy).substr(864, 160), std::string(160, ' '));

    // A percent void above 0 reports void areas beside the stored suspect bit.
    auto voids = parse(patched(base, 0, 896, "  12"));
    // The fixture stores 1, and a percentage of 12 adds the bit worth 2, giving 3.
    EXPECT_EQ(voids->header()->suspectVoidFlag(), 3);
}

TEST(DEMHeaderParsing, LatitudeAndLongitudeInTheTitle)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    std::string title = "ELK GROVE, CA LAT:: 38 52 30.000 N LONG:: 122 30 0.000 W (SDTS converted)";
    // Padding to 144 characters blanks what the fixture had in the title area and stops just
    // before the level field.
    title.resize(144, ' ');
    VellTest::TempDir dir;
    std::string path = dir.file("sdts.dem");
    writeBytes(path, patched(base, 0, 0, title));
    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    DEMHeader const& h = *dataSet.header();
    ASSERT_TRUE(h.hasSECorner());
    // 38 + 52 / 60 + 30 / 3600 = 38.875. The W makes the longitude negative: -(122 + 30 / 60) =
    // -122.5.
    EXPECT_DOUBLE_EQ(h.seCornerLatitude().toDegrees(), 38.875);
    EXPECT_DOUBLE_EQ(h.seCornerLongitude().toDegrees(), -122.5);
    // The coordinates are cut out together with their markers, and the text on either side is
    // joined with a single space.
    EXPECT_STREQ(h.title(), "ELK GROVE, CA (SDTS converted)");
    EXPECT_STREQ(h.fileName(), "ELK GROVE, CA (SDTS converted)");
    EXPECT_STREQ(h.freeText(), "");
    EXPECT_FALSE(h.hasProcessCode() || h.hasSectionIndicator() || h.hasOriginCode());
    EXPECT_EQ(h.fillerChar(), ' ');

    // Without the markers the corner columns are text when their degrees are not numeric.
    writeBytes(path, patched(base, 0, 109, "corner as text"));
    DEMDataSet text(path.c_str(), false);
    ASSERT_TRUE(text.isValid());
    EXPECT_FALSE(text.header()->hasSECorner());
    // Columns that do not parse as a corner are kept as text, so nothing in them is lost.
    EXPECT_STREQ(text.header()->seCornerText(), "corner as text");
}

TEST(DEMDataSetConstruction, StreamsPathsAndHandles)
{
    std::string const path = VellTest::dataFile("dem/accuracy.dem");
    std::FILE* stream = std::fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    {
        // The block ends the data set's life before the stream is used again, which shows that its
        // destructor does not close a stream it was given.
        DEMDataSet dataSet(stream);
        ASSERT_TRUE(dataSet.isValid());
        EXPECT_EQ(summary(dataSet), summaryOf(path));
    }
    // The caller's stream is still open.
    EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    std::fclose(stream);

    int handle = 0;
    // The cast selects the constructor for untyped handles, which yields a data set that is not
    // valid but can still be queried.
    DEMDataSet fromHandle(static_cast<void*>(&handle));
    EXPECT_FALSE(fromHandle.isValid());
    EXPECT_EQ(fromHandle.getProfile(0), nullptr);
    DEMDataSet missing("/nonexistent/file.dem", false);
    EXPECT_FALSE(missing.isValid());
    // Set to 0 so that the -1 checked below must come from the failed call.
    int rows = 0, columns = 0;
    EXPECT_FALSE(missing.rasterSize(rows, columns));
    EXPECT_EQ(rows, -1);
    // A readable file that is no DEM must be refused by its content, unlike the missing path
    // above.
    DEMDataSet text(VellTest::dataFile("dem/make_dem_fixtures.py").c_str(), false);
    EXPECT_FALSE(text.isValid());
}

} // namespace
