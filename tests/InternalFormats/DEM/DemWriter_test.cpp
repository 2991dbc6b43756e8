// The DEM writer: float images written as USGS DEM files, read back by GDAL's USGSDEM driver and by
// our reader; the header from the georeference; refusals, failures and the target file's life.
#include "InternalFormats/DEM/DEMBuilder.h"
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/DEM/DemCorrelation.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/DEM/DemProperties.h"
#include "InternalFormats/DEM/DemWriteFile.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"
#include "tests/InternalFormats/DEM/DemReaderSupport.h"

#include "CountingRows.h"
#include "FileSizeLimit.h"
#include "GdalDem.h"
#include "ImageRows.h"
#include "TestSupport.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using E = Vell::FormatCodecException;
using Units = Vell::FormatCodecCorrelation::Units;

using DemTest::kGdalNoData;
using DemTest::kVoid;

// The file's bytes as text; empty when it cannot be read.
std::string fileText(std::string const& path)
{
    // A missing file and an empty one both give an empty string, so a test that has to tell them
    // apart also asks exists().
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(std::string const& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// An image of float elevations, the first row the northernmost.
struct Elevations {
    int width = 0;
    int height = 0;
    std::vector<float> values;

    // Rows follow each other without padding, so pixel (column, row) is at row * width + column.
    // Neither index is checked.
    float at(int column, int row) const { return values[static_cast<std::size_t>(row * width + column)]; }
    VellTest::Bytes bytes() const
    {
        // The floats are copied as they lie in memory, 4 bytes a pixel with no padding between
        // rows, which is the layout the 32-bit float data model of these tests declares.
        VellTest::Bytes out(values.size() * sizeof(float));
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    }
};

// 100 to 2000 with fractions that round away from ties; one pixel in 13 is `none`.
Elevations terrain(int width, int height, float none = kVoid)
{
    Elevations image;
    image.width = width;
    image.height = height;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            // 5 and 13 share no factor, so voids in a row are 13 columns apart, and 7 shifts them
            // from row to row. Pixel (0, 0) is void in any image, which puts a void at the far end
            // of the first profile.
            bool const isVoid = (column * 5 + row * 7) % 13 == 0;
            // 0.3 has to round down, 0.7 up, and 0.0 stays. No value ends in .5, so the tests do
            // not depend on how a tie is rounded.
            float const fraction = (column + row) % 3 == 0 ? 0.3f : (column + row) % 3 == 1 ? 0.7f : 0.0f;
            // Column 1 of row 0 gives 100 + 53 + 0.7 = 153.7, which is written as 154. The
            // remainder is at most 1900, so the largest value possible is 2000.7.
            image.values.push_back(isVoid ? none : 100.0f + static_cast<float>((column * 53 + row * 29) % 1901) + fraction);
        }
    return image;
}

// A georeference in EPSG `epsg` whose outer south-west corner is (west, south).
DemCorrelation placement(int epsg, double west, double south, double resolution, Units units)
{
    // Vertical units and a vertical EPSG code are left unset; a test that needs them adds them to
    // the result.
    DemCorrelation correlation;
    correlation.setInsertionPoint(Vell::Point3d(west, south, 0.0));
    correlation.setResolution(Vell::Vector2d(resolution, resolution));
    correlation.setResolutionUnits(units);
    correlation.setHorizontalEPSGCode(epsg);
    // The description ends up as the file name field of the DEM header, and a correlation without
    // one cannot be built into a DEM, as the refusal test shows.
    correlation.setGeoDescription(Vell::AsciiStringBuffer("written by the DEM writer test"));
    return correlation;
}

// An image's rows handed straight to a write file, `rowBytes` (4 x width unless given) each.
class FloatRows : public VellTest::CountingRows {
public:
    // The row source keeps its own copy of the image, so a temporary such as terrain(5, 3) may be
    // passed. A `rowBytes` other than 4 x width makes rows that disagree with their own width, for
    // the tests of refusals.
    explicit FloatRows(Elevations const& image, int rowBytes = -1)
        : CountingRows(image.width, image.height, rowBytes < 0 ? image.width * 4 : rowBytes,
                       [image](int row, unsigned char* bytes, int count) {
                           // Copies no more than the caller's buffer takes and no more than one
                           // image row holds.
                           std::size_t const used = std::min<std::size_t>(static_cast<std::size_t>(count), image.width * 4u);
                           // An image without rows has nothing to copy, and the remainder by its
                           // height would divide by zero. The remainder keeps a row number past
                           // the end inside the values.
                           if (image.height > 0)
                               std::memcpy(bytes, &image.values[static_cast<std::size_t>(row % image.height * image.width)], used);
                       })
    {
    }
};

class DemWriterTest : public VellTest::SessionTest {
protected:
    // Writes the image through a write descriptor with the given properties.
    bool write(std::string const& path, Elevations const& image, std::vector<Vell::FormatCodecPropertyInterface const*> const& properties)
    {
        Vell::DataModel const model(Vell::DataModelAttributes::kDataTypeFloat, Vell::DataModelAttributes::kBits32, 32);
        Vell::Size const size(image.width, image.height);
        // The file has to be named before a frame can be made for it, and the frame has to exist
        // before it can take properties. The checks are EXPECT and not ASSERT because a fatal
        // check cannot be used in a function that returns a value.
        Vell::FileWriteDescriptor descriptor(&codec);
        EXPECT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(path)));
        EXPECT_TRUE(descriptor.createImageFrame(model, size));
        for (auto const* property : properties)
            EXPECT_TRUE(descriptor.setProperty(property));
        EXPECT_TRUE(descriptor.requiredPropertiesSet());
        return descriptor.writeImageFrame(new VellTest::ImageRows(model, size, image.bytes()));
    }

    // A write file named `path` and its frame, declared as a float image of that size.
    std::unique_ptr<DemWriteFileFrame> describedFrame(DemWriteFile& file, std::string const& path, int width, int height)
    {
        // This goes past the write descriptor to the write file itself, so a test can hand over
        // its own row source and look at the frame and its builder afterwards. The file has to be
        // named first, or no frame is given.
        EXPECT_TRUE(file.setFileName(VellTest::pathSpec(path)));
        std::unique_ptr<DemWriteFileFrame> frame(dynamic_cast<DemWriteFileFrame*>(file.newWriteImageFileFrameInterface()));
        EXPECT_NE(frame, nullptr);
        frame->setDataModel(Vell::DataModelAttributes::kPlainDataModel);
        // The height comes first here, the other way round from this helper's own parameters.
        frame->setDimensions(height, width);
        frame->setBitsPerPixel(32);
        frame->setBitsUsedPerPixel(32);
        return frame;
    }

    // The same, placed by a UTM zone 11 correlation in metres.
    std::unique_ptr<DemWriteFileFrame> placedFrame(DemWriteFile& file, std::string const& path, int width, int height)
    {
        std::unique_ptr<DemWriteFileFrame> frame = describedFrame(file, path, width, height);
        // The corner is the outer one, so with pixels of 30 metres the first profile stands half a
        // pixel in, at 499985 + 15 = 500000.
        DemCorrelation const correlation = placement(26711, 499985, 4100325, 30, Units::kMeters);
        EXPECT_TRUE(frame->setProperty(&correlation));
        return frame;
    }

    // The frame-0 rows our reader delivers, turned back into a north-up image.
    Elevations readBack(std::string const& path, std::unique_ptr<Vell::FormatCodecGeoCorrelation>* georeference = nullptr)
    {
        // Opens the file through the read descriptor, so what comes back has passed through the
        // codec's own reader and not just through DEMDataSet.
        Vell::FileReadDescriptor file(VellTest::pathSpec(path), static_cast<Vell::ImageFormatCodec const*>(&codec));
        EXPECT_TRUE(file.setFrame(0));
        // One row for each profile, from west to east, its elevations running from south to north.
        auto const profiles = VellTest::descriptorRows<float>(file);
        Elevations image;
        image.width = static_cast<int>(profiles.size());
        // The height is taken from the first profile, so the others have to be as long.
        image.height = profiles.empty() ? 0 : static_cast<int>(profiles[0].size());
        image.values.resize(static_cast<std::size_t>(image.width * image.height));
        // Turns profiles into image rows and flips them: with a height of 2, element 0 of profile
        // p goes to row 1, the bottom, and element 1 to row 0.
        for (int p = 0; p < image.width; ++p)
            for (int i = 0; i < image.height; ++i)
                image.values[static_cast<std::size_t>((image.height - 1 - i) * image.width + p)] = profiles[p][i];
        if (georeference != nullptr) {
            std::unique_ptr<Vell::FormatCodecPropertyInterface> property(file.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
            georeference->reset(dynamic_cast<Vell::FormatCodecGeoCorrelation*>(property.get()));
            // Both pointers now name the same object. Where the cast worked, the caller's pointer
            // owns it and `property` has to let go, or it would be deleted twice; where it failed,
            // `property` still deletes it.
            if (*georeference != nullptr)
                property.release();
        }
        return image;
    }

    // A write file keeps the address of its codec, as formatCodec() shows, so the codec has to
    // outlive it. As a member of the fixture it outlives the local objects of a test.
    DemFormatCodec codec;
};

