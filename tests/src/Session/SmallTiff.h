// A small striped gray TIFF written with libtiff, for the front's tests.
#ifndef VELL_TESTS_SESSION_SMALLTIFF_H
#define VELL_TESTS_SESSION_SMALLTIFF_H

#include <tiffio.h>

#include <string>
#include <vector>

namespace VellTest {

// The sample of the small TIFFs at a pixel of a page; another seed gives a file of the same size
// and layout with other pixels.
inline unsigned char smallTiffSample(int x, int y, int page, int seed = 0)
{
    return static_cast<unsigned char>(x * 7 + y + page + seed * 41);
}

// Pages of width x height 8-bit gray pixels; false when the file cannot be written.
inline bool writeSmallTiff(const std::string& path, int pages = 1, int width = 16, int height = 8, int seed = 0)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return false;
    std::vector<unsigned char> row(static_cast<std::size_t>(width));
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                row[static_cast<std::size_t>(x)] = smallTiffSample(x, y, page, seed);
            TIFFWriteScanline(tiff, row.data(), static_cast<unsigned>(y), 0);
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return true;
}

} // namespace VellTest

#endif
