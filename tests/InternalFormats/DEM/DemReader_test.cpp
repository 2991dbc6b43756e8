// The DEM reader through file read descriptors: frames against GDAL's USGSDEM driver, the
// georeference, the documented row layouts, side files, files cut short and shared use.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/DEM/DemCorrelation.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/DEM/DemReadFileFrame.h"
#include "InternalFormats/DEM/DemRowIterators.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ReadImageFileInterface.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"
#include "tests/InternalFormats/DEM/DemReaderSupport.h"

#include "GdalDem.h"
#include "MetadataChanges.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using DemTest::readBytes;
using DemTest::writeBytes;

using DemTest::kGdalNoData;
using DemTest::kVoid;

// How a DEM's georeference and elevations compare with GDAL's: its EPSG system, whether -32767 is
// void, ground units per GDAL unit and the units code the georeference carries.
struct GdalTerms {
    int epsg;
    bool nodata;
    double scale;
    int groundUnits;
};

class DemReaderTest : public VellTest::SessionTest {
protected:
    std::unique_ptr<Vell::FileReadDescriptor> descriptor(std::string const& path, int frame)
    {
        auto file = std::make_unique<Vell::FileReadDescriptor>(VellTest::pathSpec(path),
                                                               static_cast<Vell::ImageFormatCodec const*>(&codec));
        EXPECT_TRUE(file->setFrame(frame));
        return file;
    }

    // The frame's own georeference: the first correlation of its properties.
    static std::unique_ptr<Vell::FormatCodecGeoCorrelation> georeference(Vell::FileReadDescriptor const& file)
    {
        std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
            file.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        auto* correlation = dynamic_cast<Vell::FormatCodecGeoCorrelation*>(property.get());
        if (correlation != nullptr)
            property.release();
        return std::unique_ptr<Vell::FormatCodecGeoCorrelation>(correlation);
    }

    // Both frames of the DEM at `path` against GDAL reading it (or reading `oracle`): size,
    // georeference, every elevation and gray level at the same ground point, and the header's
    // range.
    void expectFramesEqualGdal(std::string const& path, GdalTerms const& terms, std::string const& oracle = "");

    DemFormatCodec codec;
};

struct GdalReadCase {
    char const* name;
    int width;
    int height;
    double geoTransform[6];
    GdalTerms terms;
};

// Pixel centres on multiples of the resolution, as in published DEMs.
GdalReadCase const kGdalReadCases[] = {
    {"UTM zone 11 NAD 27 with nodata", 23, 41, {499985.0, 30.0, 0.0, 4101015.0, 0.0, -30.0}, {26711, true, 1.0, 4}},
    {"geographic NAD 27, 3 arc-seconds", 17, 121,
     {-117.0 - 1 / 2400.0, 1 / 1200.0, 0.0, 34.0 + 1 / 2400.0, 0.0, -1 / 1200.0}, {4267, false, 3600.0, 24}},
};

VellTest::GdalRaster readSourceRaster(GdalReadCase const& c)
{
    return VellTest::gdalRaster(c.width, c.height, c.geoTransform, [&c](int column, int row) {
        bool const none = c.terms.nodata && (column * 5 + row * 7) % 13 == 0;
        return none ? kGdalNoData : (column * 53 + row * 29) % 2100 - 40;
    });
}

// The gray level of an elevation, written from the preview's description: 205 equal steps of
// single-precision arithmetic above the lowest elevation, from level 50, none above 255.
std::uint8_t modelLevel(float elevation, float minimum, float maximum)
{
    float const step = (maximum - minimum) / 205.0f;
    if (step == 0.0f)
        return 50;
    float const steps = std::floor((elevation - minimum) / step);
    return static_cast<std::uint8_t>(std::min(255.0f, 50.0f + std::max(0.0f, steps)));
}

