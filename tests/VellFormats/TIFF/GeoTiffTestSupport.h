// Helpers of the GeoTIFF tests: files made by GDAL and by hand, and what GDAL and libgeotiff read.
#ifndef VELL_TESTS_GEOTIFFTESTSUPPORT_H
#define VELL_TESTS_GEOTIFFTESTSUPPORT_H

#include "TestSupport.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"

#include <gdal.h>
#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <ogr_srs_api.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VellTest {

// GDAL's geotransform: x = g0 + column * g1 + row * g2, y = g3 + column * g4 + row * g5.
struct GeoTransform {
    double g[6];

    Vell::Point2d at(double column, double row) const
    {
        return Vell::Point2d(g[0] + column * g[1] + row * g[2], g[3] + column * g[4] + row * g[5]);
    }
};

// Pixels sx by sy, the raster's x axis turned counter-clockwise by `angle` radians, the
// upper-left corner at (x, y).
inline GeoTransform rotated(double x, double y, double sx, double sy, double angle)
{
    return {{x, sx * std::cos(angle), sy * std::sin(angle), y, sx * std::sin(angle), -sy * std::cos(angle)}};
}

// A one-band GeoTIFF written by GDAL with that geotransform and EPSG system.
inline void gdalGeoTiff(std::string const& path, int width, int height, int epsg, GeoTransform const& gt)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 1, GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr);
    GDALSetGeoTransform(ds, const_cast<double*>(gt.g));
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRImportFromEPSG(srs, epsg), OGRERR_NONE);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
    GDALClose(ds);
}

// What GDAL reads of a file: its geotransform and the EPSG code of its system (0 for none).
struct GdalView {
    bool opened = false;
    GeoTransform gt{};
    int epsg = 0;
};

inline GdalView gdalView(std::string const& path)
{
    GDALAllRegister();
    GdalView view;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return view;
    view.opened = GDALGetGeoTransform(ds, view.gt.g) == CE_None;
    if (OGRSpatialReferenceH srs = GDALGetSpatialRef(ds)) {
        char const* code = OSRGetAuthorityCode(srs, nullptr);
        char const* authority = OSRGetAuthorityName(srs, nullptr);
        if (code != nullptr && authority != nullptr && std::string(authority) == "EPSG")
            view.epsg = std::atoi(code);
    }
    GDALClose(ds);
    return view;
}

// The GeoTIFF tags and the keys this codec reads and writes, as libtiff and libgeotiff read them;
// -1 marks an absent key.
struct GeoTags {
    std::vector<double> tiePoints;
    std::vector<double> pixelScale;
    std::vector<double> transformation;
    int modelType = -1;
    int rasterType = -1;
    int projectedType = -1;
    int geographicType = -1;
    int linearUnits = -1;
    int angularUnits = -1;
    int verticalType = -1;
    int verticalUnits = -1;
    std::string citation;
};

inline std::vector<double> doublesOf(TIFF* tif, std::uint32_t tag)
{
    std::uint16_t count = 0;
    double* values = nullptr;
    if (!TIFFGetField(tif, tag, &count, &values) || values == nullptr)
        return {};
    return std::vector<double>(values, values + count);
}

inline GeoTags geoTagsOf(std::string const& path)
{
    GeoTags tags;
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return tags;
    tags.tiePoints = doublesOf(tif, TIFFTAG_GEOTIEPOINTS);
    tags.pixelScale = doublesOf(tif, TIFFTAG_GEOPIXELSCALE);
    tags.transformation = doublesOf(tif, TIFFTAG_GEOTRANSMATRIX);
    if (GTIF* gtif = GTIFNew(tif)) {
        auto key = [gtif](geokey_t k) {
            unsigned short v = 0;
            return GTIFKeyGetSHORT(gtif, k, &v, 0, 1) == 1 ? static_cast<int>(v) : -1;
        };
        tags.modelType = key(GTModelTypeGeoKey);
        tags.rasterType = key(GTRasterTypeGeoKey);
        tags.projectedType = key(ProjectedCSTypeGeoKey);
        tags.geographicType = key(GeographicTypeGeoKey);
        tags.linearUnits = key(ProjLinearUnitsGeoKey);
        tags.angularUnits = key(GeogAngularUnitsGeoKey);
        tags.verticalType = key(VerticalCSTypeGeoKey);
        tags.verticalUnits = key(VerticalUnitsGeoKey);
        char citation[1100] = {};
        if (GTIFKeyGetASCII(gtif, GTCitationGeoKey, citation, sizeof citation) > 0)
            tags.citation = citation;
        GTIFFree(gtif);
    }
    XTIFFClose(tif);
    return tags;
}

// An 8-bit gray TIFF of the size, `tags` setting more tags before the rows are written.
inline void grayTiff(std::string const& path, int width, int height, std::function<void(TIFF*)> const& tags)
{
    TIFF* tif = XTIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    tags(tif);
    std::vector<unsigned char> row(static_cast<std::size_t>(width), 0);
    for (int y = 0; y < height; ++y)
        TIFFWriteScanline(tif, row.data(), static_cast<unsigned>(y), 0);
    XTIFFClose(tif);
}

// Such a TIFF whose GeoTIFF tags and keys `geo` sets (tif, then a key handle written after it
// returns); none when `geo` is empty.
inline void handMadeTiff(std::string const& path, int width, int height,
                         std::function<void(TIFF*, GTIF*)> const& geo)
{
    grayTiff(path, width, height, [&](TIFF* tif) {
        if (!geo)
            return;
        GTIF* gtif = GTIFNew(tif);
        geo(tif, gtif);
        GTIFWriteKeys(gtif);
        GTIFFree(gtif);
    });
}

// Such a TIFF, its georeference stored by `correlation`; answers what write() answered.
inline bool writtenTiff(std::string const& path, int width, int height, GeoTiffCorrelation const& correlation)
{
    bool stored = false;
    grayTiff(path, width, height, [&](TIFF* tif) { stored = correlation.write(tif); });
    return stored;
}

// The correlation of a file's first directory, read with or without an EPSG-table directory.
inline std::unique_ptr<GeoTiffCorrelation> readCorrelation(std::string const& path, char const* csvPath = nullptr)
{
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr)
        return nullptr;
    auto correlation = csvPath != nullptr
                           ? std::make_unique<GeoTiffCorrelation>(tif, Vell::AsciiStringBuffer(csvPath), false)
                           : std::make_unique<GeoTiffCorrelation>(tif, false);
    XTIFFClose(tif);
    return correlation;
}

} // namespace VellTest

#endif
