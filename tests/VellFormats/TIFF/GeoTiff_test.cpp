// GeoTIFF georeference: GDAL's GeoTIFFs read, ours read back by GDAL and libgeotiff, units and bad tags.
#include "GeoTiffTestSupport.h"
#include "FakeCodec.h"
#include "VellFormats/TIFF/GeoTIFFUtils.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffLocal.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace {

using VellTest::GeoTransform;
using VellTest::kPi;
using Units = Vell::FormatCodecCorrelation::Units;
using Correlation = Vell::FormatCodecCorrelation;

// Stands in for one coordinate or size at a time; it compares unequal to every number, itself
// included, so code must test for finiteness rather than for range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares x and y on their own, so a failure tells which one is off. A tolerance of 0.0 asks for
// equal values, and a NaN on either side fails. The checks are non-fatal, so the caller's loop
// goes on to its next case, which `what` names.
void expectNear(Vell::Point2d const& got, Vell::Point2d const& want, double tolerance, std::string const& what)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
}

// Brings an angle into one turn from 0, so that two ways of stating one direction compare equal.
// std::fmod keeps the sign of its first argument, hence the shift of negative results: -160
// degrees stays -160 after the fmod and becomes 200.
double normalisedAngle(double a)
{
    a = std::fmod(a, 2.0 * kPi);
    return a < 0.0 ? a + 2.0 * kPi : a;
}

// The count travels through C varargs, where libtiff fetches an int for these tags, so the size_t
// has to be cast. libtiff copies the array during the call, which lets callers pass a braced list
// that dies right after it.
void setDoubles(TIFF* tif, std::uint32_t tag, std::vector<double> const& values)
{
    TIFFSetField(tif, tag, static_cast<int>(values.size()), values.data());
}

// TYPE_SHORT values are passed as an int through varargs. The key is only held by the handle here;
// handMadeTiff writes the keys to the file once its callback has returned.
void setKey(GTIF* gtif, geokey_t key, int value) { GTIFKeySet(gtif, key, TYPE_SHORT, 1, value); }

// Adds nothing to SessionTest; it gives the tests their suite name and, through the base, the
// `dir` in which they place their files.
class GeoTiff : public VellTest::SessionTest {};

// A GDAL-made GeoTIFF and what its correlation must say.
struct GdalCase {
    char const* what;
    int epsg;
    int width;
    int height;
    GeoTransform gt;
    bool southUp;          // rows run north: the frame turns it over, the first row is the bottom one
    // Compared after normalisedAngle, so entries must lie from 0 up to, but not including, 2 pi; a
    // turn of -160 degrees has to be entered as 200.
    double rotation;       // radians
    // One value serves both axes, so a case needs square pixels. It is also the measure of the
    // corner tolerance.
    double resolution;
    Units units;
    char const* system;    // the EPSG name
    char const* citation;  // GTCitationGeoKey as GDAL writes it
};

// The entries vary one thing at a time: the kind of system, the unit, the turn and the direction
// of the rows. A positive last term means the rows run north. The 30-degree entry works out to x
// steps of 25.98 per column and 15 per row, y steps of 15 and -25.98. The first entry is also used
// by the codec test at the end, which writes it as 20 by 10 in system 32611, so it has to stay
// first or that test must change too.
GdalCase const kGdalCases[] = {
    {"UTM zone 11N, north up", 32611, 20, 10, {{500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0}}, false, 0.0, 30.0,
     Correlation::kMeters, "WGS 84 / UTM zone 11N", "WGS 84 / UTM zone 11N"},
    {"WGS 84 geographic", 4326, 36, 18, {{-120.0, 0.25, 0.0, 40.0, 0.0, -0.25}}, false, 0.0, 0.25,
     Correlation::kDegrees, "WGS 84", ""},
    {"California zone 5 in US survey feet", 2229, 16, 12, {{6400000.0, 100.0, 0.0, 1900000.0, 0.0, -100.0}}, false,
     0.0, 100.0, Correlation::kUSSurveyFeet, "NAD83 / California zone 5 (ftUS)", "NAD83 / California zone 5 (ftUS)"},
    {"UTM rotated by 30 degrees", 32611, 20, 10, VellTest::rotated(500000.0, 4100000.0, 30.0, 30.0, kPi / 6.0), false,
     kPi / 6.0, 30.0, Correlation::kMeters, "WGS 84 / UTM zone 11N", "WGS 84 / UTM zone 11N"},
    {"UTM rotated by 200 degrees", 32611, 12, 30, VellTest::rotated(500000.0, 4100000.0, 15.0, 15.0, kPi * 200 / 180),
     false, kPi * 200 / 180, 15.0, Correlation::kMeters, "WGS 84 / UTM zone 11N", "WGS 84 / UTM zone 11N"},
    {"UTM south up", 32611, 20, 10, {{500000.0, 30.0, 0.0, 4000000.0, 0.0, 30.0}}, true, 0.0, 30.0,
     Correlation::kMeters, "WGS 84 / UTM zone 11N", "WGS 84 / UTM zone 11N"},
};