void DemReaderTest::expectFramesEqualGdal(std::string const& path, GdalTerms const& c, std::string const& oracle)
{
    VellTest::GdalRaster gdal;
    ASSERT_TRUE(VellTest::readGdalDem(oracle.empty() ? path : oracle, gdal));
    float minimum = FLT_MAX, maximum = -FLT_MAX;
    for (float v : gdal.values)
        if (!c.nodata || v != kGdalNoData) {
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }

    auto elevations = descriptor(path, 0);
    auto gray = descriptor(path, 1);
    EXPECT_EQ(elevations->numFrames(), 2);
    EXPECT_EQ(elevations->dataOrientation(), Vell::kColumnsRightBottomToTop);
    Vell::Size oriented;
    elevations->getOrientedSize(oriented);
    EXPECT_EQ(oriented, Vell::Size(gdal.width, gdal.height));
    EXPECT_EQ(elevations->dataModel()->dataType(), Vell::DataModelAttributes::kDataTypeFloat);
    EXPECT_EQ(gray->dataModel()->dataModelType(), Vell::DataModelAttributes::kRgbGrayModel);

    // The georeference places the raster where GDAL does.
    auto placed = georeference(*elevations);
    ASSERT_NE(placed, nullptr);
    Vell::Point3d corner;
    placed->getInsertionPoint(corner);
    Vell::Vector2d resolution;
    placed->getResolution(resolution);
    double const* g = gdal.geoTransform;
    double const tolerance = 1e-7 * c.scale;
    EXPECT_NEAR(corner.x, g[0] * c.scale, tolerance);
    EXPECT_NEAR(corner.y, (g[3] + gdal.height * g[5]) * c.scale, tolerance);
    EXPECT_NEAR(resolution.x / c.scale, g[1], 1e-12);
    EXPECT_NEAR(resolution.y / c.scale, -g[5], 1e-12);
    Vell::FormatCodecCorrelation::Units units;
    placed->getResolutionUnits(units);
    EXPECT_EQ(units, c.groundUnits);
    placed->getVerticalUnits(units);
    EXPECT_EQ(units, Vell::FormatCodecCorrelation::kMeters);
    int epsg = 0;
    placed->getHorizontalEPSGCode(epsg);
    EXPECT_EQ(epsg, c.epsg);

    // Row p is profile p from the bottom up: position i is the ground point i resolutions
    // above the corner.
    auto const values = VellTest::descriptorRows<float>(*elevations);
    auto const levels = VellTest::descriptorRows<std::uint8_t>(*gray);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(gdal.width));
    ASSERT_EQ(levels.size(), values.size());
    for (int p = 0; p < gdal.width; ++p) {
        ASSERT_EQ(values[p].size(), static_cast<std::size_t>(gdal.height));
        for (int i = 0; i < gdal.height; ++i) {
            double const x = (corner.x + (p + 0.5) * resolution.x) / c.scale;
            double const y = (corner.y + (i + 0.5) * resolution.y) / c.scale;
            int const column = static_cast<int>(std::lround((x - g[0]) / g[1] - 0.5));
            int const row = static_cast<int>(std::lround((y - g[3]) / g[5] - 0.5));
            float const expected = gdal.at(column, row);
            bool const none = c.nodata && expected == kGdalNoData;
            ASSERT_EQ(values[p][i], none ? kVoid : expected) << "profile " << p << " position " << i;
            ASSERT_EQ(levels[p][i], none ? 0 : modelLevel(expected, minimum, maximum))
                << "profile " << p << " position " << i;
        }
    }

    // The header's range is the data's, as the thumbnail model assumed.
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(elevations->newPropertySetIterator());
    ASSERT_NE(set, nullptr);
    std::vector<double> range;
    for (set->start(); !set->endOfList(); set->step()) {
        auto const* property = dynamic_cast<DemDoubleProperty const*>(set->openProperty());
        if (property != nullptr && (property->getDemPropertyId() == DemProperty::kDemMinimumElevation ||
                                    property->getDemPropertyId() == DemProperty::kDemMaximumElevation)) {
            double value = 0;
            property->getValue(value);
            range.push_back(value);
        }
    }
    EXPECT_EQ(range, (std::vector<double>{minimum, maximum}));
}

TEST_F(DemReaderTest, FramesEqualGdalAtTheSameGroundPoints)
{
    for (auto const& c : kGdalReadCases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file(std::to_string(c.terms.epsg) + ".dem");
        ASSERT_TRUE(VellTest::writeGdalDem(path, readSourceRaster(c), c.terms.epsg, c.terms.nodata));
        expectFramesEqualGdal(path, c.terms);
    }
}

// Rows of a frame read through the codec's own iterator.
template <class T>
VellTest::SampleRows<T> frameRows(Vell::ReadImageFileFrameInterface* frame)
{
    std::unique_ptr<Vell::ReadImageFileFrameInterface> owned(frame);
    if (frame == nullptr)
        return {};
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    return VellTest::iteratorRows<T>(*rows);
}

template <class T>
VellTest::SampleRows<T> frameRows(DemFormatCodec const& codec, std::string const& path, int frameIndex)
{
    Vell::FileSpecifier const file = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&file));
    return frameRows<T>(open->getFrame(frameIndex));
}

TEST_F(DemReaderTest, StaggeredProfilesFillTheirRowsWithVoid)
{
    // Profiles start at y0, y0 + 2 dy and y0 + dy, four elevations each.
    std::string const path = VellTest::dataFile("dem/three_profiles.dem");
    auto file = descriptor(path, 0);
    Vell::Size size;
    file->getDataSize(size);
    EXPECT_EQ(size, Vell::Size(6, 3));
    auto const values = frameRows<float>(codec, path, 0);
    VellTest::SampleRows<float> const expected = {
        {11, 12, 13, 14, kVoid, kVoid},
        {kVoid, kVoid, 21, 22, 23, 24},
        {kVoid, 31, 32, 33, 34, kVoid},
    };
    EXPECT_EQ(values, expected);
    EXPECT_EQ(VellTest::descriptorRows<float>(*file), expected);
}

TEST_F(DemReaderTest, ThumbnailLevelsRiseByOneEveryStepAndStayWithinTheirRange)
{
    // Header range 100 to 1125: a step of 5 metres per level.
    std::string const base = readBytes(VellTest::dataFile("dem/thumbnail.dem"));
    struct Case {
        char const* name;
        std::string bytes;
        std::vector<std::uint8_t> levels;
    } const cases[] = {
        // 100, 104.9, 105, 1125, void, 95 (below the range), 1200 (above it), 612.5
        {"range 100 to 1125", base, {50, 50, 51, 255, 0, 50, 255, 152}},
        {"minimum equals maximum", VellTest::patched(base, 0, 762, "  0.100000000000000D+03"),
         {50, 50, 50, 50, 0, 50, 50, 50}},
        {"range wider than a float holds",
         VellTest::patched(VellTest::patched(base, 0, 738, " -0.300000000000000D+39"), 0, 762,
                           "  0.300000000000000D+39"),
         {50, 50, 50, 50, 0, 50, 50, 50}},
    };
    for (auto const& c : cases) {
        std::string const path = dir.file("thumbnail.dem");
        writeBytes(path, c.bytes);
        auto const rows = frameRows<std::uint8_t>(codec, path, 1);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0], c.levels) << c.name;
    }
}