// What GDAL's own driver makes of a file: driver, size, placement, units, values and system.
struct GdalView {
    std::string driver;
    std::string units;
    // Stays 0 for a system that is not UTM, which the geographic cases rely on.
    int utmZone = 0;
    std::string datum;
    double noData = 0;
    VellTest::GdalRaster raster;
};

bool gdalView(std::string const& path, GdalView& view)
{
    // Registering the drivers again is harmless, so this function needs no set-up by its callers.
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return false;
    // The strings GDAL returns here belong to the driver or the dataset, so they are copied into
    // the view before the dataset is closed.
    view.driver = GDALGetDriverShortName(GDALGetDatasetDriver(dataset));
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    view.units = GDALGetRasterUnitType(band);
    view.noData = GDALGetRasterNoDataValue(band, nullptr);
    // The projection text is owned by the dataset, so the spatial reference has to be made from it
    // before GDALClose.
    OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(dataset));
    int north = 0;
    view.utmZone = OSRGetUTMZone(srs, &north);
    // The name points into the spatial reference and is null where there is no such node. It is
    // copied before the reference is destroyed.
    char const* datum = OSRGetAttrValue(srs, "DATUM", 0);
    view.datum = datum != nullptr ? datum : "";
    OSRDestroySpatialReference(srs);
    GDALClose(dataset);
    // The dataset is closed by now; pixels and geotransform are read by a separate pass over the
    // path, whose result becomes this function's.
    return VellTest::readGdalDem(path, view.raster);
}