// Each case goes from GDAL's writer straight into the correlation, and the expected corners come
// from the same geotransform GDAL was given, so no reading code of this library is used to judge
// itself.
TEST_F(GeoTiff, GdalGeoTiffsReadIntoTheirCornersUnitsAndSystem)
{
    for (GdalCase const& c : kGdalCases) {
        std::string const path = dir.file("gdal.tif");
        VellTest::gdalGeoTiff(path, c.width, c.height, c.epsg, c.gt);
        // readCorrelation closes the TIFF before it returns. Every getter below therefore works
        // without the file, and the correlation must have taken all it needs while it was built.
        auto correlation = VellTest::readCorrelation(path);
        ASSERT_NE(correlation, nullptr) << c.what;
        ASSERT_TRUE(correlation->isValid()) << c.what;

        // Corners are pixel edges, not centres: column w is one past the last. The first case is
        // 20 by 10 at 30 metres, so its lower-right corner is (500000 + 600, 4100000 - 300).
        double const w = c.width;
        double const h = c.height;
        // A millionth of a pixel in the system's own unit: 3e-5 metres for the 30-metre cases but
        // 2.5e-7 for the geographic one, where a fixed tolerance in metres would be far too loose.
        double const tolerance = 1e-6 * c.resolution;
        expectNear(correlation->upperLeft(), c.gt.at(0, 0), tolerance, c.what);
        expectNear(correlation->upperRight(), c.gt.at(w, 0), tolerance, c.what);
        expectNear(correlation->lowerLeft(), c.gt.at(0, h), tolerance, c.what);
        expectNear(correlation->lowerRight(), c.gt.at(w, h), tolerance, c.what);

        // GDAL's lower-left corner, or for a south-up image the first row's start, which the
        // frame shows at the bottom.
        Vell::Point3d insertion;
        // For the first case this is (500000, 4099700), ten rows of 30 below the origin. The
        // south-up case has its smallest y at row 0 already, so the point stays at (500000,
        // 4000000).
        correlation->getInsertionPoint(insertion);
        expectNear(Vell::Point2d(insertion.x, insertion.y), c.southUp ? c.gt.at(0, 0) : c.gt.at(0, h), tolerance,
                   c.what);
        EXPECT_EQ(insertion.z, 0.0);

        // Starts at a value that matches no case even after normalising, so a getter that left it
        // alone would fail. The units, code and pixel type below are preset to wrong answers for
        // the same reason.
        double rotation = -1.0;
        correlation->getRotation(rotation);
        EXPECT_NEAR(normalisedAngle(rotation), c.rotation, 1e-9) << c.what;
        Vell::Vector2d resolution;
        correlation->getResolution(resolution);
        EXPECT_NEAR(resolution.x, c.resolution, 1e-9 * c.resolution) << c.what;
        EXPECT_NEAR(resolution.y, c.resolution, 1e-9 * c.resolution) << c.what;
        Vell::Vector2d scale;
        // The whole pixel size is in the resolution and the scale stays neutral. Writing
        // multiplies the two, so a size put into both would be counted twice.
        correlation->getScale(scale);
        EXPECT_EQ(scale.x, 1.0);
        EXPECT_EQ(scale.y, 1.0);

        Units units = Correlation::kNoUnits;
        correlation->getResolutionUnits(units);
        EXPECT_EQ(units, c.units) << c.what;
        int code = 0;
        correlation->getHorizontalEPSGCode(code);
        EXPECT_EQ(code, c.epsg) << c.what;
        // The systems in the table are all horizontal, so neither a vertical code nor a vertical
        // unit may be made up for them.
        EXPECT_FALSE(correlation->hasVerticalEPSGCode()) << c.what;
        EXPECT_FALSE(correlation->hasVerticalUnits()) << c.what;
        Vell::FormatCodecGeoCorrelation::PixelType pixelType = Vell::FormatCodecGeoCorrelation::kPixelIsPoint;
        correlation->getPixelType(pixelType);
        EXPECT_EQ(pixelType, Vell::FormatCodecGeoCorrelation::kPixelIsArea) << c.what;
        Vell::Size size;
        correlation->getImageSize(size);
        EXPECT_EQ(size, Vell::Size(c.width, c.height)) << c.what;

        ASSERT_TRUE(correlation->hasCoordinateSystemDescription());
        Vell::StringBuffer text;
        correlation->getCoordinateSystemDescription(text);
        EXPECT_EQ(VellTest::text(text), c.system) << c.what;
        // The buffer still holds the system's name from the call above. In the geographic case the
        // citation is empty, so the getter has to clear the buffer and not just leave it when
        // there is nothing to say.
        correlation->getGeoDescription(text);
        EXPECT_EQ(VellTest::text(text), c.citation) << c.what;
        EXPECT_EQ(VellTest::text(correlation->getName()), "14177");
        EXPECT_EQ(VellTest::text(correlation->getDescription()), "14178");
        EXPECT_EQ(correlation->getIdentifier(), Vell::FormatCodecPropertyInterface::kCorrelation);

        // A clone is the whole correlation.
        std::unique_ptr<Vell::FormatCodecPropertyInterface> copy(correlation->clone());
        // clone() hands over a raw pointer of the interface type, which the unique_ptr owns. The
        // cast proves that the copy has the full GeoTIFF type, not just the interface, before its
        // corners are read.
        auto const* clone = dynamic_cast<GeoTiffCorrelation const*>(copy.get());
        ASSERT_NE(clone, nullptr);
        // Tolerance zero: the clone must carry the same numbers, not ones worked out again with
        // different rounding.
        expectNear(clone->lowerRight(), correlation->lowerRight(), 0.0, c.what);
        clone->getCoordinateSystemDescription(text);
        EXPECT_EQ(VellTest::text(text), c.system) << c.what;
    }
}