TEST_F(DemReaderTest, ProfilesThatCannotBeReadGiveVoidRows)
{
    std::string const base = readBytes(VellTest::dataFile("dem/three_profiles.dem"));
    struct Case {
        char const* name;
        std::string bytes;
        VellTest::SampleRows<float> values;
    } const cases[] = {
        // The file ends inside the last profile's record.
        {"cut in the last profile", base.substr(0, 3 * 1024 + 100),
         {{11, 12, 13, 14, kVoid, kVoid}, {kVoid, kVoid, 21, 22, 23, 24}, {kVoid, kVoid, kVoid, kVoid, kVoid, kVoid}}},
        // The middle profile claims more elevations than the file holds after it; the corners
        // still give the raster its six rows.
        {"middle profile of 999 elevations", VellTest::patched(base, 2, 12, "   999"),
         {{11, 12, 13, 14, kVoid, kVoid}, {kVoid, kVoid, kVoid, kVoid, kVoid, kVoid}, {kVoid, 31, 32, 33, 34, kVoid}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("cut.dem");
        writeBytes(path, c.bytes);
        EXPECT_EQ(frameRows<float>(codec, path, 0), c.values);
        auto const levels = frameRows<std::uint8_t>(codec, path, 1);
        ASSERT_EQ(levels.size(), c.values.size());
        for (std::size_t p = 0; p < levels.size(); ++p)
            for (std::size_t i = 0; i < levels[p].size(); ++i)
                EXPECT_EQ(levels[p][i] == 0, c.values[p][i] == kVoid) << p << " " << i;
    }
}

// The CDED fixture's geometry: three profiles of 1001 elevations, seven records each.
int const kCdedProfiles = 3;
int const kCdedRecordsPerProfile = 7;
// NAD 83 geographic, in arc-seconds: the georeference names the first NAD 83 row of the EPSG
// table, 4152, where GDAL says 4269.
GdalTerms const kCdedTerms = {4152, true, 3600.0, 24};

// The fixture with columns `from` to `to` - 1 of the first record of every profile moved `shift`
// columns (right when positive), blanks filling the columns left behind.
std::string shiftedProfiles(std::string bytes, std::size_t from, std::size_t to, int shift)
{
    std::string const blanks(static_cast<std::size_t>(std::abs(shift)), ' ');
    for (int p = 0; p < kCdedProfiles; ++p) {
        std::size_t const at = static_cast<std::size_t>(1 + p * kCdedRecordsPerProfile) * 1024 + from;
        std::string const text = bytes.substr(at, to - from);
        std::string const moved = shift > 0 ? blanks + text : text.substr(blanks.size()) + blanks;
        bytes.replace(at, to - from, moved.substr(0, to - from));
    }
    return bytes;
}

TEST_F(DemReaderTest, CdedProfilesReadAsGdalReadsThem)
{
    std::string const cded = readBytes(VellTest::dataFile("dem/cded.dem"));
    ASSERT_EQ(cded.size(), static_cast<std::size_t>(1 + kCdedProfiles * kCdedRecordsPerProfile) * 1024);
    struct Case {
        char const* name;
        std::string bytes;
    } const cases[] = {
        // Header fields three columns early, the elevations in the standard's columns.
        {"CDED layout", cded},
        {"CDED layout with the elevations three columns early too", shiftedProfiles(cded, 141, 1024, -3)},
        {"the same profiles in the standard's columns", shiftedProfiles(cded, 0, 144, 3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("cded.dem");
        writeBytes(path, c.bytes);
        expectFramesEqualGdal(path, kCdedTerms);
    }
}

// Elevations for the CDED layout as distributed: where a later record of a profile starts, a
// value of six characters, void or real by turns from record to record and from profile to
// profile; the last of several profiles all void.
VellTest::GdalRaster distributedRaster(int width, int height, double const* geoTransform)
{
    return VellTest::gdalRaster(width, height, geoTransform, [width, height](int column, int row) {
        int const along = height - 1 - row;
        if (width > 1 && column == width - 1)
            return kGdalNoData;
        if (along >= 146 && (along - 146) % 170 == 0)
            return (column + (along - 146) / 170) % 2 == 0 ? kGdalNoData : -20000 - along;
        return (column * 5 + row * 7) % 13 == 0 ? kGdalNoData : (column * 53 + row * 29) % 2100 - 40;
    });
}

// A DEM of GDAL's cut to its first profile, a DEM of one column: GDAL writes none narrower than
// two.
std::string firstProfileOnly(std::string bytes)
{
    int const m = std::atoi(bytes.substr(1024 + 12, 6).c_str());
    std::size_t const records = m <= 146 ? 1 : 2 + (m - 147) / 170;
    bytes.replace(858, 6, "     1");
    // The north-east and south-east corners' x are the west ones'.
    bytes.replace(642, 24, bytes.substr(594, 24));
    bytes.replace(690, 24, bytes.substr(546, 24));
    return bytes.substr(0, (1 + records) * 1024);
}

TEST_F(DemReaderTest, CdedFilesAsDistributedReadAsGdalReadsThem)
{
    double const res = 1 / 1200.0;
    struct Case {
        char const* name;
        int width;
        int height;
        double geoTransform[6];
        int epsg;   // as GDAL writes it
        GdalTerms terms;
    } const cases[] = {
        {"one UTM profile of 400 elevations", 1, 400, {499985.0, 30.0, 0.0, 4101015.0, 0.0, -30.0}, 26711,
         {26711, true, 1.0, 4}},
        {"two UTM profiles, the last all void", 2, 400, {499985.0, 30.0, 0.0, 4101015.0, 0.0, -30.0}, 26711,
         {26711, true, 1.0, 4}},
        {"four UTM profiles, the last all void", 4, 400, {499985.0, 30.0, 0.0, 4101015.0, 0.0, -30.0}, 26711,
         {26711, true, 1.0, 4}},
        // As a CDED sheet's: 3 arc-seconds, the east profile at 136.25 W.
        {"three geographic profiles of 1001 elevations, the last all void", 3, 1001,
         {-136.25 - 2.5 * res, res, 0.0, 60.0 + 1000.5 * res, 0.0, -res}, 4269, kCdedTerms},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const standard = dir.file("standard.dem");
        int const width = std::max(2, c.width);
        ASSERT_TRUE(
            VellTest::writeGdalDem(standard, distributedRaster(width, c.height, c.geoTransform), c.epsg, true));
        std::string written = readBytes(standard);
        if (c.width == 1)
            written = firstProfileOnly(written);
        std::string const bytes = VellTest::distributedCded(written);
        // The first profile's 147th elevation, void, stands across offset 2048; its first
        // record is 1021 characters.
        ASSERT_EQ(bytes.substr(1024 + 1017, 10), "    -32767");
        if (c.width > 1) {
            std::size_t const profileBytes = (bytes.size() - 1024) / static_cast<std::size_t>(c.width);
            EXPECT_EQ(bytes.substr(bytes.size() - profileBytes + 130, 17), "-3.2767e+04-32767");
        }
        std::string const path = dir.file("distributed.dem");
        writeBytes(path, bytes);
        expectFramesEqualGdal(path, c.terms);
    }
}

TEST_F(DemReaderTest, ElevationsFillingTheirSixColumnsReadAsTheirFields)
{
    // Fields of six digits, or a sign and five, follow one another without a blank: GDAL reads
    // -12345999999 as one number, and fails.
    std::string const three = readBytes(VellTest::dataFile("dem/three_profiles.dem"));
    std::string const full = VellTest::patched(VellTest::patched(three, 1, 144, "123456-12345999999  -123"), 2, 144,
                                               "    -1234567  -123999999");
    VellTest::SampleRows<float> const expected = {
        {123456, -12345, 999999, -123, kVoid, kVoid},
        {kVoid, kVoid, -1, 234567, -123, 999999},
        {kVoid, 31, 32, 33, 34, kVoid},
    };
    for (std::string const& bytes : {full, VellTest::distributedCded(full)}) {
        std::string const path = dir.file("full.dem");
        writeBytes(path, bytes);
        EXPECT_EQ(frameRows<float>(codec, path, 0), expected);
    }
}

TEST_F(DemReaderTest, ACdedFileCutShortShowsTheProfilesItHolds)
{
    std::string const cded = readBytes(VellTest::dataFile("dem/cded.dem"));
    std::string const distributed = VellTest::distributedCded(shiftedProfiles(cded, 0, 144, 3));
    auto const whole = frameRows<float>(codec, VellTest::dataFile("dem/cded.dem"), 0);
    ASSERT_EQ(whole.size(), 3u);
    std::vector<float> const none(whole[0].size(), kVoid);
    struct Case {
        char const* name;
        std::string bytes;
        VellTest::SampleRows<float> rows;
    } const cases[] = {
        {"cut in the last profile", cded.substr(0, cded.size() - 3000), {whole[0], whole[1], none}},
        // The third profile's place then holds the second one's records.
        {"cut in the second profile", cded.substr(0, 8 * 1024 + 2000), {whole[0], none, none}},
        {"distributed, cut in the last profile", distributed.substr(0, distributed.size() - 3000),
         {whole[0], whole[1], none}},
        // Read as the six-column fields they fill, m is 10 and n 10011: more than the file holds.
        {"m and n of the second profile run together", VellTest::patched(cded, 8, 9, "    1001001"),
         {whole[0], none, none}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("cut.dem");
        writeBytes(path, c.bytes);
        EXPECT_EQ(frameRows<float>(codec, path, 0), c.rows);
    }
}

// The type of the exception that opening frame `frameIndex` and reading all its rows ends in, or -1.
int refusal(DemFormatCodec const& codec, std::string const& path, int frameIndex)
{
    Vell::FileSpecifier const file = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&file));
    try {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(frameIndex));
        if (frame == nullptr)
            return -2;
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        VellTest::iteratorRows<std::uint8_t>(*rows);
    } catch (Vell::FormatCodecException* e) {
        int const type = e->getExceptionType();
        delete e;
        return type;
    }
    return -1;
}

TEST_F(DemReaderTest, ProfilesThatContradictTheirFileAreRefused)
{
    std::string const three = readBytes(VellTest::dataFile("dem/three_profiles.dem"));
    std::string const cded = readBytes(VellTest::dataFile("dem/cded.dem"));
    using VellTest::patched;
    struct Case {
        char const* name;
        std::string bytes;
        int profile;   // the first one that contradicts the file
    } const cases[] = {
        // Its record holds four: the fifth would be the next profile's row.
        {"the first profile counts five elevations", patched(three, 1, 12, "     5"), 0},
        {"the second profile counts 150 elevations", patched(three, 2, 12, "   150"), 1},
        {"a letter in the first x", patched(three, 1, 30, "X"), 0},
        {"a letter among the elevations", patched(three, 3, 160, "X"), 2},
        // Six-column fields: a sign alone in the first.
        {"a sign run into six digits", patched(three, 2, 144, "     -123456"), 1},
        {"a sign and six digits, then the other three elevations", patched(three, 2, 143, " -123456    22    23    24"),
         1},
        // Its seventh record holds five elevations.
        {"CDED: the first profile counts 1002 elevations", patched(cded, 1, 9, "  1002"), 0},
        {"CDED: a letter among the elevations", patched(cded, 10, 500, "X"), 1},
        {"CDED distributed: the first profile counts 1002 elevations",
         VellTest::distributedCded(shiftedProfiles(patched(cded, 1, 9, "  1002"), 0, 144, 3)), 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("contradicted.dem");
        writeBytes(path, c.bytes);
        for (int frameIndex : {0, 1})
            EXPECT_EQ(refusal(codec, path, frameIndex), Vell::FormatCodecException::kCorruptImageFile);

        // The data set reads no elevations for the profile and knows the file for what it is:
        // not one cut short, whose raster the readable profiles still make.
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid());
        dataSet.setMeasuresReadableProfilesOnly(true);
        DEMProfile const* profile = dataSet.getProfile(c.profile);
        ASSERT_NE(profile, nullptr);
        EXPECT_FALSE(profile->isValid());
        EXPECT_TRUE(profile->isInconsistent());
        EXPECT_EQ(dataSet.inconsistentProfile(), c.profile);
        int rows = 0, columns = 0;
        EXPECT_FALSE(dataSet.rasterSize(rows, columns));

        // Rows of an iterator made over it directly are refused too.
        DemRowIteratorData32 iterator(&dataSet, dataSet.numProfiles(), 6);
        Vell::DataBuffer row(iterator.rowBytes());
        iterator.beginReadingRows();
        int type = -1;
        try {
            for (int p = 0; p < iterator.numRows(); ++p, iterator.incrementRowPointer())
                iterator.getRow(&row);
        } catch (Vell::FormatCodecException* e) {
            type = e->getExceptionType();
            delete e;
        }
        EXPECT_EQ(type, Vell::FormatCodecException::kCorruptImageFile);
    }
    // Unpatched, both read.
    for (std::string const* bytes : {&three, &cded}) {
        std::string const path = dir.file("whole.dem");
        writeBytes(path, *bytes);
        EXPECT_EQ(refusal(codec, path, 0), -1);
        EXPECT_EQ(refusal(codec, path, 1), -1);
    }
}

TEST_F(DemReaderTest, LooselyNumberedProfilesReadInFileOrderAsGdalReadsThem)
{
    // 23 profiles of one record each, in one row of profiles.
    GdalReadCase const& utm = kGdalReadCases[0];
    std::string const standard = dir.file("standard.dem");
    ASSERT_TRUE(VellTest::writeGdalDem(standard, readSourceRaster(utm), utm.terms.epsg, utm.terms.nodata));
    std::string const gdal = readBytes(standard);
    std::string const cded = readBytes(VellTest::dataFile("dem/cded.dem"));
    using VellTest::patched;
    struct Case {
        char const* name;
        std::string bytes;
        GdalTerms terms;
        int misnumbered;        // the first profile numbered otherwise than its place
        std::string oracle;     // what GDAL reads in its place, when it does not open the file
    } const cases[] = {
        {"the second profile numbered row 2, column 1", patched(gdal, 2, 0, "     2     1"), utm.terms, 1, ""},
        {"the second profile names column 3", patched(gdal, 2, 6, "     3"), utm.terms, 1, ""},
        {"the last profile names column 0", patched(gdal, 23, 6, "     0"), utm.terms, 22, ""},
        // GDAL opens only a file whose first profile is in row 1.
        {"the first profile is in row 2", patched(gdal, 1, 0, "     2"), utm.terms, 0, standard},
        {"CDED: the second profile names column 1", patched(cded, 8, 3, "     1"), kCdedTerms, 1, ""},
        {"CDED: the third profile is in row 3", patched(cded, 15, 0, "  3"), kCdedTerms, 2, ""},
        {"as written", gdal, utm.terms, -1, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("numbered.dem");
        writeBytes(path, c.bytes);
        expectFramesEqualGdal(path, c.terms, c.oracle);
        DEMDataSet dataSet(path.c_str(), false);
        int rows = 0, columns = 0;
        EXPECT_TRUE(dataSet.rasterSize(rows, columns));
        EXPECT_EQ(dataSet.inconsistentProfile(), -1);
        EXPECT_EQ(dataSet.misnumberedProfile(), c.misnumbered);
    }
}

// The file's times set to those of `reference`, as touch -r and cp -p do.
void copyTimes(std::string const& reference, std::string const& path)
{
    struct stat info;
    ASSERT_EQ(::stat(reference.c_str(), &info), 0);
    struct timespec const times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The first frame of a read file reads the file whole: a change of its size or modification time
// before it refuses the file, a change after it touches nothing, and a file removed, renamed or
// renamed over is still the one read, as is one whose mode, owner, attributes, access time or
// links changed. A rewrite at its size that puts its time back is not seen: the frame reads what
// it had read ahead and the rest as it now is.
TEST_F(DemReaderTest, AFileChangedBeforeItsFirstFrameIsRefused)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string const three = readBytes(VellTest::dataFile("dem/three_profiles.dem"));
    // The same size and layout, other elevations.
    std::string const other = VellTest::patched(three, 1, 144, "    91    92    93    94");
    auto const original = frameRows<float>(codec, VellTest::dataFile("dem/three_profiles.dem"), 0);
    ASSERT_EQ(original.size(), 3u);
    struct Case {
        std::string name;
        bool refused;
    };
    std::vector<Case> cases = {
        {"untouched", false},
        {"touched", true},
        {"written over at its size, its time kept", false},
        {"removed", false},
        {"renamed away", false},
        {"renamed over by another DEM", false},
        {"renamed over by a text file", false},
    };
    for (std::string const& kind : VellTest::metadataChanges())
        cases.push_back({kind, false});
    std::string const path = dir.file("held.dem");
    std::string const reference = dir.file("reference.dem");
    std::string const fresh = dir.file("fresh.dem");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ::unlink((path + ".link").c_str());
        writeBytes(path, three);
        writeBytes(reference, other);
        copyTimes(reference, path);
        // The changes must land on another clock tick than the opening.
        ::usleep(20000);
        Vell::FileSpecifier const file = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> unread(codec.openImage(&file));
        std::unique_ptr<Vell::ReadImageFileInterface> read(codec.openImage(&file));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> early(read->getFrame(0));
        ASSERT_NE(early, nullptr);
        ::usleep(20000);

        std::string const change = c.name;
        if (change == "touched") {
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        } else if (change == "written over at its size, its time kept") {
            writeBytes(path, other);
            copyTimes(reference, path);
        } else if (change == "removed") {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else if (change == "renamed away") {
            ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
        } else if (std::find(VellTest::metadataChanges().begin(), VellTest::metadataChanges().end(), change) !=
                   VellTest::metadataChanges().end()) {
            int const error = VellTest::changeMetadata(path, change);
            if (VellTest::metadataDeclined(change, error))
                continue;
            ASSERT_EQ(error, 0) << std::strerror(error);
        } else if (change != "untouched") {
            writeBytes(fresh, change == "renamed over by another DEM" ? other : "not a DEM\n");
            ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
        }

        if (c.refused) {
            for (int frameIndex : {0, 1})
                EXPECT_VELL_THROW(delete unread->getFrame(frameIndex), Vell::FormatCodecException,
                                  "DEM file changed since it was opened",
                                  Vell::FormatCodecException::kCorruptImageFile);
        } else if (change == "written over at its size, its time kept") {
            // Bytes read before the change (the opening reads ahead) or after it.
            auto const rows = frameRows<float>(unread->getFrame(0));
            EXPECT_TRUE(rows == original || rows == frameRows<float>(codec, reference, 0));
        } else {
            EXPECT_EQ(frameRows<float>(unread->getFrame(0)), original);
        }
        EXPECT_EQ(frameRows<float>(early.release()), original);
        EXPECT_EQ(frameRows<std::uint8_t>(read->getFrame(1)).size(), 3u);
    }
}

// The fixture with profile `profile` (1 to 3) starting `start` rows of 30 m above the first
// profile's first elevation (below when negative).
std::string startingAt(std::string const& three, int profile, long long start)
{
    char field[64];
    std::snprintf(field, sizeof field, "%24.15E", 4100010.0 + 30.0 * static_cast<double>(start));
    std::string text(field);
    text[text.find('E')] = 'D';
    return VellTest::patched(three, profile, 48, text);
}

TEST_F(DemReaderTest, ARasterLargerThanItsFileCouldHoldIsRefusedWithItsFrame)
{
    // The 4096 bytes of the fixture hold fewer than 682 elevations: its raster may span
    // 1024 x 682 = 698368 positions, 3 profiles of 232789 rows.
    std::string const three = readBytes(VellTest::dataFile("dem/three_profiles.dem"));
    ASSERT_EQ(three.size(), 4096u);
    char const* const message = "DEM file too small for the raster its profiles span";
    struct Case {
        char const* name;
        std::string bytes;
        int rows;   // of the raster, or 0 when refused
    } const cases[] = {
        {"the third profile 2^31 - 10 rows above the first", startingAt(three, 3, 2147483638LL), 0},
        // Within the sides an image may have: 96 MB of floats, which an image reads whole.
        {"the second profile 8000000 rows below the first", startingAt(three, 2, -8000000), 0},
        {"the third profile one row past the bound", startingAt(three, 3, 232786), 0},
        {"the third profile at the bound", startingAt(three, 3, 232785), 232789},
        {"as written", three, 6},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file("spread.dem");
        writeBytes(path, c.bytes);
        Vell::FileSpecifier const file = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&file));
        for (int frameIndex : {0, 1}) {
            if (c.rows == 0) {
                EXPECT_VELL_THROW(delete open->getFrame(frameIndex), Vell::FormatCodecException, message,
                                  Vell::FormatCodecException::kCorruptImageFile);
                continue;
            }
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(frameIndex));
            ASSERT_NE(frame, nullptr);
            int profiles = 0, rows = 0;
            frame->dimensions(profiles, rows);
            EXPECT_EQ(profiles, 3);
            EXPECT_EQ(rows, c.rows);
        }
        // The host's way in refuses as the frame does: no image is made, no row read or paged.
        if (c.rows == 0)
            EXPECT_VELL_THROW(Vell::FileReadDescriptor descriptor(file, &codec), Vell::FormatCodecException,
                              message, Vell::FormatCodecException::kCorruptImageFile);
    }
}

