// The georeference that the MrSID readers take from an image's metadata: the affine records, the
// WKT of the first record family that yields one, and the way back into the metadata.

#include "MrSidTestSupport.h"

#include "mrsid/MrSIDImageReaderBase.h"
#include "mrsid/lti_metadataAcc.h"

#include <gtest/gtest.h>

#include <ogr_srs_api.h>

#include <string>

namespace MrSIDReaderGeo_test {

using namespace DororoDire;

namespace {

// A generation reader in miniature: a gray image of the size whose metadata the test fills.
class GeoReader : public MrSIDImageReaderBase {
public:
    // The size set here decides the implicit georeference the tests compare with: with 50 rows,
    // the upper-left corner lies at y = 50 - 1 = 49. Pixel properties and dimensions are set
    // directly, without initialize(), as the tests here work on metadata and decode nothing.
    GeoReader() : MrSIDImageReaderBase(false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT)
    {
        EXPECT_EQ(setPixelProps(LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint8)), 0u);
        EXPECT_EQ(setDimensions(100, 50), 0u);
    }
    long long getPhysicalFileSize() const override { return 0; }
    unsigned char getNumLevels() const override { return 0; }
    bool isLocked() const override { return false; }
    LT_STATUS getVersion(unsigned char&, unsigned char&, unsigned char&, char&) const override { return 0; }
    // The decode steps report a non-zero status, so a test that strayed into reading pixels would
    // see a failure rather than unset samples.
    LT_STATUS decodeStrip(LTISceneBuffer&, LTIScene const&) override { return 1; }
    LT_STATUS decodeBegin(LTIScene const&) override { return 1; }
    LT_STATUS decodeEnd() override { return 1; }
};

// Compares the coordinate systems through OSRIsSame rather than as text, since the WKT written for
// one system can differ between GDAL releases. A null WKT counts as no match.
bool isEPSG(char const* wkt, int code)
{
    if (wkt == nullptr)
        return false;
    OGRSpatialReferenceH ours = OSRNewSpatialReference(wkt);
    OGRSpatialReferenceH epsg = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(epsg, code);
    // A WKT that OGR cannot parse gives a null handle; testing it first keeps it away from
    // OSRIsSame and makes the answer false.
    bool const same = ours != nullptr && OSRIsSame(ours, epsg);
    OSRDestroySpatialReference(ours);
    OSRDestroySpatialReference(epsg);
    return same;
}

} // namespace

TEST(MrSIDImageReaderBase, GeoreferenceFromMetadata)
{
    MrSidTest::useGDALData();
    struct Case {
        char const* what;
        bool affine;
        char const* wkt;
        bool doq;
        bool explicitGeo;
        int epsg;
    };
    char const* const ownWkt = "LOCAL_CS[\"mine\"]";
    // The first row has DOQ records but no affine ones and stays implicit: a coordinate system
    // alone places nothing. The third row has both a WKT record and DOQ records, and the WKT
    // record must win.
    Case const cases[] = {
        {"no records keeps the implicit georeference", false, nullptr, true, false, 0},
        {"affine records without any WKT", true, nullptr, false, true, 0},
        {"the record's own WKT", true, ownWkt, true, true, 0},
        {"WKT from the DOQ records", true, nullptr, true, true, 26911},
    };
    for (Case const& c : cases) {
        GeoReader reader;
        LTIMetadataAcc acc(reader.getMetadataRef());
        if (c.affine) {
            ASSERT_EQ(acc.set_xy_origin(500000.0, 4200000.0), 0u);
            ASSERT_EQ(acc.set_x_res(30.0), 0u);
            ASSERT_EQ(acc.set_y_res(30.0), 0u);
        }
        if (c.wkt != nullptr) {
            ASSERT_EQ(acc.set_string(LTI_METADATA_TAG_IMAGE__WKT, c.wkt), 0u);
        }
        if (c.doq) {
            ASSERT_EQ(acc.set_pcs(26911), 0u);
            ASSERT_EQ(acc.set_datum(4269), 0u);
            ASSERT_EQ(acc.set_units(1), 0u);
        }
        ASSERT_EQ(reader.updateGeoCoordFromMetadata(), 0u) << c.what;
        LTIGeoCoord const& geo = reader.getGeoCoord();
        EXPECT_EQ(reader.isGeoCoordImplicit(), !c.explicitGeo) << c.what;
        if (!c.explicitGeo) {
            EXPECT_EQ(geo, LTIGeoCoord(0.0, 49.0, 1.0, -1.0, 0.0, 0.0)) << c.what;
            continue;
        }
        EXPECT_EQ(geo.getX(), 500000.0) << c.what;
        EXPECT_EQ(geo.getY(), 4200000.0) << c.what;
        EXPECT_EQ(geo.getXRes(), 30.0) << c.what;
        // The record gives the vertical resolution as +30; the georeference holds it as -30,
        // because y falls as the row number grows.
        EXPECT_EQ(geo.getYRes(), -30.0) << c.what;
        // The third row has epsg 0 although its DOQ records are set, so its text is compared
        // exactly and a WKT built from those records would fail here.
        if (c.epsg != 0) {
            EXPECT_TRUE(isEPSG(geo.getWKT(), c.epsg)) << c.what;
        } else if (c.wkt != nullptr) {
            EXPECT_STREQ(geo.getWKT(), c.wkt) << c.what;
        } else {
            EXPECT_EQ(geo.getWKT(), nullptr) << c.what;
        }
    }
}

TEST(MrSIDImageReaderBase, GeoreferenceBackIntoMetadata)
{
    GeoReader reader;
    LTIMetadataDatabase& db = reader.getMetadataRef();
    // No georeference records were loaded, so the implicit georeference of the 100 by 50 image is
    // what gets written. Reading it into a fresh LTIGeoCoord must give an equal one.
    ASSERT_EQ(reader.updateGeoMetadata(), 0u);
    LTIGeoCoord read;
    bool found = false;
    ASSERT_EQ(read.readMetadata(db, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(read, reader.getGeoCoord());

    // A malformed record (one number for the origin) reports its status and leaves the
    // georeference alone.
    GeoReader bad;
    double const x = 5.0;
    ASSERT_EQ(bad.getMetadataRef().add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__XY_ORIGIN,
                                                         LTI_METADATA_DATATYPE_FLOAT64, &x)),
              0u);
    // Both resolutions are well formed, which leaves the one-number origin as the cause of the
    // failure expected below.
    ASSERT_EQ(LTIMetadataAcc(bad.getMetadataRef()).set_x_res(2.0), 0u);
    ASSERT_EQ(LTIMetadataAcc(bad.getMetadataRef()).set_y_res(2.0), 0u);
    EXPECT_NE(bad.updateGeoCoordFromMetadata(), 0u);
    EXPECT_TRUE(bad.isGeoCoordImplicit());
}

} // namespace MrSIDReaderGeo_test