// Values GDAL reads are ours rounded to whole units, its nodata where ours are void.
void expectGdalValues(VellTest::GdalRaster const& gdal, Elevations const& image, float none)
{
    // A fatal check in a helper ends the helper alone, so the test that called it goes on after a
    // size mismatch. It does keep the loops from reading outside either image.
    ASSERT_EQ(gdal.width, image.width);
    ASSERT_EQ(gdal.height, image.height);
    int mismatches = 0;
    for (int row = 0; row < image.height; ++row)
        for (int column = 0; column < image.width; ++column) {
            float const ours = image.at(column, row);
            // `none` is compared exactly, which works because terrain() stores that very value.
            // Other values go to the nearest whole number, 153.7 to 154.
            float const expected = ours == none ? static_cast<float>(kGdalNoData) : std::nearbyint(ours);
            // The count goes up only for a pixel that differs, since the second half is not
            // evaluated otherwise. The first five are described, and the total is checked at the
            // end.
            if (gdal.at(column, row) != expected && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << column << "," << row << ": " << gdal.at(column, row) << " != " << expected;
        }
    EXPECT_EQ(mismatches, 0);
}

// UTM in metres and in feet, and geographic at 3 arc-seconds given in degrees or in arc-seconds:
// GDAL reads the size, placement, units, system and values; our reader the same rows and
// placement.
struct PlacedCase {
    char const* what;
    int epsg;
    int width;
    int height;
    // West and south are the outer corner of the south-west pixel, given in `units`; the elevation
    // point lies half a pixel further in.
    double west;
    double south;
    double resolution;
    Units units;
    Units verticalUnits;
    // The unit GDAL reports for the band, so it follows `verticalUnits` and not the ground units.
    char const* gdalUnits;
    int utmZone;
    double gdalScale;   // GDAL's units per correlation unit
    // The value that marks a void in the image. It is also given to the writer as its void value,
    // so the two cannot drift apart.
    float none;
};

class DemPlacedWriteTest : public DemWriterTest, public ::testing::WithParamInterface<PlacedCase> {};

TEST_P(DemPlacedWriteTest, GdalAndOurReaderReadWhatWasWritten)
{
    PlacedCase const& c = GetParam();
    std::string const path = dir.file("placed.dem");
    Elevations const image = terrain(c.width, c.height, c.none);
    DemCorrelation correlation = placement(c.epsg, c.west, c.south, c.resolution, c.units);
    correlation.setVerticalUnits(c.verticalUnits);
    // The writer has to be told which value means void: a custom one such as -32767 would
    // otherwise be an elevation like any other.
    DemVoidData voidData;
    voidData.setValue(c.none);
    ASSERT_TRUE(write(path, image, {&correlation, &voidData}));

    GdalView gdal;
    ASSERT_TRUE(gdalView(path, gdal));
    EXPECT_EQ(gdal.driver, "USGSDEM");
    EXPECT_EQ(gdal.units, c.gdalUnits);
    EXPECT_EQ(gdal.utmZone, c.utmZone);
    // Both systems used in the cases, EPSG 26711 and 4267, are on NAD 27. Looking for the year
    // alone leaves GDAL free in how it spells the name.
    EXPECT_NE(gdal.datum.find("1927"), std::string::npos) << gdal.datum;
    EXPECT_EQ(gdal.noData, kGdalNoData);
    double const* g = gdal.raster.geoTransform;
    // A millionth of a pixel, in GDAL's units.
    double const tolerance = 1e-6 * c.resolution * c.gdalScale;
    EXPECT_NEAR(g[0], c.west * c.gdalScale, tolerance);
    // GDAL's origin is the north-west corner, so the image height is added to the south edge:
    // 4100325 + 23 * 30 = 4101015. The pixel height g[5] is negative because its rows run
    // southwards.
    EXPECT_NEAR(g[3], (c.south + c.height * c.resolution) * c.gdalScale, tolerance);
    EXPECT_NEAR(g[1], c.resolution * c.gdalScale, tolerance);
    EXPECT_NEAR(g[5], -c.resolution * c.gdalScale, tolerance);
    expectGdalValues(gdal.raster, image, c.none);

    std::unique_ptr<Vell::FormatCodecGeoCorrelation> ours;
    Elevations const back = readBack(path, &ours);
    ASSERT_EQ(back.width, image.width);
    ASSERT_EQ(back.height, image.height);
    // Whatever value marked a void in the image, our reader gives back kVoid for it.
    for (std::size_t i = 0; i < image.values.size(); ++i)
        ASSERT_EQ(back.values[i], image.values[i] == c.none ? kVoid : std::nearbyint(image.values[i])) << i;
    ASSERT_NE(ours, nullptr);
    // Our reader gives geographic placement in arc-seconds, so a case in degrees is scaled: 1 /
    // 1200 degree becomes 3 seconds. The other units come back unscaled.
    double const toSeconds = c.units == Vell::FormatCodecCorrelation::kDegrees ? 3600.0 : 1.0;
    Vell::Point3d corner;
    ours->getInsertionPoint(corner);
    Vell::Vector2d resolution;
    ours->getResolution(resolution);
    EXPECT_NEAR(corner.x, c.west * toSeconds, 1e-6);
    EXPECT_NEAR(corner.y, c.south * toSeconds, 1e-6);
    EXPECT_NEAR(resolution.x, c.resolution * toSeconds, 1e-9);
    int epsg = 0;
    ours->getHorizontalEPSGCode(epsg);
    EXPECT_EQ(epsg, c.epsg);

    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    DEMHeader const* header = dataSet.header();
    EXPECT_STREQ(header->fileName(), "written by the DEM writer test");
    // The header's codes are 1 for feet, 2 for metres and 3 for arc-seconds. Among the cases not
    // in metres, the one with a UTM zone is the one in feet; degrees are written as arc-seconds.
    EXPECT_EQ(header->groundUnits(), c.units == Vell::FormatCodecCorrelation::kMeters ? 2
                                     : c.utmZone != 0                                ? 1
                                                                                     : 3);
    EXPECT_NEAR(header->xResolution(), c.resolution * toSeconds, 1e-9);
    // Elevations are stored in whole units, which is why fractions of the image are expected back
    // rounded.
    EXPECT_EQ(header->zResolution(), 1.0f);
    EXPECT_EQ(header->horizontalDatum(), 1);
    long long const voids = std::count(image.values.begin(), image.values.end(), c.none);
    long long const total = static_cast<long long>(image.values.size());
    // Rounds the percentage to the nearest whole number in integers. The 9 x 7 image has 5 voids
    // in 63 pixels, 7.94 percent: (5 * 200 + 63) / 126 = 8, where a plain division would give 7.
    EXPECT_EQ(header->percentVoid(), (voids * 200 + total) / (2 * total));
}

// Pixel centres on multiples of the resolution, as in published DEMs.
PlacedCase const kPlacedCases[] = {
    {"UTM11_NAD27_metres", 26711, 37, 23, 499985, 4100325, 30, Units::kMeters, Units::kMeters, "m", 11, 1, kVoid},
    {"UTM11_NAD27_metres_custom_void", 26711, 9, 7, 499985, 4100325, 30, Units::kMeters, Units::kMeters, "m", 11, 1, -32767},
    {"UTM11_NAD27_feet", 26711, 12, 10, 499995, 4100295, 10, Units::kFeet, Units::kUSSurveyFeet, "ft", 11, 1, kVoid},
    {"geographic_degrees", 4267, 17, 31, -117 - 1 / 2400.0, 34 - 31 / 1200.0 + 1 / 2400.0, 1 / 1200.0, Units::kDegrees,
     Units::kMeters, "m", 0, 1, kVoid},
    {"geographic_arcseconds", 4267, 11, 13, -421201.5, 122398.5, 3, Units::kArcSeconds, Units::kMeters, "m", 0,
     1 / 3600.0, kVoid},
};

// GoogleTest takes only letters, digits and underscores in these names and needs them to differ,
// so `what` has to keep to that.
INSTANTIATE_TEST_SUITE_P(Placements, DemPlacedWriteTest, ::testing::ValuesIn(kPlacedCases),
                         [](::testing::TestParamInfo<PlacedCase> const& info) { return std::string(info.param.what); });

// A DEM GDAL made, read by us and written again with the properties read, reads the same in GDAL.
TEST_F(DemWriterTest, GdalDemReadAndWrittenAgainReadsEqualInGdal)
{
    struct {
        int epsg;
        int width;
        int height;
        // In GDAL's order: west edge, pixel width, 0, north edge, 0, negative pixel height.
        double geoTransform[6];
    } const cases[] = {
        {26711, 23, 41, {499985.0, 30.0, 0.0, 4101015.0, 0.0, -30.0}},
        {4267, 17, 121, {-117.0 - 1 / 2400.0, 1 / 1200.0, 0.0, 34.0 + 1 / 2400.0, 0.0, -1 / 1200.0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.epsg);
        std::string const original = dir.file("gdal.dem");
        std::string const copy = dir.file("copy.dem");
        // The values are whole numbers from -40 to 2059, so rounding on the way through our writer
        // changes nothing and the rasters can be compared for equality. The range takes in
        // elevations below zero.
        auto const source = VellTest::gdalRaster(c.width, c.height, c.geoTransform, [](int column, int row) {
            return (column * 5 + row * 7) % 13 == 0 ? kGdalNoData : (column * 53 + row * 29) % 2100 - 40;
        });
        ASSERT_TRUE(VellTest::writeGdalDem(original, source, c.epsg, true));

        // This descriptor stays open because the writer below takes its properties from it; the
        // pixels come from readBack(), which opens the file a second time and turns the profiles
        // into north-up rows.
        Vell::FileReadDescriptor read(VellTest::pathSpec(original), static_cast<Vell::ImageFormatCodec const*>(&codec));
        ASSERT_TRUE(read.setFrame(0));
        Elevations const image = readBack(original);
        Vell::DataModel const model(Vell::DataModelAttributes::kDataTypeFloat, Vell::DataModelAttributes::kBits32, 32);
        Vell::Size const size(image.width, image.height);
        {
            // The scope ends the write descriptor before GDAL opens the copy.
            Vell::FileWriteDescriptor write(&codec);
            ASSERT_TRUE(write.setFileSpecifier(VellTest::pathSpec(copy)));
            ASSERT_TRUE(write.createImageFrame(model, size));
            // Hands over what was read in one call, so placement, units and system of the copy
            // come from the file and not from this test.
            ASSERT_TRUE(write.setProperties(&read));
            ASSERT_TRUE(write.requiredPropertiesSet());
            ASSERT_TRUE(write.writeImageFrame(new VellTest::ImageRows(model, size, image.bytes())));
        }
        GdalView before, after;
        ASSERT_TRUE(gdalView(original, before));
        ASSERT_TRUE(gdalView(copy, after));
        EXPECT_EQ(after.units, before.units);
        EXPECT_EQ(after.utmZone, before.utmZone);
        EXPECT_EQ(after.datum, before.datum);
        ASSERT_EQ(after.raster.width, before.raster.width);
        ASSERT_EQ(after.raster.height, before.raster.height);
        // The tolerance is relative, about 4 millimetres at 4101015 metres. The constant added to
        // it leaves some room for the terms that are zero, where a relative tolerance would be
        // zero too.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(after.raster.geoTransform[i], before.raster.geoTransform[i], 1e-9 * std::fabs(before.raster.geoTransform[i]) + 1e-12) << i;
        EXPECT_EQ(after.raster.values, before.raster.values);
    }
}

// A DEM in feet, read by us (US survey feet) and written again, is still in feet.
TEST_F(DemWriterTest, FeetSurviveAReadAndAWrite)
{
    std::string const first = dir.file("feet.dem");
    std::string const second = dir.file("feet-again.dem");
    Elevations const image = terrain(5, 4);
    // Feet on the ground and feet for the elevations are set separately, since the header has a
    // code for each.
    DemCorrelation correlation = placement(26711, 499995, 4100295, 10, Units::kFeet);
    correlation.setVerticalUnits(Units::kFeet);
    ASSERT_TRUE(write(first, image, {&correlation}));

    Vell::FileReadDescriptor read(VellTest::pathSpec(first), static_cast<Vell::ImageFormatCodec const*>(&codec));
    ASSERT_TRUE(read.setFrame(0));
    Vell::DataModel const model(Vell::DataModelAttributes::kDataTypeFloat, Vell::DataModelAttributes::kBits32, 32);
    Vell::Size const size(image.width, image.height);
    {
        Vell::FileWriteDescriptor write(&codec);
        ASSERT_TRUE(write.setFileSpecifier(VellTest::pathSpec(second)));
        ASSERT_TRUE(write.createImageFrame(model, size));
        ASSERT_TRUE(write.setProperties(&read));
        // The pixels are those read from the first file, already rounded and with its voids as
        // kVoid, so the second file has to hold equal values.
        ASSERT_TRUE(write.writeImageFrame(new VellTest::ImageRows(model, size, readBack(first).bytes())));
    }
    for (std::string const& path : {first, second}) {
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid()) << path;
        // 1 is feet in both fields. The second file is written from the units our reader reports,
        // and they have to lead back to the same code.
        EXPECT_EQ(dataSet.header()->groundUnits(), 1) << path;
        EXPECT_EQ(dataSet.header()->elevUnits(), 1) << path;
    }
    EXPECT_EQ(readBack(second).values, readBack(first).values);
}

// A small image placed by its outer south-west corner: the header's corners are those of the
// elevation points, profiles go from the bottom row up with their first points at the centres of
// the bottom row.
TEST_F(DemWriterTest, TwoRowsThreeColumnsGiveTheirCornersAndFirstPoints)
{
    DemWriteFile file(codec);
    std::string const path = dir.file("small.dem");
    std::unique_ptr<DemWriteFileFrame> frame = describedFrame(file, path, 3, 2);
    // With pixels of 10 metres the image covers 1000 to 1030 and 2000 to 2020.
    DemCorrelation const correlation = placement(26711, 1000, 2000, 10, Units::kMeters);
    ASSERT_TRUE(frame->setProperty(&correlation));
    Elevations image;
    image.width = 3;
    image.height = 2;
    // The top row is 1, 2, 3 and the bottom row 4, 5, 6, so the profiles from south to north are 4
    // 1, 5 2 and 6 3.
    image.values = {1, 2, 3, 4, 5, 6};
    FloatRows rows(image);
    ASSERT_TRUE(file.writeImageFileFrame(frame.get(), &rows));
    // The rows are begun and ended once, each of the two is fetched once, and the iterator is
    // stepped between them but not after the last one.
    EXPECT_EQ(rows.begun, 1);
    EXPECT_EQ(rows.gets, 2);
    EXPECT_EQ(rows.increments, 1);
    EXPECT_EQ(rows.done, 1);

    // The frame keeps its builder after the write, so the header can be checked as it was built,
    // apart from what a reader makes of the file.
    DEMBuilder const* built = frame->builder();
    ASSERT_NE(built, nullptr);
    ASSERT_TRUE(built->isValid());
    DEMHeader const* header = built->header();
    // From the south-west clockwise: half a pixel in from the outer edges, so 1000 + 5 and 1030 -
    // 5 in x, 2000 + 5 and 2020 - 5 in y.
    DEMXYCoord const corners[] = {{1005, 2005}, {1005, 2015}, {1025, 2015}, {1025, 2005}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(header->cornerPoint(i).x, corners[i].x) << i;
        EXPECT_EQ(header->cornerPoint(i).y, corners[i].y) << i;
    }
    // 1 is UTM; together with zone 11 it comes from EPSG code 26711 alone, as the test sets
    // neither.
    EXPECT_EQ(header->refSystem(), 1);
    EXPECT_EQ(header->zone(), 11);
    EXPECT_EQ(header->minElevation(), 1);
    EXPECT_EQ(header->maxElevation(), 6);

    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    ASSERT_EQ(dataSet.numProfiles(), 3);
    for (int p = 0; p < 3; ++p) {
        DEMProfile const* profile = dataSet.getProfile(p);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->firstX(), 1005 + 10 * p);
        EXPECT_EQ(profile->firstY(), 2005);
        // The column number in a profile's record counts from 1, while getProfile() counts from 0.
        EXPECT_EQ(profile->column(), p + 1);
        EXPECT_EQ(profile->getElev(0), image.at(p, 1)) << "the bottom row first";
        EXPECT_EQ(profile->getElev(1), image.at(p, 0));
    }
}