TEST_F(DemReaderTest, RowsAreWrittenNoFurtherThanTheBufferAndTheRaster)
{
    std::string const path = VellTest::dataFile("dem/three_profiles.dem");
    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    DemRowIteratorData32 elevations(&dataSet, 3, 6);
    DemRowIteratorThumb gray(&dataSet, 3, 6);
    DemRowIteratorData32 empty(&dataSet, 0, 6);
    struct Case {
        char const* name;
        Vell::RowIteratorInterface& rows;
        int bytes;
        int written;
    } const cases[] = {
        // A row is its samples and zeros up to its 8-byte multiple: 6 floats, 6 levels, 1 float.
        {"floats into a longer buffer", elevations, 64, 24},
        {"floats into a shorter buffer", elevations, 10, 10},
        {"levels into a longer buffer", gray, 64, 8},
        {"levels into a shorter buffer", gray, 4, 4},
        {"empty iterator into a longer buffer", empty, 64, 8},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(VellTest::bytesWritten(c.rows, 1, c.bytes), c.written) << c.name;
    }
    EXPECT_EQ(empty.numRows(), 1);
    EXPECT_EQ(empty.numColumns(), 1);
}

// The correlations of a property set, in its order.
std::vector<Vell::FormatCodecCorrelation const*> correlationsOf(Vell::FormatCodecPropertySetIterator& set)
{
    std::vector<Vell::FormatCodecCorrelation const*> found;
    for (set.start(); !set.endOfList(); set.step())
        if (auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(set.openProperty()))
            found.push_back(correlation);
    return found;
}

