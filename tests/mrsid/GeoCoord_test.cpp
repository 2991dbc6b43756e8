// MrSID georeference: pixel and ground conversions, world files (GDAL's read by us, ours read by
// GDAL, the search beside the image, the numeric locale) and the georeference metadata.

#include "CommaLocale.h"
#include "MrSidTestSupport.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_scene.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace GeoCoord_test {

using namespace DororoDire;

namespace {

std::string slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void expectSix(LTIGeoCoord const& geo, double x, double y, double xRes, double yRes, double xRot, double yRot)
{
    EXPECT_EQ(geo.getX(), x);
    EXPECT_EQ(geo.getY(), y);
    EXPECT_EQ(geo.getXRes(), xRes);
    EXPECT_EQ(geo.getYRes(), yRes);
    EXPECT_EQ(geo.getXRot(), xRot);
    EXPECT_EQ(geo.getYRot(), yRot);
}

// A memory stream holding `text`, at its start.
struct TextStream {
    explicit TextStream(std::string const& text)
    {
        EXPECT_EQ(stream.initialize(64, 1.5f), 0u);
        EXPECT_EQ(stream.open(), 0u);
        stream.write(reinterpret_cast<unsigned char const*>(text.data()), static_cast<unsigned int>(text.size()));
        stream.seek(0, LTIO_SEEK_DIR_BEG);
    }
    LTIODynamicMemStream stream;
};

// A stream that cannot find its end, or that delivers fewer bytes than it holds.
class FaultyStream : public LTIOStreamInf {
public:
    FaultyStream(bool endUnknown, LT_STATUS readError) : mEndUnknown(endUnknown), mReadError(readError) {}
    bool isEOF() override { return false; }
    bool isOpen() override { return true; }
    LT_STATUS open() override { return 0; }
    LT_STATUS close() override { return 0; }
    unsigned int read(unsigned char* buffer, unsigned int count) override
    {
        ++reads;
        std::memset(buffer, '1', count / 2);
        return count / 2;
    }
    unsigned int write(unsigned char const*, unsigned int) override { return 0; }
    LT_STATUS seek(long long offset, LTIOSeekDir dir) override
    {
        if (dir == LTIO_SEEK_DIR_END && mEndUnknown)
            return 1;
        mPos = dir == LTIO_SEEK_DIR_END ? 64 + offset : (dir == LTIO_SEEK_DIR_CUR ? mPos + offset : offset);
        return 0;
    }
    long long tell() override { return mPos; }
    LTIOStreamInf* duplicate() override { return nullptr; }
    LT_STATUS getLastError() override { return mReadError; }
    char const* getID() override { return "faulty"; }