// Takes a georeference once round: GDAL writes it, the correlation reads it and stores it in a
// second file, and that file is then judged by GDAL, by libgeotiff and by our own reader. Both
// files have to exist side by side because their tags are compared directly.
TEST_F(GeoTiff, WhatWeWriteGdalAndLibgeotiffReadAsGdalWroteIt)
{
    for (GdalCase const& c : kGdalCases) {
        std::string const source = dir.file("gdal.tif");
        std::string const ours = dir.file("ours.tif");
        VellTest::gdalGeoTiff(source, c.width, c.height, c.epsg, c.gt);
        auto read = VellTest::readCorrelation(source);
        ASSERT_NE(read, nullptr);
        // The raster must have the size of the source. The correlation holds the lower-left
        // corner, and the origin written is found by going up by the image height, so another
        // height would move it.
        ASSERT_TRUE(VellTest::writtenTiff(ours, c.width, c.height, *read)) << c.what;

        VellTest::GdalView const view = VellTest::gdalView(ours);
        ASSERT_TRUE(view.opened) << c.what;
        EXPECT_EQ(view.epsg, c.epsg) << c.what;
        // A south-up image is written the right way up: same ground, north-up rows.
        GeoTransform const expected =
            c.southUp ? GeoTransform{{c.gt.g[0], c.gt.g[1], 0.0, c.gt.g[3] + c.gt.g[5] * c.height, 0.0, -c.gt.g[5]}}
                      : c.gt;
        // For the south-up case the expected origin is 4000000 + 30 * 10 = 4000300 with a row step
        // of -30. The tolerance is relative, 0.041 for a y of 4100000, with a floor of 1e-8 so
        // that terms that are 0 can be compared too.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(view.gt.g[i], expected.g[i], 1e-8 * std::max(1.0, std::fabs(expected.g[i])))
                << c.what << " term " << i;

        // The tags and keys we write are GDAL's own.
        VellTest::GeoTags const theirs = VellTest::geoTagsOf(source);
        // An absent key reads as -1, so equality here also demands that both files leave out the
        // same keys.
        VellTest::GeoTags const mine = VellTest::geoTagsOf(ours);
        EXPECT_EQ(mine.modelType, theirs.modelType) << c.what;
        EXPECT_EQ(mine.rasterType, theirs.rasterType) << c.what;
        EXPECT_EQ(mine.projectedType, theirs.projectedType) << c.what;
        EXPECT_EQ(mine.geographicType, theirs.geographicType) << c.what;
        // Only the unit key of the system's own kind is compared: angular for the geographic case,
        // linear for the projected ones. We write just that one, as
        // WrittenKeysFollowTheCorrelation expects.
        if (c.epsg == 4326) {
            EXPECT_EQ(mine.angularUnits, theirs.angularUnits) << c.what;
        } else {
            EXPECT_EQ(mine.linearUnits, theirs.linearUnits) << c.what;
        }
        EXPECT_EQ(mine.citation, theirs.citation) << c.what;
        // The placement has two forms. Unrotated images are stored as one tie point and a scale,
        // rotated ones as a 4 by 4 matrix, since a scale cannot express a turn. The south-up case
        // takes neither branch: its origin and row step differ from the source by intent, and the
        // geotransform above has covered them.
        if (c.rotation == 0.0 && !c.southUp) {
            // The sizes are asserted, not just expected, because the loop indexes both vectors.
            ASSERT_EQ(mine.tiePoints.size(), 6u) << c.what;
            ASSERT_EQ(theirs.tiePoints.size(), 6u) << c.what;
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(mine.tiePoints[i], theirs.tiePoints[i], 1e-9 * std::max(1.0, std::fabs(theirs.tiePoints[i])))
                    << c.what;
            EXPECT_EQ(mine.pixelScale, theirs.pixelScale) << c.what;
            EXPECT_TRUE(mine.transformation.empty()) << c.what;
        } else if (c.rotation != 0.0) {
            // The matrix is stored row by row. Terms 0 to 3 give x and 4 to 7 give y, each as
            // column step, row step, height step and offset; at 30 degrees that is 25.98, 15, 0,
            // 500000 and 15, -25.98, 0, 4100000.
            ASSERT_EQ(mine.transformation.size(), 16u) << c.what;
            ASSERT_EQ(theirs.transformation.size(), 16u) << c.what;
            // The rows that place the raster; GDAL leaves the height row empty.
            for (int i = 0; i < 8; ++i)
                EXPECT_NEAR(mine.transformation[i], theirs.transformation[i],
                            1e-8 * std::max(1.0, std::fabs(theirs.transformation[i])))
                    << c.what << " term " << i;
            // A file must state its placement in one form only; a tie point or scale beside the
            // matrix could lead a reader to another answer.
            EXPECT_TRUE(mine.tiePoints.empty()) << c.what;
            EXPECT_TRUE(mine.pixelScale.empty()) << c.what;
        }

        // And we read back what we wrote.
        auto again = VellTest::readCorrelation(ours);
        ASSERT_NE(again, nullptr);
        ASSERT_TRUE(again->isValid()) << c.what;
        Vell::Point3d first;
        Vell::Point3d second;
        read->getInsertionPoint(first);
        again->getInsertionPoint(second);
        // This holds for the south-up case as well. Its source gives (500000, 4000000) as the
        // bottom, and the turned file starts at 4000300 and goes down 10 rows of 30 to the same
        // point.
        expectNear(Vell::Point2d(second.x, second.y), Vell::Point2d(first.x, first.y), 1e-6, c.what);
        double r1 = 0.0;
        double r2 = 0.0;
        read->getRotation(r1);
        again->getRotation(r2);
        EXPECT_NEAR(normalisedAngle(r2), normalisedAngle(r1), 1e-9) << c.what;
        Units u1 = Correlation::kNoUnits;
        Units u2 = Correlation::kNoUnits;
        read->getResolutionUnits(u1);
        again->getResolutionUnits(u2);
        EXPECT_EQ(u2, u1) << c.what;
    }
}

// The smallest placement possible, with no keys at all. The numbers are small integers, exact in a
// double, so the test compares with equality where the GDAL cases need tolerances.
TEST_F(GeoTiff, ATiePointAndScaleGiveTheLowerLeftCornerAndWriteBackUnchanged)
{
    std::string const path = dir.file("scale.tif");
    VellTest::handMadeTiff(path, 4, 10, [](TIFF* tif, GTIF*) {
        setDoubles(tif, TIFFTAG_GEOPIXELSCALE, {2.0, 2.0, 0.0});
        setDoubles(tif, TIFFTAG_GEOTIEPOINTS, {0.0, 0.0, 0.0, 100.0, 500.0, 0.0});
    });
    auto correlation = VellTest::readCorrelation(path);
    ASSERT_TRUE(correlation->isValid());
    Vell::Point3d insertion;
    correlation->getInsertionPoint(insertion);
    // The tie point puts raster (0, 0), the top left, at y 500; ten rows of 2 below it give 480.
    EXPECT_EQ(insertion, Vell::Point3d(100.0, 480.0, 0.0));
    double rotation = -1.0;
    correlation->getRotation(rotation);
    // The exact zero matters for the copy below: it is the unrotated placement that is stored as a
    // tie point and scale.
    EXPECT_EQ(rotation, 0.0);
    Vell::Vector2d resolution;
    correlation->getResolution(resolution);
    EXPECT_EQ(resolution, Vell::Vector2d(2.0, 2.0));
    // No keys: no system, no units, the unnamed system's text.
    EXPECT_FALSE(correlation->hasHorizontalEPSGCode());
    // Preset to a real unit, because here the right answer is that there is none.
    Units units = Correlation::kMeters;
    correlation->getResolutionUnits(units);
    EXPECT_EQ(units, Correlation::kNoUnits);
    Vell::StringBuffer name;
    correlation->getCoordinateSystemDescription(name);
    EXPECT_EQ(VellTest::text(name), "14179");

    std::string const copy = dir.file("copy.tif");
    ASSERT_TRUE(VellTest::writtenTiff(copy, 4, 10, *correlation));
    VellTest::GeoTags const tags = VellTest::geoTagsOf(copy);
    // Writing reverses the step taken by reading: 480 + 10 * 2 brings the tie point back to 500.
    EXPECT_EQ(tags.tiePoints, (std::vector<double>{0.0, 0.0, 0.0, 100.0, 500.0, 0.0}));
    EXPECT_EQ(tags.pixelScale, (std::vector<double>{2.0, 2.0, 0.0}));
}

