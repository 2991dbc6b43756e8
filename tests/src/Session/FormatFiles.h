// Files of every format the library reads, written by independent encoders (GDAL's drivers, the
// tests' MrSID encoders) from one pattern, for the front's tests.
#ifndef VELL_TESTS_SESSION_FORMATFILES_H
#define VELL_TESTS_SESSION_FORMATFILES_H

#include "GdalCopy.h"
#include "GdalDem.h"
#include "MG2TestEncoder.h"
#include "MG3TestEncoder.h"
#include "TestSupport.h"

#include <gdal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VellTest {

// RGB pixels of a pattern that differs for each seed.
inline unsigned char formatSample(int x, int y, int band, int seed)
{
    return static_cast<unsigned char>((x * (3 + band + seed) + y * (5 - band) + ((x * y + 7 * band) % 23) * 9) ^
                                      (seed * 77 + ((x ^ y) & 0x3F)));
}

// An RGB (or gray, one band) image written by GDAL's driver from memory, with the driver's creation
// options.
inline bool writeGdal(const std::string& path, const char* driver, int width, int height, int seed,
                      std::vector<std::string> const& options, int bands = 3)
{
    GDALAllRegister();
    GDALDatasetH source = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, bands, GDT_Byte, nullptr);
    if (source == nullptr)
        return false;
    std::vector<unsigned char> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    bool ok = true;
    for (int band = 0; band < bands && ok; ++band) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    formatSample(x, y, band, seed);
        ok = GDALRasterIO(GDALGetRasterBand(source, band + 1), GF_Write, 0, 0, width, height, plane.data(), width,
                          height, GDT_Byte, 0, 0) == CE_None;
    }
    ok = ok && VellTest::gdalCopy(driver, path, source, options);
    GDALClose(source);
    return ok;
}

// The format's file of the seed's pattern: two seeds give two files of one size and layout. The
// formats: tiff-strips, tiff-tiles, tiff-tiles-lzw, png, jpeg, jpeg2000, dem, mrsid-mg2, mrsid-mg3.
// RGB, or gray with one band (a DEM has elevations whatever it is asked).
inline bool makeFormatFile(const std::string& format, const std::string& path, int seed, int width, int height,
                           int bands = 3)
{
    if (format == "tiff-strips")
        return writeGdal(path, "GTiff", width, height, seed, {"BLOCKYSIZE=16"}, bands);
    if (format == "tiff-tiles")
        return writeGdal(path, "GTiff", width, height, seed, {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}, bands);
    if (format == "tiff-tiles-lzw")
        return writeGdal(path, "GTiff", width, height, seed,
                         {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=LZW"}, bands);
    if (format == "png")
        return writeGdal(path, "PNG", width, height, seed, {}, bands);
    if (format == "jpeg")
        return writeGdal(path, "JPEG", width, height, seed, {"QUALITY=90"}, bands);
    if (format == "jpeg2000")
        // Lossy, so that the many decodes of a file cut short (each row read again) stay quick.
        return writeGdal(path, "JP2OpenJPEG", width, height, seed, {"QUALITY=10", "BLOCKXSIZE=256", "BLOCKYSIZE=256"},
                         bands);
    if (format == "dem") {
        const double geoTransform[6] = {500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0};
        return VellTest::writeGdalDem(
            path, VellTest::gdalRaster(width, height, geoTransform,
                                       [seed](int x, int y) { return 100 + formatSample(x, y, 0, seed) * (seed + 1); }),
            32611, false);
    }
    // Lossy, like the JPEG 2000 files: fewer coded bits make the many decodes quicker.
    const MG2Enc::SourceImage picture =
        MG2Enc::syntheticImage(width, height, unsigned(bands), false, std::uint64_t(seed) + 1);
    if (format == "mrsid-mg2") {
        MG2Enc::Options options;
        options.keepPlanes = false;
        options.binWidth = 8.0f;
        writeBytes(path, MG2Enc::encode(picture, options).bytes);
        return true;
    }
    MrSidTest::SourceImage source;
    source.width = unsigned(width);
    source.height = unsigned(height);
    for (const auto& plane : picture.planes)
        source.bands.emplace_back(plane.begin(), plane.end());
    MrSidTest::EncoderOptions options;
    options.levels = 4;
    options.colorTransform = bands == 3 ? 10 : 1;
    options.lastPlane = 26;
    MrSidTest::writeSidFile(MrSidTest::encodeImage(source, options), path);
    return true;
}

} // namespace VellTest

#endif