TEST_F(DemReaderTest, AWorldFileBesideTheDemAddsASecondGeoreference)
{
    std::string const path = dir.file("x.dem");
    writeBytes(path, readBytes(VellTest::dataFile("dem/three_profiles.dem")));
    struct Case {
        char const* name;
        char const* worldFile;
        int correlations;
    } const cases[] = {
        {"no side file", nullptr, 1},
        {"a world file", "2.0\n0.0\n0.0\n-2.0\n1000.0\n2000.0\n", 2},
        {"a world file that says nothing", "beside the point\n", 1},
    };
    for (auto const& c : cases) {
        std::remove(dir.file("x.dmw").c_str());
        if (c.worldFile != nullptr)
            writeBytes(dir.file("x.dmw"), c.worldFile);
        auto file = descriptor(path, 0);
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(file->newPropertySetIterator());
        ASSERT_NE(set, nullptr);
        std::vector<Vell::FormatCodecCorrelation const*> const found = correlationsOf(*set);
        ASSERT_EQ(found.size(), static_cast<std::size_t>(c.correlations)) << c.name;
        EXPECT_NE(dynamic_cast<DemCorrelation const*>(found[0]), nullptr) << c.name;
        if (found.size() == 2) {
            Vell::Point3d corner;
            found[1]->getInsertionPoint(corner);
            Vell::Vector2d resolution;
            found[1]->getResolution(resolution);
            EXPECT_EQ(resolution.x, 2.0);
            // A second property set reuses what the side file gave.
            std::unique_ptr<Vell::FormatCodecPropertySetIterator> again(file->newPropertySetIterator());
            EXPECT_EQ(again->numProperties(), set->numProperties());
        }
    }
}

