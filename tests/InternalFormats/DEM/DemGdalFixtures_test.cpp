// Every DEM fixture and fuzz seed against GDAL's USGSDEM driver reading the same file: size,
// corners, resolution and every elevation, or the documented difference.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DemCorrelation.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"
#include "tests/InternalFormats/DEM/DemReaderSupport.h"

#include "GdalDem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using DemTest::kGdalNoData;
using DemTest::kVoid;

enum class AgainstGdal {
    // Read as GDAL reads it.
    kAsGdal,
    // GDAL opens it but fails to read its elevations; read here, as large and placed as GDAL says.
    kReadWhereGdalFails,
    // GDAL reads it without the elevations of a profile its corners do not hold; refused here, as
    // too small for the raster that would hold them.
    kRefusedWhereGdalDropsAProfile,
    // GDAL drops the elevations of a profile beyond the north corners; the raster reaches up to
    // hold them, and is GDAL's below.
    kHoldsWhatGdalDrops,
};

struct Fixture {
    char const* path;   // in tests/data
    AgainstGdal expected;
    // Elevations stored as -9999, void here: a void mark of DEM producers, which GDAL shows as
    // an elevation of -9999 z resolutions.
    int oldVoids = 0;
    // Elevations GDAL drops.
    int dropped = 0;
};

Fixture const kFixtures[] = {
    {"dem/accuracy.dem", AgainstGdal::kAsGdal, 1},
    {"dem/cded.dem", AgainstGdal::kAsGdal},
    {"dem/three_profiles.dem", AgainstGdal::kAsGdal},
    {"dem/thumbnail.dem", AgainstGdal::kAsGdal},
    {"dem/viz.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/accuracy.dem", AgainstGdal::kAsGdal, 1},
    {"../fuzz/corpus/dem/accuracy_crlf_short_lines.dem", AgainstGdal::kAsGdal, 1},
    {"../fuzz/corpus/dem/cded.dem", AgainstGdal::kAsGdal},
    // Its profiles start 25 m above a multiple of the 30 m spacing: GDAL lays the raster on the
    // multiples, a void row below.
    {"../fuzz/corpus/dem/cded_distributed.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/gdal_geographic.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/gdal_utm.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/sdts_title_lf.dem", AgainstGdal::kAsGdal, 1},
    {"../fuzz/corpus/dem/three_profiles.dem", AgainstGdal::kAsGdal},
    // The second profile three rows above the north corners.
    {"../fuzz/corpus/dem/three_profiles_beyond_corners.dem", AgainstGdal::kHoldsWhatGdalDrops, 0, 3},
    // Corners 25 m below and 15 m above a multiple of 30 m.
    {"../fuzz/corpus/dem/three_profiles_corners_off_grid.dem", AgainstGdal::kAsGdal},
    // The file ends within the last profile.
    {"../fuzz/corpus/dem/three_profiles_cut.dem", AgainstGdal::kReadWhereGdalFails},
    // The third profile starts 2^31 rows up.
    {"../fuzz/corpus/dem/three_profiles_far_apart.dem", AgainstGdal::kRefusedWhereGdalDropsAProfile},
    // Fields of six digits without a blank between them, which GDAL reads as one number.
    {"../fuzz/corpus/dem/three_profiles_full_width_fields.dem", AgainstGdal::kReadWhereGdalFails},
    // Geographic, the corners not a whole number of rows apart: two profiles start half a row
    // off GDAL's rows, and stand where its arithmetic puts them.
    {"../fuzz/corpus/dem/three_profiles_geographic_half_row.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/three_profiles_loosely_numbered.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/three_profiles_wrong_column.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/thumbnail.dem", AgainstGdal::kAsGdal},
    {"../fuzz/corpus/dem/viz.dem", AgainstGdal::kAsGdal},
};

// What GDAL makes of a file: its size and geotransform when it opens, its elevations when it
// reads them.
struct GdalReading {
    bool opened = false;
    bool read = false;
    VellTest::GdalRaster raster;
};

GdalReading gdalReading(std::string const& path)
{
    GdalReading reading;
    GDALAllRegister();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset != nullptr) {
        VellTest::GdalRaster& r = reading.raster;
        r.width = GDALGetRasterXSize(dataset);
        r.height = GDALGetRasterYSize(dataset);
        reading.opened = GDALGetGeoTransform(dataset, r.geoTransform) == CE_None;
        r.values.assign(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height), 0);
        reading.read = GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, r.width, r.height, r.values.data(),
                                    r.width, r.height, GDT_Float32, 0, 0) == CE_None;
        GDALClose(dataset);
    }
    CPLPopErrorHandler();
    return reading;
}

// The raster as read here: profiles west to east, each from the south.
struct OurReading {
    int refusal = -1;   // the exception's type when refused
    Vell::Size size;
    Vell::Point3d corner;
    Vell::Vector2d resolution;
    VellTest::SampleRows<float> profiles;
};