// The frame's header fields from the correlation: units, datums and the vertical datum.
TEST_F(DemWriterTest, HeaderFieldsFromTheCorrelation)
{
    struct Case {
        char const* what;
        int epsg;
        int verticalEpsg;
        Units units;
        Units verticalUnits;
        // Codes as the header stores them: 0 radians, 1 feet, 2 metres, 3 arc-seconds.
        int groundUnits;
        // 1 is feet, of either kind, and 2 is metres. A correlation without vertical units is
        // expected as metres.
        int elevationUnits;
        // 0 is geographic, 1 UTM and 2 State Plane. The zone belongs to the system: 401 is a State
        // Plane zone, and a geographic system has zone 0.
        int system;
        int zone;
        int datum;          // 0: none
        int verticalDatum;  // 0: none
    };
    Case const cases[] = {
        {"NAD 83 UTM 15, NAVD 88 in feet", 26915, 5103, Units::kMeters, Units::kFeet, 2, 1, 1, 15, 4, 3},
        {"WGS 84 geographic in radians, NGVD 29", 4326, 5102, Units::kRadians, Units::kNoUnits, 0, 2, 0, 0, 3, 2},
        {"WGS 72 UTM 10, mean sea level", 32210, 5100, Units::kArcSeconds, Units::kMeters, 3, 2, 1, 10, 2, 1},
        {"NAD 27 State Plane, EGM96", 26741, 5773, Units::kFeet, Units::kUSSurveyFeet, 1, 1, 2, 401, 1, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        DemWriteFile file(codec);
        std::unique_ptr<DemWriteFileFrame> frame = describedFrame(file, dir.file("fields.dem"), 2, 2);
        // The position and the resolution do not have to make sense in the units of a case, since
        // only the codes of the header are checked.
        DemCorrelation correlation = placement(c.epsg, 10, 20, 1, c.units);
        correlation.setVerticalEPSGCode(c.verticalEpsg);
        correlation.setVerticalUnits(c.verticalUnits);
        ASSERT_TRUE(frame->setProperty(&correlation));
        Elevations image;
        image.width = image.height = 2;
        image.values = {1, 2, 3, 4};
        FloatRows rows(image);
        ASSERT_TRUE(file.writeImageFileFrame(frame.get(), &rows));
        // Read from the builder and not from the file, so a failure here points at the translation
        // of the correlation and not at writing or parsing.
        DEMHeader const* header = frame->builder()->header();
        EXPECT_EQ(header->groundUnits(), c.groundUnits);
        EXPECT_EQ(header->elevUnits(), c.elevationUnits);
        EXPECT_EQ(header->refSystem(), c.system);
        EXPECT_EQ(header->zone(), c.zone);
        // The header tells a missing datum apart from a stored one, so it is asked first; the
        // table writes a missing one as 0, as for EGM96, which is expected to give no vertical
        // datum.
        EXPECT_EQ(header->hasHorizontalDatum() ? header->horizontalDatum() : 0, c.datum);
        EXPECT_EQ(header->hasVerticalDatum() ? header->verticalDatum() : 0, c.verticalDatum);
    }
}

// Elevations that are no numbers are written as void.
TEST_F(DemWriterTest, NonFiniteElevationsAreWrittenAsVoid)
{
    std::string const path = dir.file("nonfinite.dem");
    Elevations image;
    image.width = 3;
    image.height = 2;
    // NaN and infinity in the top row and minus infinity in the bottom row, with no void value
    // given to the writer: they have to become void by themselves.
    image.values = {NAN, 5, INFINITY, -INFINITY, 7, 8};
    DemCorrelation const correlation = placement(26711, 499985, 4100325, 30, Units::kMeters);
    ASSERT_TRUE(write(path, image, {&correlation}));
    Elevations const back = readBack(path);
    EXPECT_EQ(back.values, std::vector<float>({kVoid, 5, kVoid, kVoid, 7, 8}));
    DEMDataSet dataSet(path.c_str(), false);
    // Three of the six pixels count as void, though none of them held the void value in the image.
    EXPECT_EQ(dataSet.header()->percentVoid(), 50);
}

// What the frame offers, takes and refuses.
TEST_F(DemWriterTest, FramePropertiesAcceptedAndRefused)
{
    DemWriteFile file(codec);
    std::unique_ptr<DemWriteFileFrame> frame = describedFrame(file, dir.file("properties.dem"), 2, 2);
    // Size, depth and data model are already declared, so what is missing is the georeference.
    EXPECT_FALSE(frame->requiredPropertiesSet());
    EXPECT_EQ(frame->getDemProperty(DemProperty::kDemGeoreference), nullptr);

    // Offered: the writer's defaults and the side files of the file being written.
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> offered(frame->newPropertySetIterator());
    ASSERT_NE(offered, nullptr);
    int sideFiles = 0;
    // The properties opened here still belong to the iterator and are not deleted, unlike those
    // from getProperty() below, which the caller owns.
    for (offered->start(); !offered->endOfList(); offered->step())
        sideFiles += dynamic_cast<Vell::FormatCodecExternalCorrelation*>(offered->openProperty()) != nullptr;
    EXPECT_EQ(sideFiles, 2);
    EXPECT_EQ(offered->numProperties(), 16);
    // The frame offers an empty DEM georeference of its own kind for the caller to fill in,
    // although getDemProperty() has none to show: offering a property does not set it.
    std::unique_ptr<Vell::FormatCodecPropertyInterface> georeference(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    EXPECT_NE(dynamic_cast<DemCorrelation*>(georeference.get()), nullptr);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> none(frame->getProperty(Vell::FormatCodecPropertyInterface::kDensity));
    EXPECT_EQ(none, nullptr);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> byName(frame->getProperty(georeference->getName()));
    ASSERT_NE(byName, nullptr) << "names are all empty: the first property answers";

    // Makes a correlation that differs from the next one in its units only, so a refusal in the
    // table can come from nothing else.
    auto geo = [](Units units, Units vertical) {
        DemCorrelation correlation = placement(26711, 0, 0, 1, units);
        correlation.setVerticalUnits(vertical);
        return correlation;
    };
    Vell::FormatCodecCorrelation plain;
    Vell::FormatCodecBooleanProperty flag(true);
    Vell::FormatCodecVoidDataProperty plainVoid;
    DemVoidData voidData;
    // The table holds raw pointers made by new or clone(), which the loop below deletes; null
    // stands for a caller that passes nothing.
    struct {
        char const* what;
        Vell::FormatCodecPropertyInterface const* property;
        bool taken;
    } const cases[] = {
        {"metres", new DemCorrelation(geo(Units::kMeters, Units::kMeters)), true},
        {"US survey feet", new DemCorrelation(geo(Units::kUSSurveyFeet, Units::kUSSurveyFeet)), true},
        {"degrees without vertical units", new DemCorrelation(geo(Units::kDegrees, Units::kNoUnits)), true},
        {"no ground units", new DemCorrelation(geo(Units::kNoUnits, Units::kMeters)), false},
        {"inches", new DemCorrelation(geo(Units::kInches, Units::kMeters)), false},
        {"vertical radians", new DemCorrelation(geo(Units::kMeters, Units::kRadians)), false},
        {"a plain correlation", plain.clone(), true},
        {"the void value", voidData.clone(), true},
        {"a flag of no codec", flag.clone(), false},
        {"a void value of no codec", plainVoid.clone(), false},
        {"null", nullptr, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(frame->setProperty(c.property), c.taken) << c.what;
        // Deleted as soon as it has been offered, while the frame is asked for its correlation
        // after the loop. The frame therefore has to keep a copy of its own.
        delete c.property;
    }
    EXPECT_TRUE(frame->requiredPropertiesSet());
    // Three DEM correlations were taken, in metres, US survey feet and degrees. A later one does
    // not replace the first, so changing the georeference calls for resetProperties().
    auto* held = dynamic_cast<DemCorrelation*>(frame->getDemProperty(DemProperty::kDemGeoreference));
    ASSERT_NE(held, nullptr);
    Units units;
    held->getResolutionUnits(units);
    EXPECT_EQ(units, Units::kMeters) << "the first one set";
    EXPECT_NE(frame->getDemProperty(DemProperty::kDemVoidValue), nullptr);
    frame->resetProperties();
    EXPECT_FALSE(frame->requiredPropertiesSet());
}

// Each refusal with its text and type, in the order the writer checks; nothing is left behind.
TEST_F(DemWriterTest, RefusalsLeaveNoFile)
{
    std::string const path = dir.file("refused.dem");
    Elevations const image = terrain(4, 3);
    {
        DemWriteFile file(codec);
        EXPECT_EQ(file.newWriteImageFileFrameInterface(), nullptr) << "no file named yet";
        std::unique_ptr<DemWriteFileFrame> frame = describedFrame(file, path, 4, 3);
        EXPECT_FALSE(exists(path)) << "the name is taken only by a file written whole";
        EXPECT_EQ(file.numFilesInClosureSet(), 1);
        // The file is the closure set's single member and is given for an index past the end as
        // well.
        EXPECT_EQ(VellTest::text(file.getClosureSetMember(3).string()), path);
        EXPECT_EQ(file.formatCodec(), &codec);

        EXPECT_VELL_THROW(frame->setDataModel(Vell::DataModelAttributes::kRgbModel), E, "Unsupported data model type", 10);
        EXPECT_VELL_THROW(frame->setBitsPerPixel(16), E, "Invalid Bits Per Pixel", 7);
        EXPECT_VELL_THROW(frame->setBitsUsedPerPixel(8), E, "Invalid Bits Per Pixel", 7);
        EXPECT_VELL_THROW(frame->setNumPaletteEntries(256), E, "Unsupported palette", 10);
        unsigned char palette[3] = {};
        EXPECT_VELL_THROW(frame->setPaletteEntries(palette), E, "Unsupported palette", 10);
        // No entries and a null palette are what an image without a palette sets, so these two
        // calls have to pass.
        frame->setNumPaletteEntries(0);
        frame->setPaletteEntries(nullptr);

        FloatRows rows(image);
        EXPECT_VELL_THROW(file.writeImageFileFrame(nullptr, &rows), E, "NULL parameter", 0);
        EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), nullptr), E, "NULL parameter", 0);
        DemWriteFile other(codec);
        // A frame that no DEM write file made. It claims to have its required properties, so the
        // refusal can only be about its type.
        struct Foreign : Vell::WriteImageFileFrameInterface {
            void setDimensions(int, int) override {}
            void setDataModel(Vell::DataModelAttributes::DataModelType) override {}
            void setBitsPerPixel(int) override {}
            void setBitsUsedPerPixel(int) override {}
            void setNumPaletteEntries(int) override {}
            void setPaletteEntries(unsigned char*) override {}
            Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override { return nullptr; }
            Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier) override { return nullptr; }
            Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const&) override { return nullptr; }
            bool setProperty(Vell::FormatCodecPropertyInterface const*) override { return false; }
            void resetProperties() override {}
            bool requiredPropertiesSet() const override { return true; }
        } foreign;
        EXPECT_VELL_THROW(file.writeImageFileFrame(&foreign, &rows), E, "Invalid Frame Attributes", 0);
        // The width fits the frame but there are no rows, which is reported as invalid dimensions
        // and not as a mismatch with the frame.
        Elevations empty;
        empty.width = 4;
        FloatRows noRows(empty);
        EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &noRows), E, "Invalid RowIterator dimensions", 2);
        // Each source differs from the 4 x 3 frame in one respect: 5 columns, 4 rows, or rows of
        // 15 bytes where 4 floats need 16.
        FloatRows wider(terrain(5, 3));
        FloatRows taller(terrain(4, 4));
        FloatRows shortRows(image, 15);
        for (FloatRows* mismatched : {&wider, &taller, &shortRows}) {
            EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), mismatched), E, "RowIterator-Set Parameters mismatch", 3);
            // The sizes are compared before the rows are begun, so there is nothing to end.
            EXPECT_EQ(mismatched->begun, 0);
        }
        // Rows that shrink once begun are not over-read, and are ended.
        FloatRows shrinking(image);
        // The row size is 16 when first compared and 8 after the rows are begun, so the writer has
        // to look again before it fetches a row.
        shrinking.rowBytesOnceBegun = 8;
        EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &shrinking), E, "RowIterator-Set Parameters mismatch", 3);
        EXPECT_EQ(shrinking.done, 1);
        EXPECT_EQ(shrinking.gets, 0);

        // Without the DEM correlation, or with one the header cannot take, the DEM cannot be built.
        DemCorrelation noDescription = placement(26711, 0, 0, 30, Units::kMeters);
        // The placement is complete apart from its description, so that alone makes the build
        // fail.
        noDescription.setGeoDescription(Vell::StringBuffer());
        DemCorrelation noEpsg = placement(0, 0, 0, 30, Units::kMeters);
        // 3857 is Web Mercator, a valid code, but neither geographic nor UTM nor State Plane as
        // the header has it.
        DemCorrelation unknownEpsg = placement(3857, 0, 0, 30, Units::kMeters);
        DemCorrelation const* unusable[] = {nullptr, &noDescription, &noEpsg, &unknownEpsg};
        for (DemCorrelation const* correlation : unusable) {
            // The first correlation set stays in force, so without the reset each later case would
            // try the earlier one again.
            frame->resetProperties();
            if (correlation != nullptr) {
                ASSERT_TRUE(frame->setProperty(correlation));
            }
            FloatRows tried(image);
            EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &tried), E, "Could not build DEM", 0);
            // The build fails after the rows were begun, unlike the mismatches above, so the
            // writer has to end them even though it throws.
            EXPECT_EQ(tried.done, 1);
            EXPECT_FALSE(frame->builder()->isValid());
        }
        // Built, but the frame lacks the DEM correlation: only a plain one was given.
        frame->resetProperties();
        Vell::FormatCodecCorrelation plain;
        // The frame takes a plain correlation, so being accepted by setProperty() does not mean
        // that a header can be built from it.
        ASSERT_TRUE(frame->setProperty(&plain));
        FloatRows plainRows(image);
        EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &plainRows), E, "Could not build DEM", 0);
        EXPECT_EQ(fileText(path), "") << "nothing written by a refusal";
    }
    EXPECT_FALSE(exists(path)) << "a file never written is removed";
}