// A resource file written for a 1-bit image beside `dem`, its record then given `quarterTurns`.
void writeTurnedResourceFile(std::string const& dem, Vell::Point3d const& corner, double scale, int quarterTurns)
{
    FormatCodecResourceCorrelation writer(VellTest::pathSpec(dem));
    writer.setInsertionPoint(corner);
    writer.setScale(Vell::Vector2d(scale, scale));
    writer.setResolution(Vell::Vector2d(1.0, 1.0));
    writer.setImageDimensions(6, 3);
    writer.setImageBitsPerPixel(1);
    writer.writeCorrelation();
    std::string const path = dem.substr(0, dem.rfind('.')) + ".res";
    std::string bytes = readBytes(path);
    // The one directory entry names the record's offset.
    std::uint32_t at = 0;
    std::memcpy(&at, bytes.data() + 48, sizeof at);
    raster_header record;
    ASSERT_LE(at + sizeof record, bytes.size());
    std::memcpy(&record, bytes.data() + at, sizeof record);
    FormatCodecResourceCorrelation::rh_decode(&record);
    record.parms.quarterTurns = static_cast<std::int16_t>(quarterTurns);
    FormatCodecResourceCorrelation::rh_encode(&record);
    std::memcpy(&bytes[at], &record, sizeof record);
    writeBytes(path, bytes);
}