OurReading ourReading(DemFormatCodec const& codec, std::string const& path)
{
    OurReading reading;
    try {
        Vell::FileReadDescriptor file(VellTest::pathSpec(path), &codec);
        file.getOrientedSize(reading.size);
        std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
            file.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        if (auto const* placed = dynamic_cast<Vell::FormatCodecGeoCorrelation const*>(property.get())) {
            placed->getInsertionPoint(reading.corner);
            placed->getResolution(reading.resolution);
        }
        reading.profiles = VellTest::descriptorRows<float>(file);
    } catch (Vell::FormatCodecException* e) {
        reading.refusal = e->getExceptionType();
        delete e;
    }
    return reading;
}

// Ground units of the file per unit of GDAL's geotransform: arc-seconds for geographic files.
double groundScale(std::string const& path)
{
    return std::atoi(DemTest::readBytes(path).substr(156, 6).c_str()) == 0 ? 3600.0 : 1.0;
}

void expectPlacedAsGdal(OurReading const& ours, VellTest::GdalRaster const& gdal, double scale)
{
    EXPECT_EQ(ours.size, Vell::Size(gdal.width, gdal.height));
    double const* g = gdal.geoTransform;
    double const tolerance = 1e-7 * scale;
    EXPECT_NEAR(ours.corner.x, g[0] * scale, tolerance);
    EXPECT_NEAR(ours.corner.y, (g[3] + gdal.height * g[5]) * scale, tolerance);
    EXPECT_NEAR(ours.resolution.x, g[1] * scale, tolerance);
    EXPECT_NEAR(ours.resolution.y, -g[5] * scale, tolerance);
}

// Every elevation against GDAL's at its place; `oldVoids` of them void here, -9999 raw there.
void expectValuesAsGdal(OurReading const& ours, VellTest::GdalRaster const& g, float oldVoid, int oldVoids)
{
    ASSERT_EQ(ours.profiles.size(), static_cast<std::size_t>(g.width));
    int mismatches = 0;
    int voided = 0;
    for (int p = 0; p < g.width; ++p) {
        ASSERT_EQ(ours.profiles[p].size(), static_cast<std::size_t>(g.height));
        for (int i = 0; i < g.height; ++i) {
            float const expected = g.at(p, g.height - 1 - i);
            float const read = ours.profiles[p][i];
            if (read == kVoid && expected == oldVoid)
                ++voided;
            else if (read != (expected == kGdalNoData ? kVoid : expected) && mismatches++ < 5)
                ADD_FAILURE() << "profile " << p << " position " << i << ": " << read << ", GDAL " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(voided, oldVoids);
}

class DemGdalFixtures : public VellTest::SessionTest {
protected:
    DemFormatCodec codec;
};

TEST_F(DemGdalFixtures, EveryFixtureAndSeedReadsAsGdalReadsIt)
{
    // Every DEM the tests and fuzzers hold has its row here.
    std::set<std::string> listed;
    for (Fixture const& f : kFixtures)
        listed.insert(f.path);
    for (char const* folder : {"dem", "../fuzz/corpus/dem"})
        for (std::string const& name : VellTest::directoryNames(VellTest::dataFile(folder)))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dem") == 0) {
                EXPECT_EQ(listed.count(std::string(folder) + "/" + name), 1u) << name << " has no expectation";
            }

    for (Fixture const& f : kFixtures) {
        SCOPED_TRACE(f.path);
        std::string const path = VellTest::dataFile(f.path);
        GdalReading const gdal = gdalReading(path);
        ASSERT_TRUE(gdal.opened);
        EXPECT_EQ(gdal.read, f.expected != AgainstGdal::kReadWhereGdalFails);
        OurReading const ours = ourReading(codec, path);
        if (f.expected == AgainstGdal::kRefusedWhereGdalDropsAProfile) {
            EXPECT_EQ(ours.refusal, Vell::FormatCodecException::kCorruptImageFile);
            continue;
        }
        ASSERT_EQ(ours.refusal, -1);
        VellTest::GdalRaster const& g = gdal.raster;
        if (f.expected == AgainstGdal::kHoldsWhatGdalDrops) {
            // GDAL's rows, and more above them.
            ASSERT_EQ(ours.profiles.size(), static_cast<std::size_t>(g.width));
            OurReading cut = ours;
            int held = 0;
            for (auto& profile : cut.profiles) {
                ASSERT_GT(profile.size(), static_cast<std::size_t>(g.height));
                held += static_cast<int>(std::count_if(profile.begin() + g.height, profile.end(),
                                                       [](float v) { return v != kVoid; }));
                profile.resize(static_cast<std::size_t>(g.height));
            }
            EXPECT_EQ(held, f.dropped);
            cut.size.height = g.height;
            expectPlacedAsGdal(cut, g, groundScale(path));
            expectValuesAsGdal(cut, g, -9999.0f, 0);
            continue;
        }
        expectPlacedAsGdal(ours, g, groundScale(path));
        if (f.expected != AgainstGdal::kAsGdal)
            continue;
        DEMDataSet const dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid());
        expectValuesAsGdal(ours, g, -9999.0f * dataSet.header()->zResolution(), f.oldVoids);
    }
}

} // namespace