// One frame per file; the file written survives the write file, a renamed one does not.
TEST_F(DemWriterTest, OneFramePerFileAndTheTargetsLife)
{
    std::string const kept = dir.file("kept.dem");
    std::string const dropped = dir.file("dropped.dem");
    std::string const renamed = dir.file("renamed.dem");
    Elevations const image = terrain(4, 3);
    {
        DemWriteFile file(codec);
        std::unique_ptr<DemWriteFileFrame> frame = placedFrame(file, kept, 4, 3);
        FloatRows rows(image);
        ASSERT_TRUE(file.writeImageFileFrame(frame.get(), &rows));
        std::string const written = fileText(kept);
        // One block of 1024 bytes for the header and one for each of the 4 profiles, whose 3
        // elevations fit in a block.
        EXPECT_EQ(written.size(), 5u * 1024);
        FloatRows again(image);
        // The refusal has to come before anything is written to the target, since the bytes of the
        // first write are compared afterwards.
        EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &again), E, "DEM does not support multiple frames", 5);
        EXPECT_EQ(fileText(kept), written);

        DemWriteFile second(codec);
        // Taking a name succeeds without creating the file, so a write file that is renamed or
        // dropped leaves nothing to tidy up.
        EXPECT_TRUE(second.setFileName(VellTest::pathSpec(dropped)));
        EXPECT_FALSE(exists(dropped)) << "not before it is written";
        EXPECT_TRUE(second.setFileName(VellTest::pathSpec(renamed)));
        EXPECT_FALSE(exists(dropped)) << "given another name before it was written";
        Vell::FileSpecifier const reference(Vell::AsciiStringBuffer(dir.file("list.xml").c_str()),
                                            Vell::FileSpecifier::kFileReference);
        // A specifier that is a reference to a file, and not a plain path, is refused.
        EXPECT_FALSE(second.setFileName(reference));
        EXPECT_FALSE(exists(renamed));
        EXPECT_FALSE(second.setFileName(VellTest::pathSpec(dir.file("missing/x.dem"))));
        // After a refused name the write file counts as unnamed: the name accepted before it no
        // longer gives a frame.
        EXPECT_EQ(second.newWriteImageFileFrameInterface(), nullptr);
    }
    // Checked after the scope, when both write files are gone: their destruction leaves a file
    // that was written whole in place.
    EXPECT_TRUE(exists(kept));
    EXPECT_FALSE(exists(renamed));
    EXPECT_FALSE(exists(dropped));
}