    int reads = 0;

private:
    bool mEndUnknown;
    LT_STATUS mReadError;
    long long mPos = 0;
};

TEST(LTIGeoCoord, ValueSemanticsAndOwnedText)
{
    LTIGeoCoord const plain;
    expectSix(plain, 0, 0, 1, -1, 0, 0);
    EXPECT_EQ(plain.getWKT(), nullptr);

    char text[] = "PROJCS[\"a\"]";
    LTIGeoCoord a(1, 2, 3, -4, 5, 6, text);
    text[0] = 'X';
    EXPECT_STREQ(a.getWKT(), "PROJCS[\"a\"]");
    LTIGeoCoord b(a);
    EXPECT_NE(b.getWKT(), a.getWKT());
    EXPECT_TRUE(a == b);

    // Equal numbers, one text missing: unequal either way round.
    LTIGeoCoord c(1, 2, 3, -4, 5, 6);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(c != a);
    c.setWKT("PROJCS[\"a\"]");
    EXPECT_TRUE(a == c);
    c.setYRot(6.5);
    EXPECT_TRUE(a != c);

    // Self-assignment, and setting the held text, keep everything.
    a = *&a;
    a.setWKT(a.getWKT());
    EXPECT_STREQ(a.getWKT(), "PROJCS[\"a\"]");
    a.setWKT(nullptr);
    EXPECT_EQ(a.getWKT(), nullptr);
    b = a;
    EXPECT_EQ(b.getWKT(), nullptr);
    EXPECT_TRUE(a == b);

    // Numbers are not validated: NaN passes (and is never equal).
    LTIGeoCoord n(std::nan(""), 0, 1, -1, 0, 0);
    EXPECT_TRUE(std::isnan(n.getX()));
    EXPECT_TRUE(n != n);
}

TEST(LTIGeoCoord, PixelAndGroundInvertEachOtherAtEveryMagnification)
{
    LTIGeoCoord const geos[] = {
        {500000.5, 4199999.5, 1, -1, 0, 0},        // north up
        {1000, 2000, 2, -2, 0.5, 0.25},            // sheared: the rotations differ
        {-77.25, 38.5, 1e-4, -1e-4, -3e-5, 2e-5},  // small steps in degrees
    };
    double const mags[] = {1.0, 0.5, 0.125, 4.0};
    double const points[][2] = {{0, 0}, {10, 20}, {-3.5, 7.25}, {999, 999}};
    for (LTIGeoCoord const& geo : geos) {
        for (double mag : mags) {
            for (auto const& p : points) {
                double x = 0, y = 0, col = 0, row = 0;
                EXPECT_EQ(geo.pixelToGeo(p[0], p[1], mag, x, y), 0u);
                EXPECT_EQ(geo.geoToPixel(x, y, mag, col, row), 0u);
                EXPECT_NEAR(col, p[0], 1e-6) << mag;
                EXPECT_NEAR(row, p[1], 1e-6) << mag;
            }
        }
    }
    // The column moves X by xRes and Y by yRot; the row moves X by xRot and Y by yRes.
    double x = 0, y = 0;
    geos[1].pixelToGeo(1, 0, 1, x, y);
    EXPECT_EQ(x, 1002);
    EXPECT_EQ(y, 2000.25);
    geos[1].pixelToGeo(0, 1, 1, x, y);
    EXPECT_EQ(x, 1000.5);
    EXPECT_EQ(y, 1998);

    // A singular transform gives 1 and leaves the outputs alone.
    LTIGeoCoord const singular(0, 0, 2, 3, 1, 6);
    double col = -7, row = -8;
    EXPECT_EQ(singular.geoToPixel(5, 5, 1, col, row), 1u);
    EXPECT_EQ(col, -7);
    EXPECT_EQ(row, -8);
}

TEST(LTIGeoCoord, SceneGeoreferenceLocatesTheScenesOwnPixels)
{
    LTIGeoCoord const geo(1000, 2000, 2, -2, 0.5, 0.25, "WKT");
    // Upper-left corners round to whole pixels: (10.4, 20.6) is column 10, row 21.
    LTIScene const scenes[] = {{10.4, 20.6, 30, 40, 0.5}, {0, 0, 8, 8, 1}, {3, 5, 2, 2, 4}};
    for (LTIScene const& scene : scenes) {
        LTIGeoCoord const part = geo.getGeoCoordForScene(scene);
        EXPECT_STREQ(part.getWKT(), "WKT");
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) {
                double px = 0, py = 0, fx = 0, fy = 0;
                part.pixelToGeo(i, j, 1.0, px, py);
                geo.pixelToGeo(scene.getUpperLeftCol() + i, scene.getUpperLeftRow() + j, scene.getMag(), fx, fy);
                EXPECT_DOUBLE_EQ(px, fx);
                EXPECT_DOUBLE_EQ(py, fy);
            }
        }
    }
}

TEST(LTIGeoCoord, WorldFileSuffix)
{
    struct Case {
        char const* image;
        char const* suffix;
    };
    Case const cases[] = {
        {"/d/a.sid", "sdw"}, {"/d/a.SID", "SDW"}, {"/d/a.Sid", "Sdw"}, {"a.jp2", "j2w"},  {"a.tif", "tfw"},
        {"a.tIF", "tFw"},    {"a.tiff", "tfw"},   {"a.x", "xxx"},      {"/d/noext", "xxx"}, {"d.x/c", "xxx"},
        {"a.", "xxx"},       {"a.b9", "b9w"},
    };
    for (Case const& c : cases) {
        char ext[4] = {'?', '?', '?', '?'};
        EXPECT_EQ(LTIGeoCoord::getWorldFileExtension(LTFileSpec(c.image), ext), 0u) << c.image;
        EXPECT_STREQ(ext, c.suffix) << c.image;
    }
    EXPECT_EQ(LTIGeoCoord::getWorldFileExtension(LTFileSpec("a.sid"), nullptr), 50010u);
}