// The model position of a raster point is x = 100 + column * sx and y = 500 - row * sy. A negative
// scale thus reverses an axis, and the corner with the smallest x and y changes. With both
// negative the image covers 90 to 100 by 500 to 520, and its insertion point is (90, 500).
TEST_F(GeoTiff, NegativeScalesFlipTheImageAndMoveTheInsertionPoint)
{
    struct Case {
        char const* what;
        double sx;
        double sy;
        bool xFlip;
        bool yFlip;
        Vell::Point2d insertion;   // the model position of the corner shown at the lower left
    };
    // 5 columns, 10 rows, raster (0, 0) at (100, 500).
    Case const cases[] = {
        {"north up", 2.0, 2.0, false, false, {100.0, 480.0}},
        {"rows run north", 2.0, -2.0, false, true, {100.0, 500.0}},
        {"columns run west", -2.0, 2.0, true, false, {90.0, 480.0}},
        {"both", -2.0, -2.0, true, true, {90.0, 500.0}},
    };
    for (Case const& c : cases) {
        std::string const path = dir.file("flip.tif");
        VellTest::handMadeTiff(path, 5, 10, [&](TIFF* tif, GTIF*) {
            setDoubles(tif, TIFFTAG_GEOPIXELSCALE, {c.sx, c.sy, 0.0});
            setDoubles(tif, TIFFTAG_GEOTIEPOINTS, {0.0, 0.0, 0.0, 100.0, 500.0, 0.0});
        });
        TIFF* tif = XTIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        {
            // The block ends this object while the TIFF it was built on is still open.
            GeoTIFFUtils utils(tif, false);
            EXPECT_TRUE(utils.isValidGeoTiff()) << c.what;
            EXPECT_EQ(utils.needsXFlip(), c.xFlip) << c.what;
            EXPECT_EQ(utils.needsYFlip(), c.yFlip) << c.what;
            Vell::Point2d corners[4];
            ASSERT_TRUE(utils.cornerPoints(corners[0], corners[1], corners[2], corners[3]));
            // cornerPoints follows the raster and ignores the flips: its first corner is pixel
            // edge (0, 0) and its last is (5, 10), which for two negative scales is (90, 520).
            // Turning the corners for display shows only in the insertion point checked further
            // down.
            expectNear(corners[0], Vell::Point2d(100.0, 500.0), 0.0, c.what);
            expectNear(corners[3], Vell::Point2d(100.0 + 5 * c.sx, 500.0 - 10 * c.sy), 0.0, c.what);
            double x = 0.0;
            double y = 0.0;
            utils.getResolution(x, y);
            // The resolution is a size without a sign; the direction is carried by the two flip
            // answers alone, so code that needs it has to ask for both.
            EXPECT_EQ(x, 2.0);
            EXPECT_EQ(y, 2.0);
        }
        // Has to be built before the TIFF closes, but is used after it.
        GeoTiffCorrelation const correlation(tif, false);
        XTIFFClose(tif);
        Vell::Point3d insertion;
        correlation.getInsertionPoint(insertion);
        expectNear(Vell::Point2d(insertion.x, insertion.y), c.insertion, 0.0, c.what);
    }
}