// The profiles are the DEM's own columns: a side file's quarter turns neither turn nor move them.
TEST_F(DemReaderTest, AResourceFileBesideTheDemIsReadWithoutItsQuarterTurns)
{
    std::string const path = dir.file("turned.dem");
    writeBytes(path, readBytes(VellTest::dataFile("dem/three_profiles.dem")));
    for (int quarterTurns : {0, 1, 2, 3}) {
        SCOPED_TRACE(quarterTurns);
        writeTurnedResourceFile(path, Vell::Point3d(1000.0, 2000.0, 0.0), 2.0, quarterTurns);
        for (int frameIndex : {0, 1}) {
            auto file = descriptor(path, frameIndex);
            std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(file->newPropertySetIterator());
            ASSERT_NE(set, nullptr);
            std::vector<Vell::FormatCodecCorrelation const*> const found = correlationsOf(*set);
            ASSERT_EQ(found.size(), 2u);
            ASSERT_NE(dynamic_cast<FormatCodecResourceCorrelation const*>(found[1]), nullptr);
            Vell::Point3d corner;
            found[1]->getInsertionPoint(corner);
            double rotation = -1.0;
            found[1]->getRotation(rotation);
            EXPECT_EQ(rotation, 0.0);
            EXPECT_EQ(corner.x, 1000.0);
            EXPECT_EQ(corner.y, 2000.0);
        }
    }
}

