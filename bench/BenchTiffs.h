// The benchmarks' TIFF fixtures: uncompressed tiled RGB written through libtiff, and georeferenced
// RGB GeoTIFFs created through GDAL.
#ifndef VELL_BENCH_BENCHTIFFS_H
#define VELL_BENCH_BENCHTIFFS_H

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace VellBench {

// An uncompressed RGB TIFF of side x side pixels in tile x tile tiles, opened with `mode` ("w",
// or "w8" for BigTIFF); fill(x, y, buffer) writes the tile whose corner is (x, y).
template <class Fill>
void writeTiledRgbTiff(std::string const& path, int side, int tile, char const* mode, Fill fill)
{
    TIFF* tiff = TIFFOpen(path.c_str(), mode);
    if (tiff == nullptr)
        std::abort();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(tile) * tile * 3);
    for (int ty = 0; ty < side; ty += tile)
        for (int tx = 0; tx < side; tx += tile) {
            fill(tx, ty, buffer.data());
            if (TIFFWriteTile(tiff, buffer.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                              0) < 0)
                std::abort();
        }
    TIFFClose(tiff);
}

// A new 3-band 8-bit GeoTIFF of side x side pixels of 1 m in UTM zone 11 north (EPSG:32611), its
// upper left corner at (500000, 4110000), with the GTiff creation options given; the caller
// writes its pixels and closes it.
inline GDALDatasetH createUtmGeoTiff(std::string const& path, int side, std::initializer_list<char const*> options)
{
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALAllRegister();
    char** list = nullptr;
    for (char const* o : options)
        list = CSLAddString(list, o);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), side, side, 3, GDT_Byte, list);
    CSLDestroy(list);
    if (ds == nullptr)
        std::abort();
    double transform[6] = {500000.0, 1.0, 0.0, 4110000.0, 0.0, -1.0};
    GDALSetGeoTransform(ds, transform);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32611);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
    return ds;
}

} // namespace VellBench

#endif