// Rows that ask the writer to stop: nothing written, no file left.
TEST_F(DemWriterTest, RowsThatStopTheWriteLeaveNoFile)
{
    std::string const path = dir.file("stopped.dem");
    {
        DemWriteFile file(codec);
        std::unique_ptr<DemWriteFileFrame> frame = placedFrame(file, path, 4, 3);
        FloatRows rows(terrain(4, 3));
        // The stop comes at the second of three rows, when part of the image has already been
        // taken in.
        rows.stopAt = 1;
        // A stop asked for by the rows is reported as false and not thrown, and the rows are still
        // ended once.
        EXPECT_FALSE(file.writeImageFileFrame(frame.get(), &rows));
        EXPECT_EQ(rows.done, 1);
        EXPECT_EQ(fileText(path), "");
    }
    EXPECT_FALSE(exists(path));
}

// The side files of the file being written are written after it; those of another image (as a
// copy of a file read brings them) are that image's and are left alone.
TEST_F(DemWriterTest, OwnSideFilesAreWrittenAfterTheData)
{
    std::string const path = dir.file("sided.dem");
    DemWriteFile file(codec);
    std::unique_ptr<DemWriteFileFrame> frame = placedFrame(file, path, 4, 3);
    // The iterator owns the side files whose pointers are collected below, so it has to live until
    // the frame has taken them.
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> offered(frame->newPropertySetIterator());
    // The same kind of side files, but made for other.dem, as a set copied from another image
    // would bring them.
    CorrelationPropertySetIterator others(CorrelationPropertySetIterator::kWrite, codec, VellTest::pathSpec(dir.file("other.dem")),
                                          nullptr);
    auto sideFiles = [](Vell::FormatCodecPropertySetIterator& set) {
        std::vector<Vell::FormatCodecExternalCorrelation*> found;
        for (set.start(); !set.endOfList(); set.step())
            if (auto* side = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(set.openProperty()))
                found.push_back(side);
        return found;
    };
    // Hides the function of the same name within this test: it asks the side file for its own path
    // and looks whether that is on disk.
    auto exists = [](Vell::FormatCodecExternalCorrelation const& side) {
        Vell::FileSpecifier name;
        side.getFileSpecifier(name);
        struct stat info;
        return ::stat(VellTest::text(name.string()).c_str(), &info) == 0;
    };
    std::vector<Vell::FormatCodecExternalCorrelation*> const own = sideFiles(*offered);
    std::vector<Vell::FormatCodecExternalCorrelation*> const foreign = sideFiles(others);
    ASSERT_EQ(own.size(), 2u) << "a world and a resource file";
    ASSERT_EQ(foreign.size(), 2u);
    // The four get the same placement and the frame accepts them all, so the file each one names
    // is the one thing that can decide which are written.
    for (auto* side : {own[0], own[1], foreign[0], foreign[1]}) {
        side->setInsertionPoint(Vell::Point3d(499985.0, 4100325.0, 0.0));
        side->setResolution(Vell::Vector2d(30.0, 30.0));
        side->setResolutionUnits(Units::kMeters);
        ASSERT_TRUE(frame->setProperty(side));
    }
    FloatRows rows(terrain(4, 3));
    ASSERT_TRUE(file.writeImageFileFrame(frame.get(), &rows));
    for (auto* side : own)
        EXPECT_TRUE(exists(*side));
    for (auto* side : foreign)
        EXPECT_FALSE(exists(*side));
    // The side files must not have disturbed the DEM itself, so GDAL still has to open it with its
    // own driver.
    GdalView gdal;
    ASSERT_TRUE(gdalView(path, gdal));
    EXPECT_EQ(gdal.driver, "USGSDEM");
}

// A write the file system stops part way (the file size limit) throws and leaves no file.
TEST_F(DemWriterTest, FailingWriteRaisesAndLeavesNoFile)
{
    std::string const path = dir.file("limited.dem");
    // The limit is 8 blocks of 1024 bytes, while the header and 40 profiles need at least 41
    // blocks, so the write has to fail after some of it has reached the disk. The result is a
    // status because the checks are made outside the limit.
    int const status = VellTest::withFileSizeLimit(8192, [&] {
        try {
            DemCorrelation const correlation = placement(26711, 499985, 4100325, 30, Units::kMeters);
            // The result of write() is ignored: a return of any kind leads to status 1, as only an
            // exception is right here.
            write(path, terrain(40, 300), {&correlation});
        } catch (Vell::FileIOException* e) {
            // 0 stands for a write error with the file already gone, 2 for another kind of error
            // or a file left behind. By the time this runs, the write descriptor inside write()
            // has been destroyed.
            int const code = e->getExceptionType() == Vell::FileIOException::kWriteError && !exists(path) ? 0 : 2;
            // The library throws its exceptions as pointers, so the handler that catches one has
            // to delete it.
            delete e;
            return code;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(path));
}

} // namespace