TEST_F(DemReaderTest, TwoIteratorsOfOneReadFileRunOnTwoThreads)
{
    Vell::FileSpecifier const file = VellTest::pathSpec(VellTest::dataFile("dem/viz.dem"));
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&file));
    VellTest::SampleRows<float> fromThread;
    VellTest::SampleRows<std::uint8_t> grayFromThread;
    std::vector<int> sets(2, 0);
    auto readFrame = [&](int index) {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(index));
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
        sets[index] = set->numProperties();
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        if (index == 0)
            fromThread = VellTest::iteratorRows<float>(*rows);
        else
            grayFromThread = VellTest::iteratorRows<std::uint8_t>(*rows);
    };
    std::thread first(readFrame, 0);
    std::thread second(readFrame, 1);
    first.join();
    second.join();
    EXPECT_EQ(fromThread, frameRows<float>(codec, VellTest::dataFile("dem/viz.dem"), 0));
    EXPECT_EQ(grayFromThread, frameRows<std::uint8_t>(codec, VellTest::dataFile("dem/viz.dem"), 1));
    EXPECT_EQ(sets[0], sets[1] - 1);
}

TEST_F(DemReaderTest, FramesExistForZeroAndOneOnly)
{
    Vell::FileSpecifier const file = VellTest::pathSpec(VellTest::dataFile("dem/viz.dem"));
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&file));
    ASSERT_EQ(open->numFrames(), 2);
    for (int index : {-1, 2, 3, 1000}) {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(index));
        EXPECT_EQ(frame, nullptr) << index;
    }
    for (int index : {0, 1}) {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(index));
        ASSERT_NE(frame, nullptr);
        int rows = 0, columns = 0;
        frame->dimensions(rows, columns);
        EXPECT_EQ(rows, 6);
        EXPECT_EQ(columns, 9);
        EXPECT_EQ(frame->bitsUsedPerPixel(), index == 0 ? 32 : 8);
        EXPECT_TRUE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSequentialRows));
        EXPECT_FALSE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubRegion));
    }
}

TEST_F(DemReaderTest, AFrameOverADataSetThatIsNotValidIsOnePixelWithoutProperties)
{
    std::string const path = dir.file("text.dem");
    writeBytes(path, "not a DEM\n");
    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_FALSE(dataSet.isValid());
    for (int index : {0, 1}) {
        DemReadFileFrame frame(&dataSet, index, nullptr);
        int rows = 0, columns = 0;
        frame.dimensions(rows, columns);
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(columns, 1);
        EXPECT_EQ(frame.bitsUsedPerPixel(), 0);
        std::unique_ptr<Vell::RowIteratorInterface> iterator(frame.getRowIterator());
        ASSERT_NE(iterator, nullptr);
        EXPECT_EQ(iterator->numRows(), 1);
        Vell::DataBuffer row(16);
        std::memset(row.dataPtr(), 0xAB, 16);
        iterator->beginReadingRows();
        iterator->getRow(&row);
        EXPECT_EQ(row.dataPtr()[0], 0);
        EXPECT_EQ(row.dataPtr()[15], 0xAB);
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame.newPropertySetIterator());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->numProperties(), 0);
        std::unique_ptr<Vell::FormatCodecPropertyInterface> none(
            frame.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        EXPECT_EQ(none, nullptr);
    }
}

} // namespace
