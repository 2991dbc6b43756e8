// USGS DEM files made and read by GDAL, as an independent peer for the DEM tests and benchmarks.
#ifndef VELL_TESTS_SUPPORT_GDALDEM_H
#define VELL_TESTS_SUPPORT_GDALDEM_H

// Header-only, so that the benchmark programs can use it without the test library.

#include "GdalCopy.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <string>
#include <vector>

namespace VellTest {

// A raster of elevations, the first row the northernmost, with its GDAL geotransform.
struct GdalRaster {
    int width = 0;
    int height = 0;
    double geoTransform[6] = {};
    std::vector<float> values;

    float at(int column, int row) const
    {
        return values[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)];
    }
};

// A raster of the given size and geotransform holding value(column, row) at each pixel.
template <class Value>
GdalRaster gdalRaster(int width, int height, double const* geoTransform, Value value)
{
    GdalRaster raster;
    raster.width = width;
    raster.height = height;
    std::copy(geoTransform, geoTransform + 6, raster.geoTransform);
    raster.values.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            raster.values.push_back(static_cast<float>(value(column, row)));
    return raster;
}

// Writes `raster` as a USGS DEM through GDAL's USGSDEM driver (CreateCopy from an in-memory Int16
// raster in the given EPSG system); with `nodata`, -32767 is the band's nodata value.
inline bool writeGdalDem(std::string const& path, GdalRaster const& raster, int epsg, bool nodata)
{
    GDALAllRegister();
    GDALDriverH memory = GDALGetDriverByName("MEM");
    if (memory == nullptr)
        return false;
    GDALDatasetH source = GDALCreate(memory, "", raster.width, raster.height, 1, GDT_Int16, nullptr);
    if (source == nullptr)
        return false;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    char* wkt = nullptr;
    bool ok = OSRImportFromEPSG(srs, epsg) == OGRERR_NONE && OSRExportToWkt(srs, &wkt) == OGRERR_NONE &&
              GDALSetProjection(source, wkt) == CE_None &&
              GDALSetGeoTransform(source, const_cast<double*>(raster.geoTransform)) == CE_None;
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    GDALRasterBandH band = GDALGetRasterBand(source, 1);
    ok = ok && (!nodata || GDALSetRasterNoDataValue(band, -32767) == CE_None) &&
         GDALRasterIO(band, GF_Write, 0, 0, raster.width, raster.height, const_cast<float*>(raster.values.data()),
                      raster.width, raster.height, GDT_Float32, 0, 0) == CE_None;
    ok = ok && gdalCopy("USGSDEM", path, source, {});
    GDALClose(source);
    return ok;
}

// Reads a DEM back through GDAL: its size, geotransform and elevations.
inline bool readGdalDem(std::string const& path, GdalRaster& raster)
{
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return false;
    raster.width = GDALGetRasterXSize(dataset);
    raster.height = GDALGetRasterYSize(dataset);
    bool ok = GDALGetGeoTransform(dataset, raster.geoTransform) == CE_None;
    raster.values.assign(static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height), 0);
    ok = ok && GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, raster.width, raster.height,
                            raster.values.data(), raster.width, raster.height, GDT_Float32, 0, 0) == CE_None;
    GDALClose(dataset);
    return ok;
}

} // namespace VellTest

#endif