TEST(LTIGeoCoord, WorldFileTextsFromStreams)
{
    struct Case {
        char const* what;
        char const* text;
        LT_STATUS status;
        double xRes, yRot, xRot, yRes, x, y;
    };
    Case const cases[] = {
        {"six lines", "1\n0\n0\n-1\n100.5\n200.5\n", 0, 1, 0, 0, -1, 100.5, 200.5},
        {"line 2 is Y per column, line 3 X per row", "2\n0.25\n0.5\n-2\n10\n20\n", 0, 2, 0.25, 0.5, -2, 10, 20},
        {"one line, tabs, CR LF", "2 0.25\t0.5\r\n-2 10 20", 0, 2, 0.25, 0.5, -2, 10, 20},
        {"text after the sixth ignored", "1 0 0 -1 5 6 seven junk\n", 0, 1, 0, 0, -1, 5, 6},
        {"exponents", "1e-3\n0\n0\n-1E-3\n4.5e5\n-4.5E+6\n", 0, 1e-3, 0, 0, -1e-3, 4.5e5, -4.5e6},
        {"five numbers", "1\n0\n0\n-1\n100.5\n", 50006u, 0, 0, 0, 0, 0, 0},
        {"a word among them", "1\n0\nzero\n-1\n100.5\n200.5\n", 50006u, 0, 0, 0, 0, 0, 0},
        {"decimal commas", "1,5\n0\n0\n-1\n100\n200\n", 50006u, 0, 0, 0, 0, 0, 0},
        {"empty", "", 50006u, 0, 0, 0, 0, 0, 0},
    };
    for (Case const& c : cases) {
        TextStream in(c.text);
        LTIGeoCoord geo(7, 8, 9, -9, 0, 0, "kept");
        EXPECT_EQ(geo.readWorldFile(in.stream), c.status) << c.what;
        if (c.status == 0)
            expectSix(geo, c.x, c.y, c.xRes, c.yRes, c.xRot, c.yRot);
        else
            expectSix(geo, 7, 8, 9, -9, 0, 0);
        EXPECT_STREQ(geo.getWKT(), "kept") << c.what;
    }

    // The stream is read from where it stands.
    TextStream tail("9 9 9\n1 0 0 -1 5 6\n");
    tail.stream.seek(6, LTIO_SEEK_DIR_BEG);
    LTIGeoCoord geo;
    EXPECT_EQ(geo.readWorldFile(tail.stream), 0u);
    expectSix(geo, 5, 6, 1, -1, 0, 0);
}

TEST(LTIGeoCoord, StreamsThatFailLeaveTheGeoreference)
{
    LTIGeoCoord geo(7, 8, 9, -9, 0, 0);
    // An end that cannot be found: nothing is read.
    FaultyStream endless(true, 0);
    EXPECT_EQ(geo.readWorldFile(endless), 50006u);
    EXPECT_EQ(endless.reads, 0);
    // A short read answers the stream's error, or 50006 when it reports none.
    FaultyStream shortWithError(false, 145013u);
    EXPECT_EQ(geo.readWorldFile(shortWithError), 145013u);
    FaultyStream shortQuietly(false, 0);
    EXPECT_EQ(geo.readWorldFile(shortQuietly), 50006u);
    expectSix(geo, 7, 8, 9, -9, 0, 0);
}

// The six lines of (1, 0, 0, -1, 100.5, 200.5) beside img.sid, byte for byte, and back.
constexpr char kSixLines[] = "1.000000000000000\n0.000000000000000\n0.000000000000000\n"
                             "-1.000000000000000\n100.500000000000000\n200.500000000000000\n";