// Separates two questions: whether a file carries any georeference, and whether that georeference
// can be used. A damaged one answers yes and no, and a plain TIFF answers no to both.
TEST_F(GeoTiff, BadTagsArePresentButNotValidAndNeverCrash)
{
    struct Case {
        char const* what;
        std::function<void(TIFF*, GTIF*)> geo;
        // The expected isGeoTIFF(). Validity has no field, since no case here may be valid.
        bool geoTiff;
    };
    // This scale and the tie point below form a good placement together. Most cases start from one
    // or both and spoil a single thing, so that a refusal can be traced to it.
    auto scale = [](TIFF* tif) { setDoubles(tif, TIFFTAG_GEOPIXELSCALE, {2.0, 2.0, 0.0}); };
    auto tie = [](TIFF* tif) { setDoubles(tif, TIFFTAG_GEOTIEPOINTS, {0.0, 0.0, 0.0, 100.0, 500.0, 0.0}); };
    Case const cases[] = {
        {"no GeoTIFF tags", nullptr, false},
        {"7 tie-point values",
         [&](TIFF* tif, GTIF*) {
             scale(tif);
             setDoubles(tif, TIFFTAG_GEOTIEPOINTS, {0.0, 0.0, 0.0, 100.0, 500.0, 0.0, 1.0});
         },
         true},
        {"two tie points with a scale",
         [&](TIFF* tif, GTIF*) {
             scale(tif);
             // The two points agree with each other and with the scale: 4 columns and 10 rows of 2
             // lead from (100, 500) to (108, 480). The file is refused for having more than one
             // tie point beside a scale, not for contradicting itself.
             setDoubles(tif, TIFFTAG_GEOTIEPOINTS, {0, 0, 0, 100, 500, 0, 4, 10, 0, 108, 480, 0});
         },
         true},
        {"a geocentric model",
         [&](TIFF* tif, GTIF* gtif) {
             scale(tif);
             tie(tif);
             // The placement is complete here, so it is the model type alone that makes the file
             // unusable.
             setKey(gtif, GTModelTypeGeoKey, ModelTypeGeocentric);
             setKey(gtif, GeographicTypeGeoKey, 4326);
         },
         true},
        {"keys without tie points",
         [](TIFF*, GTIF* gtif) {
             // Keys by themselves are enough to count as a GeoTIFF, but they name a system without
             // saying where the image lies in it.
             setKey(gtif, GTModelTypeGeoKey, ModelTypeProjected);
             setKey(gtif, ProjectedCSTypeGeoKey, 32611);
         },
         true},
        {"a tie point without a scale", [&](TIFF* tif, GTIF*) { tie(tif); }, true},
        {"a scale of two values", [&](TIFF* tif, GTIF*) {
             // The tag holds three values, for x, y and height. Two are refused even though the
             // height scale has no use for a flat image.
             setDoubles(tif, TIFFTAG_GEOPIXELSCALE, {2.0, 2.0});
             tie(tif);
         }, true},
        {"a transformation of 15 values",
         [](TIFF* tif, GTIF*) { setDoubles(tif, TIFFTAG_GEOTRANSMATRIX, std::vector<double>(15, 1.0)); }, true},
        {"a tie point at NaN",
         [&](TIFF* tif, GTIF*) {
             scale(tif);
             setDoubles(tif, TIFFTAG_GEOTIEPOINTS, {0.0, 0.0, 0.0, kNaN, 500.0, 0.0});
         },
         true},
        {"an infinite scale",
         [&](TIFF* tif, GTIF*) {
             setDoubles(tif, TIFFTAG_GEOPIXELSCALE, {std::numeric_limits<double>::infinity(), 2.0, 0.0});
             tie(tif);
         },
         true},
        {"a transformation overflowing at the far corner",
         [](TIFF* tif, GTIF*) {
             // Each term is finite, but the sum is not: 4 columns of 1e308 go past the largest
             // double, about 1.8e308. Checking the tag values one by one would let this through;
             // the corners have to be checked after they are computed.
             setDoubles(tif, TIFFTAG_GEOTRANSMATRIX,
                        {1e308, 0, 0, 1e308, 0, -1e308, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
         },
         true},
    };
    for (Case const& c : cases) {
        std::string const path = dir.file("bad.tif");
        VellTest::handMadeTiff(path, 4, 10, c.geo);
        TIFF* tif = XTIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr) << c.what;
        {
            GeoTIFFUtils utils(tif, false);
            EXPECT_EQ(utils.isGeoTIFF(), c.geoTiff) << c.what;
            EXPECT_FALSE(utils.isValidGeoTiff()) << c.what;
        }
        EXPECT_FALSE(GeoTiffCorrelation(tif, false).isValid()) << c.what;
        // Made for writing, a correlation starts valid whatever the directory holds.
        EXPECT_TRUE(GeoTiffCorrelation(tif, true).isValid()) << c.what;
        XTIFFClose(tif);
    }
}

// The order of sources: a units key in the file decides, and without one the unit is looked up by
// the system's code. A key with a unit that the enumeration lacks gives kNoUnits and does not fall
// back to the table, as 9036 on system 32611 shows, where the lookup would have given metres.
TEST_F(GeoTiff, UnitsComeFromTheKeysElseFromTheEpsgTables)
{
    struct Case {
        char const* what;
        int model;
        int code;
        int unitsKey;    // -1: no units key
        Units expected;
    };
    Case const cases[] = {
        {"projected 2000, no units key", ModelTypeProjected, 2000, -1, Correlation::kMeters},
        {"projected in US feet, no units key", ModelTypeProjected, 2229, -1, Correlation::kUSSurveyFeet},
        {"projected code missing from the table", ModelTypeProjected, 29999, -1, Correlation::kMeters},
        {"projected, key says feet", ModelTypeProjected, 32611, 9002, Correlation::kFeet},
        {"projected, key of another unit", ModelTypeProjected, 32611, 9036, Correlation::kNoUnits},
        {"geographic 4326, no units key", ModelTypeGeographic, 4326, -1, Correlation::kDegrees},
        {"geographic in grads, no units key", ModelTypeGeographic, 4807, -1, Correlation::kNoUnits},
        {"geographic, key says radians", ModelTypeGeographic, 4326, 9101, Correlation::kRadians},
        {"geographic, key says arc-seconds", ModelTypeGeographic, 4326, 9104, Correlation::kArcSeconds},
    };
    for (Case const& c : cases) {
        std::string const path = dir.file("units.tif");
        VellTest::handMadeTiff(path, 4, 4, [&](TIFF* tif, GTIF* gtif) {
            setDoubles(tif, TIFFTAG_GEOPIXELSCALE, {1.0, 1.0, 0.0});
            setDoubles(tif, TIFFTAG_GEOTIEPOINTS, {0.0, 0.0, 0.0, 100.0, 500.0, 0.0});
            setKey(gtif, GTModelTypeGeoKey, c.model);
            // The model type decides which keys count: projected systems use the projected code
            // with linear units, geographic ones the geographic code with angular units.
            bool const projected = c.model == ModelTypeProjected;
            setKey(gtif, projected ? ProjectedCSTypeGeoKey : GeographicTypeGeoKey, c.code);
            if (c.unitsKey >= 0)
                setKey(gtif, projected ? ProjLinearUnitsGeoKey : GeogAngularUnitsGeoKey, c.unitsKey);
        });
        auto correlation = VellTest::readCorrelation(path);
        ASSERT_TRUE(correlation->isValid()) << c.what;
        Units units = Correlation::kNoUnits;
        correlation->getResolutionUnits(units);
        EXPECT_EQ(units, c.expected) << c.what;
        int code = 0;
        correlation->getHorizontalEPSGCode(code);
        // The code is reported as stored even if the tables do not know it; 29999 comes back
        // unchanged while its unit is the default.
        EXPECT_EQ(code, c.code) << c.what;
    }
}

// The two maps are not inverses. Four foot codes read as kFeet, which is written as 9002, and 9122
// reads as degrees but is written as 9102, so a file read and stored again can carry another code
// than it had.
TEST_F(GeoTiff, TheUnitCodesMapBothWays)
{
    struct Read {
        unsigned short epsg;
        Units units;
    };
    Read const reads[] = {{9001, Correlation::kMeters},        {9002, Correlation::kFeet},
                          {9004, Correlation::kFeet},          {9005, Correlation::kFeet},
                          {9006, Correlation::kFeet},          {9003, Correlation::kUSSurveyFeet},
                          {9101, Correlation::kRadians},       {9104, Correlation::kArcSeconds},
                          {9102, Correlation::kDegrees},       {9122, Correlation::kDegrees},
                          {9103, Correlation::kNoUnits},       {9105, Correlation::kNoUnits},
                          {9108, Correlation::kNoUnits},       {9031, Correlation::kNoUnits},
                          {0, Correlation::kNoUnits},          {32767, Correlation::kNoUnits}};
    for (Read const& r : reads)
        EXPECT_EQ(GeoTIFFUtils::correlationUnits(r.epsg), r.units) << r.epsg;

    struct Written {
        Units units;
        unsigned short epsg;
    };
    // Two different answers for units without a code of their own: kNoUnits gives 32767, the
    // GeoTIFF value for user-defined, which reads back as kNoUnits, while centimetres and inches
    // give 0.
    Written const writes[] = {{Correlation::kMeters, 9001},     {Correlation::kFeet, 9002},
                              {Correlation::kUSSurveyFeet, 9003}, {Correlation::kRadians, 9101},
                              {Correlation::kArcSeconds, 9104},   {Correlation::kDegrees, 9102},
                              {Correlation::kNoUnits, 32767},     {Correlation::kCentimeters, 0},
                              {Correlation::kInches, 0}};
    for (Written const& w : writes)
        EXPECT_EQ(GeoTIFFUtils::epsgUnits(w.units), w.epsg) << w.units;
}

TEST_F(GeoTiff, TheUnitTablesFollowTheEpsgDatabase)
{
    struct Table {
        char const* what;
        GeoTIFFUtils::UnitsTable const* rows;
        int count;
        bool projected;
    };
    Table const tables[] = {
        {"projected", GeoTIFFUtils::sPcsUnitsTable, GeoTIFFUtils::sPcsUnitsTableRows, true},
        {"geographic", GeoTIFFUtils::sGcsUnitsTable, GeoTIFFUtils::sGcsUnitsTableRows, false},
    };
    for (Table const& t : tables) {
        // A floor on the size catches a table cut short, and it keeps the loops below from passing
        // over nothing.
        ASSERT_GT(t.count, 200) << t.what;
        for (int i = 0; i < t.count; ++i) {
            int const code = t.rows[i].code;
            EXPECT_TRUE(t.projected ? GeoTIFFUtils::isProjectedCode(code) : GeoTIFFUtils::isGeographicCode(code))
                << t.what << " " << code;
            if (i > 0) {
                // Strictly rising, so a code may not appear twice either. An entry added to a
                // table must go in at its place by code, not at the end.
                EXPECT_LT(t.rows[i - 1].code, code) << t.what << ": not sorted at " << i;
            }
        }
        // A sample checked through GDAL's own reading of the same systems; GDAL reads a
        // deprecated system as the one replacing it, which may differ, so those are skipped.
        for (int i = 0; i < t.count; i += 41) {
            OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
            ASSERT_EQ(OSRImportFromEPSG(srs, t.rows[i].code), OGRERR_NONE) << t.rows[i].code;
            char* unitName = nullptr;
            // GDAL answers the size of the unit in metres for a linear unit and in radians for an
            // angular one. The name it also returns belongs to the system object and is not used.
            double const factor = t.projected ? OSRGetLinearUnits(srs, &unitName) : OSRGetAngularUnits(srs, &unitName);
            char const* read = OSRGetAuthorityCode(srs, nullptr);
            // The string read from GDAL belongs to the system object, so the comparison has to be
            // done before that object is destroyed in the next step.
            bool const same = read != nullptr && std::atoi(read) == t.rows[i].code;
            OSRDestroySpatialReference(srs);
            if (!same)
                continue;
            // Turns the unit code of the row into the factor GDAL should report. The two feet
            // differ by only about two parts in a million, 0.3048 against 1200 / 3937 = 0.3048006,
            // so they need the tight comparison to be told apart. Codes without a case are not
            // compared.
            switch (t.rows[i].units) {
            case 9001:
                EXPECT_DOUBLE_EQ(factor, 1.0) << t.rows[i].code;
                break;
            case 9002:
                EXPECT_DOUBLE_EQ(factor, 0.3048) << t.rows[i].code;
                break;
            case 9003:
                EXPECT_DOUBLE_EQ(factor, 1200.0 / 3937.0) << t.rows[i].code;
                break;
            case 9102:
            case 9108:
            case 9122:
                EXPECT_NEAR(factor, kPi / 180.0, 1e-15) << t.rows[i].code;
                break;
            case 9105:
                EXPECT_NEAR(factor, kPi / 200.0, 1e-15) << t.rows[i].code;
                break;
            default:
                break;
            }
        }
    }

    struct Lookup {
        int code;
        bool projected;
        int units;
    };
    // The last argument of the lookup is the answer for a code the table lacks: 9001 for
    // projected, 9102 for geographic. Rows that expect anything else, such as 2229 with 9003 or
    // 4326 with 9122, prove that the code was found; 29999 shows the fallback.
    Lookup const lookups[] = {{2000, true, 9001},  {32766, true, 9001}, {2229, true, 9003},
                              {29999, true, 9001}, {4326, false, 9122}, {4901, false, 9105},
                              {4902, false, 9105}, {4999, false, 9102}};
    for (Lookup const& l : lookups) {
        int const got = l.projected ? GeoTIFFUtils::lookupHorizontalUnits(l.code, GeoTIFFUtils::sPcsUnitsTable,
                                                                          GeoTIFFUtils::sPcsUnitsTableRows, 9001)
                                    : GeoTIFFUtils::lookupHorizontalUnits(l.code, GeoTIFFUtils::sGcsUnitsTable,
                                                                          GeoTIFFUtils::sGcsUnitsTableRows, 9102);
        EXPECT_EQ(got, l.units) << l.code;
    }
}

TEST_F(GeoTiff, WrittenKeysFollowTheCorrelation)
{
    struct Case {
        char const* what;
        int code;
        Units units;
        Vell::FormatCodecGeoCorrelation::PixelType pixelType;
        // 0 means no vertical system; neither the vertical type nor its unit key is then written.
        int verticalCode;
        Units verticalUnits;
        char const* citation;
        VellTest::GeoTags expected;
    };
    // Builds the expected keys in the order of the fields, with -1 for a key that must be absent.
    // The placement vectors stay empty, as all cases share one placement, which is checked apart.
    auto tags = [](int model, int raster, int projected, int geographic, int linear, int angular, int vertical,
                   int verticalUnits, char const* citation) {
        VellTest::GeoTags t;
        t.modelType = model;
        t.rasterType = raster;
        t.projectedType = projected;
        t.geographicType = geographic;
        t.linearUnits = linear;
        t.angularUnits = angular;
        t.verticalType = vertical;
        t.verticalUnits = verticalUnits;
        t.citation = citation;
        return t;
    };
    // A code that is neither projected nor geographic, like 0 or 5000, drops the model type and
    // both system keys, but the linear unit is still stored. In the standard's numbers, model 1 is
    // projected and 2 geographic; raster 1 is area and 2 is point.
    Case const cases[] = {
        {"projected in US feet", 32611, Correlation::kUSSurveyFeet, Vell::FormatCodecGeoCorrelation::kPixelIsArea, 0,
         Correlation::kNoUnits, "", tags(1, 1, 32611, -1, 9003, -1, -1, -1, "")},
        {"projected without units", 32611, Correlation::kNoUnits, Vell::FormatCodecGeoCorrelation::kPixelIsArea, 0,
         Correlation::kNoUnits, "", tags(1, 1, 32611, -1, 32767, -1, -1, -1, "")},
        {"geographic in degrees, pixels as points", 4326, Correlation::kDegrees,
         Vell::FormatCodecGeoCorrelation::kPixelIsPoint, 0, Correlation::kNoUnits, "",
         tags(2, 2, -1, 4326, -1, 9102, -1, -1, "")},
        {"heights in feet above a datum, with a citation", 32611, Correlation::kMeters,
         Vell::FormatCodecGeoCorrelation::kPixelIsArea, 5703, Correlation::kFeet, "survey of 2024",
         tags(1, 1, 32611, -1, 9001, -1, 5703, 9002, "survey of 2024")},
        {"no system: units only", 0, Correlation::kMeters, Vell::FormatCodecGeoCorrelation::kPixelIsArea, 0,
         Correlation::kNoUnits, "", tags(-1, 1, -1, -1, 9001, -1, -1, -1, "")},
        {"a code of no known kind writes no model", 5000, Correlation::kMeters,
         Vell::FormatCodecGeoCorrelation::kPixelIsArea, 0, Correlation::kNoUnits, "",
         tags(-1, 1, -1, -1, 9001, -1, -1, -1, "")},
    };
    for (Case const& c : cases) {
        // Made for writing without any file: it is valid from the start and takes all its content
        // from the setters. The TIFF comes in only with write().
        GeoTiffCorrelation correlation(nullptr, true);
        ASSERT_TRUE(correlation.isValid());
        correlation.setHorizontalEPSGCode(c.code);
        correlation.setResolutionUnits(c.units);
        correlation.setPixelType(c.pixelType);
        correlation.setVerticalEPSGCode(c.verticalCode);
        correlation.setVerticalUnits(c.verticalUnits);
        // With an empty citation the setter is not called, so these cases cover a description that
        // was never set.
        if (c.citation[0] != '\0')
            correlation.setGeoDescription(Vell::AsciiStringBuffer(c.citation));
        correlation.setInsertionPoint(Vell::Point3d(1000.0, 2000.0, 0.0));
        correlation.setResolution(Vell::Vector2d(0.5, 0.5));
        correlation.setScale(Vell::Vector2d(4.0, 2.0));   // written as 2 by 1

        std::string const path = dir.file("keys.tif");
        ASSERT_TRUE(VellTest::writtenTiff(path, 8, 6, correlation)) << c.what;
        VellTest::GeoTags const got = VellTest::geoTagsOf(path);
        EXPECT_EQ(got.modelType, c.expected.modelType) << c.what;
        EXPECT_EQ(got.rasterType, c.expected.rasterType) << c.what;
        EXPECT_EQ(got.projectedType, c.expected.projectedType) << c.what;
        EXPECT_EQ(got.geographicType, c.expected.geographicType) << c.what;
        EXPECT_EQ(got.linearUnits, c.expected.linearUnits) << c.what;
        EXPECT_EQ(got.angularUnits, c.expected.angularUnits) << c.what;
        EXPECT_EQ(got.verticalType, c.expected.verticalType) << c.what;
        EXPECT_EQ(got.verticalUnits, c.expected.verticalUnits) << c.what;
        EXPECT_EQ(got.citation, c.expected.citation) << c.what;
        // The insertion point is the lower-left corner, while the tie point is the upper-left one:
        // 6 rows of 1 above 2000 give 2006. The case with pixels as points expects the same
        // numbers, so that setting does not shift the placement by half a pixel.
        EXPECT_EQ(got.tiePoints, (std::vector<double>{0.0, 0.0, 0.0, 1000.0, 2006.0, 0.0})) << c.what;
        // Resolution times scale on each axis: 0.5 * 4 = 2 and 0.5 * 2 = 1.
        EXPECT_EQ(got.pixelScale, (std::vector<double>{2.0, 1.0, 0.0})) << c.what;

        auto back = VellTest::readCorrelation(path);
        ASSERT_TRUE(back->isValid()) << c.what;
        int code = 0;
        back->getVerticalEPSGCode(code);
        EXPECT_EQ(code, c.verticalCode) << c.what;
        Units units = Correlation::kNoUnits;
        back->getVerticalUnits(units);
        EXPECT_EQ(units, c.verticalUnits) << c.what;
        Vell::FormatCodecGeoCorrelation::PixelType pixelType = Vell::FormatCodecGeoCorrelation::kPixelIsArea;
        back->getPixelType(pixelType);
        EXPECT_EQ(pixelType, c.pixelType) << c.what;
        Vell::StringBuffer citation;
        back->getGeoDescription(citation);
        EXPECT_EQ(VellTest::text(citation), c.citation) << c.what;
    }
}

// A placement that is not finite must stop write() before it sets anything, the keys included; a
// system without a usable position would make the file look georeferenced. Each case spoils one
// input, and the last spoils only the y resolution.
TEST_F(GeoTiff, NothingIsWrittenWithoutAFinitePlacement)
{
    struct Case {
        char const* what;
        Vell::Point3d insertion;
        double rotation;
        Vell::Vector2d resolution;
    };
    Case const cases[] = {
        {"insertion at NaN", Vell::Point3d(kNaN, 0.0, 0.0), 0.0, Vell::Vector2d(1.0, 1.0)},
        {"infinite rotation", Vell::Point3d(0.0, 0.0, 0.0), std::numeric_limits<double>::infinity(),
         Vell::Vector2d(1.0, 1.0)},
        {"resolution at NaN", Vell::Point3d(0.0, 0.0, 0.0), 0.0, Vell::Vector2d(1.0, kNaN)},
    };
    for (Case const& c : cases) {
        GeoTiffCorrelation correlation(nullptr, true);
        // A valid system is set so that the missing model type below proves that the keys were
        // held back, not that there were none to write.
        correlation.setHorizontalEPSGCode(32611);
        correlation.setInsertionPoint(c.insertion);
        correlation.setRotation(c.rotation);
        correlation.setResolution(c.resolution);
        std::string const path = dir.file("nan.tif");
        EXPECT_FALSE(VellTest::writtenTiff(path, 4, 4, correlation)) << c.what;
        VellTest::GeoTags const got = VellTest::geoTagsOf(path);
        EXPECT_TRUE(got.tiePoints.empty() && got.pixelScale.empty() && got.transformation.empty()) << c.what;
        EXPECT_EQ(got.modelType, -1) << c.what;
        // geoTagsOf answers empty tags for a file it cannot open as well. This read shows that the
        // TIFF itself was completed and opens, just without a georeference.
        EXPECT_FALSE(VellTest::readCorrelation(path)->isValid()) << c.what;
    }
}

// The directory and the last joined name are static members, shared by all objects of the class. A
// slash is put between directory and name only if the directory does not already end in a slash or
// backslash.
TEST_F(GeoTiff, TheCsvHookJoinsTheDirectoryInForce)
{
    struct Case {
        char const* directory;
        char const* base;
        char const* joined;
    };
    Case const cases[] = {{"/data/epsg", "pcs.csv", "/data/epsg/pcs.csv"},
                          {"/data/epsg/", "pcs.csv", "/data/epsg/pcs.csv"},
                          {"/data/epsg", "gcs.csv", "/data/epsg/gcs.csv"},
                          {"C:\\epsg\\", "gcs.csv", "C:\\epsg\\gcs.csv"}};
    for (Case const& c : cases) {
        // Built for its effect on the shared directory; without a TIFF it has nothing to read and
        // reports no GeoTIFF.
        GeoTIFFUtils utils(nullptr, Vell::AsciiStringBuffer(c.directory), false);
        EXPECT_STREQ(GeoTIFFUtils::csvFileOverride(c.base), c.joined);
        EXPECT_EQ(VellTest::text(GeoTIFFUtils::msbCsvFilename), c.joined);
        EXPECT_FALSE(utils.isGeoTIFF());
    }
    // Each object sets the directory in force; the plain constructor clears it.
    GeoTIFFUtils utils(nullptr, false);
    // The last round of the loop had set a directory, so an empty path here can only come from the
    // constructor without one.
    EXPECT_EQ(GeoTIFFUtils::msbCsvPath.numDataBytes(), 0);
}

// Runs the same TIFF through two codecs, in this order: first the TIFF codec with a directory,
// then one of another class that has none. The second round thus also shows that the first one's
// directory does not linger.
TEST_F(GeoTiff, TheCodecsEpsgDirectoryReachesItsGeoTiffProperty)
{
    std::string const path = dir.file("utm.tif");
    VellTest::gdalGeoTiff(path, 20, 10, 32611, kGdalCases[0].gt);
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);

    TiffFormatCodec codec(2);
    // The directory does not exist, which must not harm the reading: the code is in the file's own
    // keys.
    codec.setPathToCsvFiles(Vell::AsciiStringBuffer("/no/such/epsg"));
    VellTest::FakeCodec other;
    // The casts give both list elements one pointer type, without which the loop's list could not
    // be deduced.
    for (Vell::ImageFormatCodec const* c : {static_cast<Vell::ImageFormatCodec const*>(&codec),
                                             static_cast<Vell::ImageFormatCodec const*>(&other)}) {
        // The caller owns the returned object. The last argument chooses between reading the
        // TIFF's georeference and starting one for writing, and both ways are tried with each
        // codec before the shared path is checked.
        std::unique_ptr<GeoTiffCorrelation> property(TiffLocal::createGeoTiffProperty(tif, *c, false));
        ASSERT_NE(property, nullptr);
        EXPECT_TRUE(property->isValid());
        int code = 0;
        property->getHorizontalEPSGCode(code);
        EXPECT_EQ(code, 32611);
        std::unique_ptr<GeoTiffCorrelation> writing(TiffLocal::createGeoTiffProperty(tif, *c, true));
        EXPECT_TRUE(writing->isValid());
        // The directory in force is the one of the last object built.
        EXPECT_EQ(VellTest::text(GeoTIFFUtils::msbCsvPath), c == &codec ? "/no/such/epsg" : "");
    }
    codec.setPathToCsvFiles(Vell::StringBuffer());
    XTIFFClose(tif);
}

} // namespace
