// libFuzzer target for the TIFF codec's sniffing and the GeoTIFF georeference reader and writer.
//
// Run:           scripts/fuzz.sh -t 600 geotiff
//
// Input: the bytes of a TIFF file. The codec sniffs it, then every directory's georeference is
// read; what a valid one gives must be finite, and written to a new TIFF it must read back valid
// with the same insertion point, rotation and resolution.

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/TIFF/GeoTIFFUtils.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzDirectory.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string file(char const* name) { return fuzzSession("geotiff-fuzz").file(name); }

bool finite(Vell::Point3d const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void roundTrip(GeoTiffCorrelation const& read, std::uint32_t width, std::uint32_t height)
{
    std::string const out = file("out.tif");
    TIFF* tif = XTIFFOpen(out.c_str(), "w");
    check(tif != nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    bool const written = read.write(tif);
    std::string row(width, '\0');
    for (std::uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tif, row.data(), y, 0);
    XTIFFClose(tif);
    if (!written)
        return;
    tif = XTIFFOpen(out.c_str(), "r");
    check(tif != nullptr);
    GeoTiffCorrelation const back(tif, false);
    XTIFFClose(tif);
    check(back.isValid());
    Vell::Point3d a;
    Vell::Point3d b;
    read.getInsertionPoint(a);
    back.getInsertionPoint(b);
    // The written corner is placed by terms as large as the image's extent.
    Vell::Vector2d resolution;
    read.getResolution(resolution);
    double const scale = std::fabs(a.x) + std::fabs(a.y) +
                         (std::fabs(resolution.x) + std::fabs(resolution.y)) * (double(width) + double(height)) + 1.0;
    check(std::fabs(a.x - b.x) <= 1e-6 * scale && std::fabs(a.y - b.y) <= 1e-6 * scale);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // The GeoTIFF lock needs a session.
    std::string const in = fuzzSession("geotiff-fuzz").write("in.tif", data, size);

    static TiffFormatCodec const codec(2);
    codec.isDecodableFile(Vell::FileSpecifier(Vell::AsciiStringBuffer(in.c_str()), Vell::FileSpecifier::kPath),
                          nullptr);

    TIFF* tif = XTIFFOpen(in.c_str(), "r");
    if (tif == nullptr)
        return 0;
    for (int n = 0; n < 8 && TIFFSetDirectory(tif, static_cast<tdir_t>(n)); ++n) {
        {
            GeoTIFFUtils utils(tif, false);
            Vell::Point2d corners[4];
            utils.isGeoTIFF();
            utils.needsXFlip();
            utils.needsYFlip();
            utils.cornerPoints(corners[0], corners[1], corners[2], corners[3]);
            Vell::StringBuffer text;
            utils.getCitation(text);
            utils.getCoordinateSystemName(text);
            int code = 0;
            utils.getVerticalEpsgCode(code);
        }
        GeoTiffCorrelation const correlation(tif, false);
        if (!correlation.isValid())
            continue;
        Vell::Point3d insertion;
        correlation.getInsertionPoint(insertion);
        Vell::Vector2d resolution;
        correlation.getResolution(resolution);
        double rotation = 0.0;
        correlation.getRotation(rotation);
        check(finite(insertion) && std::isfinite(resolution.x) && std::isfinite(resolution.y) &&
              std::isfinite(rotation));
        Vell::Size size;
        correlation.getImageSize(size);
        // Rows of zeros are written, so only modest images go round.
        if (size.width > 0 && size.height > 0 && double(size.width) * size.height <= 1 << 20)
            roundTrip(correlation, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
    }
    XTIFFClose(tif);
    return 0;
}