void expectSixLinesAndBack(VellTest::TempDir const& dir)
{
    LTIGeoCoord const geo(100.5, 200.5, 1, -1, 0, 0);
    EXPECT_EQ(geo.writeWorldFile(LTFileSpec(dir.file("img.sid").c_str()), true), 0u);
    EXPECT_EQ(slurp(dir.file("img.sdw")), kSixLines);
    LTIGeoCoord back(0, 0, 2, -2, 0, 0);
    bool found = false;
    EXPECT_EQ(back.readWorldFile(LTFileSpec(dir.file("img.sid").c_str()), true, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(back == geo);
}

TEST(LTIGeoCoord, WritesSixLinesOfFifteenDecimals)
{
    VellTest::TempDir dir;
    expectSixLinesAndBack(dir);
    LTIGeoCoord const geo(100.5, 200.5, 1, -1, 0, 0);
    std::string const expected = kSixLines;

    // Without replacing the suffix the name is taken as it is.
    EXPECT_EQ(geo.writeWorldFile(LTFileSpec(dir.file("plain.wld").c_str()), false), 0u);
    EXPECT_EQ(slurp(dir.file("plain.wld")), expected);

    // Rotations go to line 2 (Y per column) and line 3 (X per row); a round trip is exact.
    LTIGeoCoord const sheared(1000.125, 2000.375, 2, -2, 0.5, 0.25);
    EXPECT_EQ(sheared.writeWorldFile(LTFileSpec(dir.file("s.tif").c_str()), true), 0u);
    EXPECT_EQ(slurp(dir.file("s.tfw")), "2.000000000000000\n0.250000000000000\n0.500000000000000\n"
                                        "-2.000000000000000\n1000.125000000000000\n2000.375000000000000\n");
    LTIGeoCoord back;
    bool found = false;
    EXPECT_EQ(back.readWorldFile(LTFileSpec(dir.file("s.tif").c_str()), true, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(back == sheared);

    // A directory that does not exist cannot be written.
    EXPECT_EQ(geo.writeWorldFile(LTFileSpec(dir.file("none/img.sid").c_str()), true), 50005u);
}

TEST(LTIGeoCoord, WorldFilesKeepTheirPointUnderADecimalCommaLocale)
{
    VellTest::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << comma.whyNot();
    VellTest::TempDir dir;
    expectSixLinesAndBack(dir);
    // The caller's locale is back once the numbers are done.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
    EXPECT_STREQ(buffer, "0,5");
}

TEST(LTIGeoCoord, FindsTheWorldFileBesideTheImageIgnoringCase)
{
    VellTest::TempDir dir;
    std::string const six = "1\n0\n0\n-1\n100.5\n200.5\n";
    bool found = true;
    LTIGeoCoord geo;

    // Nothing there: 0, not found, unchanged.
    EXPECT_EQ(geo.readWorldFile(LTFileSpec(dir.file("IMG.SID").c_str()), true, found), 0u);
    EXPECT_FALSE(found);
    expectSix(geo, 0, 0, 1, -1, 0, 0);

    // IMG.SID looks for IMG.SDW and finds img.sdw.
    writeText(dir.file("img.sdw"), six);
    EXPECT_EQ(geo.readWorldFile(LTFileSpec(dir.file("IMG.SID").c_str()), true, found), 0u);
    EXPECT_TRUE(found);
    expectSix(geo, 100.5, 200.5, 1, -1, 0, 0);

    // The exact name comes first.
    writeText(dir.file("IMG.SDW"), "2 0 0 -2 1 2\n");
    EXPECT_EQ(geo.readWorldFile(LTFileSpec(dir.file("IMG.SID").c_str()), true, found), 0u);
    expectSix(geo, 1, 2, 2, -2, 0, 0);

    // Found but not a world file: 50006, found, unchanged.
    writeText(dir.file("bad.tfw"), "1 2 3\n");
    EXPECT_EQ(geo.readWorldFile(LTFileSpec(dir.file("bad.tif").c_str()), true, found), 50006u);
    EXPECT_TRUE(found);
    expectSix(geo, 1, 2, 2, -2, 0, 0);

    // A directory or a pipe of that name is no world file: opening a pipe would block.
    ASSERT_EQ(::mkdir(dir.file("d.tfw").c_str(), 0700), 0);
    EXPECT_EQ(geo.readWorldFile(LTFileSpec(dir.file("d.tif").c_str()), true, found), 0u);
    EXPECT_FALSE(found);
    ASSERT_EQ(::mkfifo(dir.file("p.tfw").c_str(), 0600), 0);
    EXPECT_EQ(geo.readWorldFile(LTFileSpec(dir.file("P.TIF").c_str()), true, found), 0u);
    EXPECT_FALSE(found);

    // Without replacing the suffix the name given is the world file's.
    writeText(dir.file("plain.wld"), six);
    EXPECT_EQ(geo.readWorldFile(LTFileSpec(dir.file("Plain.WLD").c_str()), false, found), 0u);
    EXPECT_TRUE(found);
    expectSix(geo, 100.5, 200.5, 1, -1, 0, 0);
}

// GDAL's geotransform: X = g0 + column g1 + row g2, Y = g3 + column g4 + row g5, at outer corners.
struct GeoTransform {
    double g[6];
};

class GdalWorldFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GDALAllRegister(); }

    // A GeoTIFF of the size; with a geotransform, in UTM zone 11 and with GDAL's world file.
    std::string gdalImage(std::string const& name, int width, int height, GeoTransform const* gt)
    {
        std::string const path = dir.file(name);
        char const* options[] = {"TFW=YES", nullptr};
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 1, GDT_Byte,
                                     gt != nullptr ? const_cast<char**>(options) : nullptr);
        EXPECT_NE(ds, nullptr);
        if (ds == nullptr)
            return path;
        if (gt != nullptr) {
            GDALSetGeoTransform(ds, const_cast<double*>(gt->g));
            OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
            if (OSRImportFromEPSG(srs, 32611) == OGRERR_NONE)
                GDALSetSpatialRef(ds, srs);
            OSRDestroySpatialReference(srs);
        }
        GDALClose(ds);
        return path;
    }

    static void gdalPoint(GeoTransform const& gt, double col, double row, double& x, double& y)
    {
        GDALApplyGeoTransform(const_cast<double*>(gt.g), col, row, &x, &y);
    }

    VellTest::TempDir dir;
};

TEST_F(GdalWorldFiles, NorthUpUtmImage)
{
    // gdal_translate -co TFW=YES -a_srs EPSG:32611 -a_ullr 500000 4200000 501000 4199000
    GeoTransform const gt{{500000, 1, 0, 4200000, 0, -1}};
    std::string const image = gdalImage("utm.tif", 1000, 1000, &gt);
    LTIGeoCoord geo;
    bool found = false;
    ASSERT_EQ(geo.readWorldFile(LTFileSpec(image.c_str()), true, found), 0u);
    ASSERT_TRUE(found);
    double const pixels[][2] = {{0, 0}, {999, 999}, {0, 999}, {500, 250}};
    for (auto const& p : pixels) {
        double x = 0, y = 0, gx = 0, gy = 0, col = -1, row = -1;
        EXPECT_EQ(geo.pixelToGeo(p[0], p[1], 1.0, x, y), 0u);
        gdalPoint(gt, p[0] + 0.5, p[1] + 0.5, gx, gy);
        EXPECT_EQ(x, gx) << p[0] << ", " << p[1];
        EXPECT_EQ(y, gy) << p[0] << ", " << p[1];
        EXPECT_EQ(geo.geoToPixel(gx, gy, 1.0, col, row), 0u);
        EXPECT_EQ(col, p[0]);
        EXPECT_EQ(row, p[1]);
    }
}

TEST_F(GdalWorldFiles, RotatedAndShearedImagesBothWays)
{
    double const c = std::cos(0.5235987755982988);
    double const s = std::sin(0.5235987755982988);
    struct Case {
        char const* what;
        GeoTransform gt;
    };
    Case const cases[] = {
        {"turned 30 degrees", {{440720, 60 * c, 60 * s, 3751320, 60 * s, -60 * c}}},
        {"sheared, rotations differ", {{1000, 2, 0.5, 2000, 0.25, -2}}},
        {"turned -30 degrees, pixels not square", {{-1e5, 3 * c, -2 * s, 5e6, -3 * s, -2 * c}}},
    };
    int n = 0;
    for (Case const& k : cases) {
        std::string const name = "r" + std::to_string(n++);
        std::string const image = gdalImage(name + ".tif", 40, 30, &k.gt);
        LTIGeoCoord geo;
        bool found = false;
        ASSERT_EQ(geo.readWorldFile(LTFileSpec(image.c_str()), true, found), 0u) << k.what;
        ASSERT_TRUE(found);
        double x = 0, y = 0, gx = 0, gy = 0;
        geo.pixelToGeo(10, 20, 1, x, y);
        gdalPoint(k.gt, 10.5, 20.5, gx, gy);
        // GDAL writes ten decimals.
        EXPECT_NEAR(x, gx, 1e-7) << k.what;
        EXPECT_NEAR(y, gy, 1e-7) << k.what;

        // Ours beside a copy without georeference gives GDAL the same geotransform.
        std::string const copy = gdalImage(name + "copy.tif", 40, 30, nullptr);
        ASSERT_EQ(geo.writeWorldFile(LTFileSpec(copy.c_str()), true), 0u);
        GDALDatasetH ds = GDALOpen(copy.c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        double read[6] = {};
        EXPECT_EQ(GDALGetGeoTransform(ds, read), CE_None) << k.what;
        GDALClose(ds);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(read[i], k.gt.g[i], 1e-7) << k.what << " term " << i;
    }
}

TEST(LTIGeoCoordMetadata, RoundTripAndNormalisedResolutions)
{
    LTIMetadataDatabase db;
    LTIGeoCoord const sheared(1000, 2000, 2, -2, 0.5, 0.25, "WKT");
    EXPECT_EQ(sheared.writeMetadata(db), 0u);
    LTIMetadataAcc const acc(db);
    double yRes = 0;
    EXPECT_EQ(acc.get_y_res(yRes), 0u);
    EXPECT_EQ(yRes, 2.0);
    LTIGeoCoord back;
    bool found = false;
    EXPECT_EQ(back.readMetadata(db, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(back == sheared);

    // An unrotated georeference written over it leaves no rotation behind; a held text survives
    // a database without one.
    LTIGeoCoord const northUp(5, 6, 1, -1, 0, 0);
    EXPECT_EQ(northUp.writeMetadata(db), 0u);
    EXPECT_FALSE(db.has(LTI_METADATA_TAG_IMAGE__X_ROTATION));
    db.remove(LTI_METADATA_TAG_IMAGE__WKT);
    LTIGeoCoord withText(0, 0, 1, -1, 0.5, 0.5, "kept");
    EXPECT_EQ(withText.readMetadata(db, found), 0u);
    EXPECT_TRUE(found);
    expectSix(withText, 5, 6, 1, -1, 0, 0);
    EXPECT_STREQ(withText.getWKT(), "kept");

    // Stored resolutions: a Y resolution of +2 or -2 reads -2, 0 reads -1; an X resolution 0 reads 1.
    struct Case {
        double xRes, yRes, readXRes, readYRes;
    };
    Case const cases[] = {{3, 2, 3, -2}, {3, -2, 3, -2}, {0, 0, 1, -1}, {-3, 0.5, -3, -0.5}};
    for (Case const& c : cases) {
        LTIMetadataDatabase stored;
        LTIMetadataAcc setter(stored);
        setter.set_world_info(10, 20, c.xRes, c.yRes, 0, 0);
        // Only one rotation: both read as 0.
        setter.set_x_rot(9);
        stored.remove(LTI_METADATA_TAG_IMAGE__Y_ROTATION);
        LTIGeoCoord geo(0, 0, 7, -7, 1, 1);
        EXPECT_EQ(geo.readMetadata(stored, found), 0u);
        expectSix(geo, 10, 20, c.readXRes, c.readYRes, 0, 0);
    }

    // Without all three records nothing changes.
    LTIMetadataDatabase partial;
    LTIMetadataAcc(partial).set_xy_origin(1, 2);
    LTIMetadataAcc(partial).set_x_res(1);
    LTIGeoCoord untouched(7, 8, 9, -9, 0, 0);
    EXPECT_EQ(untouched.readMetadata(partial, found), 0u);
    EXPECT_FALSE(found);
    expectSix(untouched, 7, 8, 9, -9, 0, 0);

    // A record of the wrong type is the getter's failure, and nothing changes.
    LTIMetadataAcc(partial).set_float(LTI_METADATA_TAG_IMAGE__Y_RESOLUTION, 1.0f);
    EXPECT_EQ(untouched.readMetadata(partial, found), 50021u);
    expectSix(untouched, 7, 8, 9, -9, 0, 0);
}

} // namespace

} // namespace GeoCoord_test
